// Joint-motor motion control: the MIT command and its shorthands, the smooth
// returns to zero and the CSP parameter flow.
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "frame_send.hpp"
#include "interop/bind.hpp"
#include "interop/call.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "motor_args.hpp"
#include "nimbrel/motor/codec.hpp"
#include "nimbrel/motor/config_tables.hpp"
#include "nimbrel/motor/mit.hpp"
#include "nimbrel/motor/motion.hpp"
#include "nimbrel/motor/protocol.hpp"

namespace py = pybind11;
namespace io = nimbrel::interop;
namespace motor = nimbrel::motor;
namespace shared = nimbrel::motor_shared;
using io::call;
using io::unpack;

namespace {

using io::interned;
using io::interned_names;
using io::real_number;

// Everything an operation reaches by name. The services and `motor_conf` are
// read from the module's globals at each call, as the host's own module would,
// so a rebinding by the host takes effect.
struct Module {
    py::dict globals;
    // Each of these names is looked up in `globals` by `global()` at call time, never cached as a
    // function object, so the operation runs whatever the module currently binds to that name.
    py::str motor_conf = interned("motor_conf");
    py::str log_output = interned("log_output");
    py::str send_frame = interned("send_extended_frame_main");
    py::str status_read = interned("get_motor_status_readonly");
    py::str enable_motor = interned("enable_motor");
    py::str disable_motor = interned("disable_motor");
    py::str set_control_mode = interned("set_control_mode");
    py::str write_parameter = interned("_write_motor_parameter");
    py::str mit_command = interned("mit_motion_control");
    py::str mit_simple = interned("mit_motion_control_simple");
    py::str csp_limits = interned("csp_set_speed_limits");
    py::str csp_position = interned("csp_motion_control");
    py::str invalid_parameter = interned("InvalidParameterError");

    // Getter names of motor_conf, indexed by motor::Quantity.
    std::array<py::str, 5> limit_getters{interned("get_position_limits"), interned("get_velocity_limits"),
                                         interned("get_torque_limits"), interned("get_kp_limits"),
                                         interned("get_kd_limits")};
    // `read_angle` reads this key from the status info with `zero` as the default, so a status
    // that has no angle entry reads as 0.0 rad.
    py::str angle_key = interned("angle");
    py::str get = interned("get");

    // `zero` serves twice: as that default angle, and as the fixed position, velocity, torque or
    // gain the shorthands send for the quantities they leave out.
    py::float_ zero = py::float_(0.0);
    // Status reads made during a return to zero always use this reply timeout; the caller has no
    // argument to change it.
    py::float_ status_timeout = py::float_(motor::kDefaultReplyTimeout);
    py::str float_type = py::str("float");
    py::str csp_mode = py::str("csp");
    py::bool_ yes = py::bool_(true);
    py::bool_ no = py::bool_(false);

    // Each keyword tuple is matched by position with the value list given at its call site, so
    // changing the order or length of one means changing its matching call as well.
    py::tuple shorthand_keywords = interned_names({"position", "velocity", "torque", "kp", "kd", "component_type",
                                                   "side", "motor_model", "wait_response", "verbose", "log"});
    py::tuple status_keywords = interned_names({"component_type", "side", "motor_model", "timeout", "verbose", "log"});
    // These keywords pair with `step_command`, which fills "verbose" with `no`, so each ramp step
    // runs without its own log output.
    py::tuple step_keywords = interned_names({"position", "kp", "kd", "component_type", "side", "motor_model",
                                              "verbose", "log"});
    py::tuple write_keywords = interned_names({"value_type", "timeout", "verbose", "wait_response", "log"});
    py::tuple switch_keywords = interned_names({"timeout", "verbose", "log"});
    // These keywords pair with the mode switch in `csp_move_to_flowwork`, which sends mode "csp"
    // and if_disable_motor False.
    py::tuple mode_keywords = interned_names({"mode", "if_disable_motor", "timeout", "verbose", "log"});
    // These keywords pair with the limits step of `csp_move_to_flowwork`, which fills
    // "wait_response" with `yes`.
    py::tuple limits_keywords = interned_names({"speed_limit", "current_limit", "component_type", "side",
                                                "motor_model", "timeout", "verbose", "wait_response", "log"});
    py::tuple position_keywords = interned_names({"component_type", "side", "motor_model", "wait_response", "timeout",
                                                  "verbose", "log"});

    // Looks the name up in the module dict on every use, so a host that rebinds a service or
    // `motor_conf` changes what later calls reach.
    py::object global(const py::str& name) const { return io::global(globals, name); }
};

using ModulePtr = std::shared_ptr<const Module>;

// Returns item 0 of any sequence through Python indexing. A failure raises the pending Python
// error, so an empty or non-indexable result raises instead of yielding a value.
py::object first_item(py::handle result) {
    PyObject* item = PySequence_GetItem(result.ptr(), 0);
    if (!item) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(item);
}

// Uses Python's `!=` against int 0, so 0, 0.0 and False all count as success, and any other
// object, None included, counts as a failure.
bool differs_from_zero(py::handle state) { return io::compare(state, py::int_(0), Py_NE); }

// The id goes into the 8-bit field of the identifier; anything wider would
// spill into the torque code.
std::uint8_t motor_id_field(const Module& mod, py::handle motor_id) {
    // The lambda fetches InvalidParameterError from the module globals, so the check raises
    // whatever class the module currently binds under that name.
    return shared::motor_id_field(motor_id, [&] { return mod.global(mod.invalid_parameter); });
}

void log_line(const Module& mod, py::handle message, const char* level, py::handle log) {
    // Calls log_output(message, level, log) positionally; level is one of the fixed strings
    // "INFO", "ERROR" or "SUCCESS".
    call(mod.global(mod.log_output), {message, py::str(level), log});
}

// conf.<getter>(motor_id, component_type, side, motor_model) unpacked.
std::array<py::object, 2> limits(const Module& mod, py::handle conf, motor::Quantity quantity, py::handle motor_id,
                                 py::handle component_type, py::handle side, py::handle motor_model) {
    const py::str& getter = mod.limit_getters[static_cast<std::size_t>(quantity)];
    // The vectorcall method protocol takes the receiver as args[0], so `conf` comes first and the
    // four selectors follow in getter order.
    std::array<PyObject*, 5> args{conf.ptr(), motor_id.ptr(), component_type.ptr(), side.ptr(), motor_model.ptr()};
    // `checked` raises on a null result, and `unpack<2>` requires the getter to return exactly two
    // items, taken as (min, max).
    return unpack<2>(io::checked(PyObject_VectorcallMethod(getter.ptr(), args.data(), args.size(), nullptr)));
}

// ---- MIT command ------------------------------------------------------------

struct MitArgs {
    // Borrowed handles that are valid only while the binding lambda's py::objects live, which
    // means for one call.
    py::handle bus, motor_id, position, velocity, torque, kp, kd;
    py::handle component_type, side, motor_model, wait_response, timeout, verbose, log;
};

// Encodes the five MIT quantities against their configured limits and sends one frame, returning
// (state, rx_data, rx_id). Torque is encoded first and the motor id is validated second, so a
// failing torque lookup or encoding is reported before a bad id.
py::tuple mit_motion_control(const Module& mod, const MitArgs& a) {
    py::object conf = mod.global(mod.motor_conf);
    // `pair` is written as well as the code returned, so the verbose log line after each quantity
    // shows the limits just used; `range` is reused for each quantity in turn.
    auto quantity = [&](motor::Quantity q, py::handle value, std::array<py::object, 2>& pair) {
        pair = limits(mod, conf, q, a.motor_id, a.component_type, a.side, a.motor_model);
        return shared::uint16_code(value, pair[0], pair[1]);
    };
    std::array<py::object, 2> range;
    motor::MitCodes codes;
    codes.torque = quantity(motor::Quantity::torque, a.torque, range);
    const std::uint8_t motor_id = motor_id_field(mod, a.motor_id);
    const bool verbose = io::truthy(a.verbose);
    if (verbose) {
        log_line(mod, io::format("[Motion Control] 电机ID: {}", a.motor_id), "INFO", a.log);
        log_line(mod, io::format("  扭矩限制: [{}, {}] Nm, 扭矩值: {} Nm", range[0], range[1], a.torque), "INFO", a.log);
    }
    codes.position = quantity(motor::Quantity::position, a.position, range);
    if (verbose) {
        log_line(mod, io::format("  位置限制: [{}, {}] rad, 位置值: {} rad", range[0], range[1], a.position), "INFO",
                 a.log);
    }
    codes.velocity = quantity(motor::Quantity::velocity, a.velocity, range);
    if (verbose) {
        log_line(mod, io::format("  速度限制: [{}, {}] rad/s, 速度值: {} rad/s", range[0], range[1], a.velocity),
                 "INFO", a.log);
    }
    codes.kp = quantity(motor::Quantity::kp, a.kp, range);
    if (verbose) log_line(mod, io::format("  KP限制: [{}, {}], KP值: {}", range[0], range[1], a.kp), "INFO", a.log);
    codes.kd = quantity(motor::Quantity::kd, a.kd, range);
    if (verbose) log_line(mod, io::format("  KD限制: [{}, {}], KD值: {}", range[0], range[1], a.kd), "INFO", a.log);

    // The timeout is checked for NaN only when a reply is awaited; without a wait it is passed
    // through unchecked.
    const bool wait = io::truthy(a.wait_response);
    if (wait) shared::refuse_nan_timeout(a.timeout);
    // `send_frame` yields three values, which are repacked into a Python tuple in the same order.
    auto [state, rx_data, rx_id] = shared::send_frame(mod.global(mod.send_frame), a.bus, motor::mit_frame(motor_id, codes),
                                                      wait, a.timeout, a.verbose);
    return py::make_tuple(state, rx_data, rx_id);
}

// The single-quantity commands: one MIT frame, no wait, the state alone.
py::object mit_shorthand(const Module& mod, py::handle bus, py::handle motor_id, py::handle position, py::handle velocity,
                         py::handle torque, py::handle kp, py::handle kd, py::handle component_type, py::handle side,
                         py::handle motor_model, py::handle verbose, py::handle log) {
    // Calls the exported mit_motion_control through globals with wait_response forced to False, so
    // a rebinding of that name also changes every shorthand.
    py::object result = call(mod.global(mod.mit_command), {bus, motor_id}, mod.shorthand_keywords,
                             {position, velocity, torque, kp, kd, component_type, side, motor_model, mod.no, verbose, log});
    // `unpack<3>` requires exactly three items; rx_data and rx_id are dropped because nothing is
    // awaited.
    auto [state, rx_data, rx_id] = unpack<3>(result);
    return state;
}

// ---- Returns to zero --------------------------------------------------------

struct Ramp {
    // The number of ramp intervals; `dt` is the sleep in seconds between consecutive step
    // commands.
    std::int64_t total_steps;
    double dt;
};

Ramp zero_ramp(py::handle duration, py::handle control_freq) {
    // Turns each failure of the ramp computation into the Python exception type and message that
    // the matching float-to-int or division error would raise.
    const auto ramp = motor::zero_ramp(real_number(duration), real_number(control_freq));
    switch (ramp.error) {
        case motor::RampError::not_a_number:
            io::raise_text(PyExc_ValueError, "cannot convert float NaN to integer");
        case motor::RampError::infinite:
            io::raise_text(PyExc_OverflowError, "cannot convert float infinity to integer");
        case motor::RampError::too_many_steps:
            io::raise_text(PyExc_OverflowError, "duration * control_freq gives too many steps");
        case motor::RampError::negative_frequency:
            io::raise(py::handle(PyExc_ValueError), io::format("control_freq must not be negative, got {!r}", control_freq));
        case motor::RampError::zero_frequency:
            io::raise_text(PyExc_ZeroDivisionError, "float division by zero");
        // Only a ramp without error reaches the return below.
        case motor::RampError::none:
            break;
    }
    return {ramp.total_steps, ramp.dt};
}

struct ZeroArgs {
    py::handle bus, kp, kd, component_type, side, motor_model, duration, control_freq, verbose, log;
};

// (state, info) of the status read; the read has failed when state != 0 or info is None.
py::object read_angle(const Module& mod, const ZeroArgs& a, py::handle motor_id, py::handle verbose) {
    py::object result = call(mod.global(mod.status_read), {a.bus, motor_id}, mod.status_keywords,
                             {a.component_type, a.side, a.motor_model, mod.status_timeout, verbose, a.log});
    auto [state, info] = unpack<2>(result);
    // A read fails either on a nonzero state or when the info is None; both cases are treated
    // alike.
    if (differs_from_zero(state) || info.is_none()) return py::object();
    return call(info.attr(mod.get), {mod.angle_key, mod.zero});
}

py::object step_command(const Module& mod, const ZeroArgs& a, py::handle motor_id, double target, py::handle kp,
                        py::handle kd) {
    // Sends a position-only MIT hold through the exported mit_motion_control_simple, with verbose
    // off, and returns that call's state.
    return call(mod.global(mod.mit_simple), {a.bus, motor_id}, mod.step_keywords,
                {py::float_(target), kp, kd, a.component_type, a.side, a.motor_model, mod.no, a.log});
}

// Returns 1 when the status read or any step send fails, and 0 when the motor is already near zero
// or the ramp completes.
py::object mit_move_to_zero(const Module& mod, py::handle motor_id, const ZeroArgs& a) {
    py::object current_angle = read_angle(mod, a, motor_id, a.verbose);
    if (!current_angle) {
        // This error is logged whether or not verbose is set.
        log_line(mod, io::format("电机ID {}: 无法读取当前状态，回零失败", motor_id), "ERROR", a.log);
        return py::int_(1);
    }
    const bool verbose = io::truthy(a.verbose);
    if (verbose) {
        log_line(mod, io::format("电机ID {}: 当前角度 {:.3f} rad，开始回零", motor_id, current_angle), "INFO", a.log);
    }
    // Conversion to double happens after the verbose log, which formats the original angle object.
    const double angle = real_number(current_angle);
    // A motor already inside the zero band returns before the ramp is computed, so an invalid
    // duration or control_freq raises only when a move is needed.
    if (motor::within_zero_band(angle)) {
        if (verbose) log_line(mod, io::format("电机ID {}: 已在零位附近，无需移动", motor_id), "INFO", a.log);
        return py::int_(0);
    }
    const Ramp ramp = zero_ramp(a.duration, a.control_freq);
    // The loop is inclusive at both ends, so total_steps + 1 commands go out. With total_steps =
    // 3, commands go at steps 0, 1, 2 and 3, with three sleeps between them.
    for (std::int64_t step = 0; step <= ramp.total_steps; ++step) {
        const double target = motor::ramp_target(angle, step, ramp.total_steps);
        // The first failed send stops the ramp at once; the motor keeps the last target it
        // received.
        if (differs_from_zero(step_command(mod, a, motor_id, target, a.kp, a.kd))) {
            log_line(mod, io::format("电机ID {}: 回零过程中发送指令失败 (步骤 {}/{})", motor_id, step, ramp.total_steps),
                     "ERROR", a.log);
            return py::int_(1);
        }
        // No sleep follows the final command, so the function returns right after the last frame.
        if (step < ramp.total_steps) io::sleep(ramp.dt);
    }
    if (verbose) log_line(mod, io::format("电机ID {}: 回零完成", motor_id), "SUCCESS", a.log);
    return py::int_(0);
}

// A list of gains is per motor, by position in motor_ids; any other value is shared.
py::object gain_for(py::handle gain, std::size_t index) {
    // Only a list, or a list subclass, is indexed per motor; a tuple or a number is passed to
    // every motor as it is.
    if (!PyList_Check(gain.ptr())) return py::reinterpret_borrow<py::object>(gain);
    // Indexing goes through Python, so a list shorter than motor_ids raises IndexError when the
    // ramp reaches the missing position.
    PyObject* item = PySequence_GetItem(gain.ptr(), static_cast<Py_ssize_t>(index));
    if (!item) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(item);
}

// Two passes: first every motor's angle is read with its status log off, then all motors are
// stepped together, one frame per motor per step and one sleep per step. Returns a dict mapping
// each id to 0 or 1.
py::dict mit_move_to_zero_all(const Module& mod, py::handle motor_ids_arg, const ZeroArgs& a) {
    py::dict current_angles;
    py::dict results;
    py::object motor_ids = py::reinterpret_borrow<py::object>(motor_ids_arg);
    // None selects the built-in default id list, copied into a fresh Python list.
    if (motor_ids.is_none()) {
        py::list defaults;
        for (int id : motor::kDefaultMotorIds) defaults.append(id);
        motor_ids = defaults;
    }
    const bool verbose = io::truthy(a.verbose);

    // `motor_ids` is iterated here and again on every ramp step, so it must be re-iterable; a
    // one-shot iterator would leave the later passes empty.
    for (py::handle motor_id : motor_ids) {
        py::object angle = read_angle(mod, a, motor_id, mod.no);
        if (!angle) {
            if (verbose) log_line(mod, io::format("电机ID {}: 无法读取当前状态，回零失败", motor_id), "ERROR", a.log);
            // A failed read marks the motor 1 and stores None as its angle, so the ramp loop skips
            // it.
            results[motor_id] = 1;
            current_angles[motor_id] = py::none();
            continue;
        }
        current_angles[motor_id] = angle;
        if (verbose) log_line(mod, io::format("电机ID {}: 当前角度 {:.3f} rad", motor_id, angle), "INFO", a.log);
    }

    // The ramp is computed even when every motor was unreadable or already near zero, so bad
    // timing arguments still raise here.
    const Ramp ramp = zero_ramp(a.duration, a.control_freq);
    for (std::int64_t step = 0; step <= ramp.total_steps; ++step) {
        // `index` advances for every id, skipped ones included, so a gain list stays aligned with
        // positions in motor_ids.
        std::size_t index = 0;
        for (py::handle motor_id : motor_ids) {
            const std::size_t i = index++;
            py::object start = current_angles[motor_id];
            if (start.is_none()) continue;
            const double angle = real_number(start);
            // An in-band motor is never commanded; it gets 0 once, and an existing entry is left
            // as it is.
            if (motor::within_zero_band(angle)) {
                if (!results.contains(motor_id)) results[motor_id] = 0;
                continue;
            }
            const double target = motor::ramp_target(angle, step, ramp.total_steps);
            py::object kp = gain_for(a.kp, i);
            py::object kd = gain_for(a.kd, i);
            // A failed send is logged regardless of verbose and marks the motor 1, while success
            // is recorded only at the final step.
            if (differs_from_zero(step_command(mod, a, motor_id, target, kp, kd))) {
                log_line(mod,
                         io::format("电机ID {}: 回零过程中发送指令失败 (步骤 {}/{})", motor_id, step, ramp.total_steps),
                         "ERROR", a.log);
                results[motor_id] = 1;
            } else if (step == ramp.total_steps) {
                results[motor_id] = 0;
            }
        }
        if (step < ramp.total_steps) io::sleep(ramp.dt);
    }

    if (verbose) {
        // Counts entries that compare equal to 0; the total is the number of motors with a result
        // entry.
        std::size_t success_count = 0;
        for (auto item : results) {
            if (!differs_from_zero(item.second)) ++success_count;
        }
        log_line(mod, io::format("多电机回零完成: {}/{} 个电机成功", success_count, py::len(results)), "SUCCESS", a.log);
    }
    return results;
}

// ---- CSP ----------------------------------------------------------------------

// float() of a CSP value. NaN would reach the motor as it is, since no
// comparison of the clamp holds for it; an infinity clamps to a bound.
py::object number_value(py::handle value, const char* name) {
    PyObject* converted = PyNumber_Float(value.ptr());
    if (!converted) throw py::error_already_set();
    auto number = py::reinterpret_steal<py::object>(converted);
    // PyFloat_AS_DOUBLE is valid here because PyNumber_Float returns only float objects.
    if (std::isnan(PyFloat_AS_DOUBLE(converted))) {
        io::raise(py::handle(PyExc_ValueError), io::format("{} must be a number, not NaN: got {!r}", name, value));
    }
    return number;
}

// The value to write: the number itself, or the bound as configured when it is clamped.
py::object clamped(const py::object& value, const std::array<py::object, 2>& range) {
    const auto result = motor::clamp_upper_first(PyFloat_AS_DOUBLE(value.ptr()), real_number(range[0]), real_number(range[1]));
    switch (result.bound) {
        case motor::ClampedTo::max:
            return range[1];
        case motor::ClampedTo::min:
            return range[0];
        case motor::ClampedTo::none:
            break;
    }
    return value;
}

struct CspArgs {
    py::handle bus, motor_id, component_type, side, motor_model, timeout, verbose, wait_response, log;
};

// Writes one parameter with value_type "float" through the exported writer and keeps only the
// first item of its result as the state.
py::object write_float(const Module& mod, const CspArgs& a, int index, py::handle value) {
    py::object result = call(mod.global(mod.write_parameter), {a.bus, a.motor_id, py::int_(index), value},
                             mod.write_keywords, {mod.float_type, a.timeout, a.verbose, a.wait_response, a.log});
    return first_item(result);
}

// Combines states with Python `|`, so nonzero bits accumulate: 0 | 2 gives 2, and 1 | 2 gives 3. A
// non-integer state raises TypeError.
py::object or_states(py::handle aggregate, py::handle state) {
    PyObject* result = PyNumber_Or(aggregate.ptr(), state.ptr());
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// Writes the speed limit clamped to the velocity range and the current limit clamped to the torque
// range. A None limit is skipped, and when both are None nothing is written and the state is 0.
py::object csp_set_speed_limits(const Module& mod, const CspArgs& a, py::handle speed_limit, py::handle current_limit) {
    py::object conf = mod.global(mod.motor_conf);
    // Both ranges are fetched before any value is checked, so a failing configuration lookup
    // raises first.
    auto velocity_range = limits(mod, conf, motor::Quantity::velocity, a.motor_id, a.component_type, a.side,
                                 a.motor_model);
    auto torque_range = limits(mod, conf, motor::Quantity::torque, a.motor_id, a.component_type, a.side,
                               a.motor_model);
    // Both values are checked before the first write, so a bad current limit
    // does not leave a speed limit written.
    py::object speed, current;
    if (!speed_limit.is_none()) speed = number_value(speed_limit, "speed_limit");
    if (!current_limit.is_none()) current = number_value(current_limit, "current_limit");
    if (io::truthy(a.wait_response)) shared::refuse_nan_timeout(a.timeout);

    py::object state = py::int_(0);
    // Speed is written before current, and a failed first write does not stop the second.
    if (speed) state = or_states(state, write_float(mod, a, motor::kLimitSpd, clamped(speed, velocity_range)));
    if (current) state = or_states(state, write_float(mod, a, motor::kLimitCur, clamped(current, torque_range)));
    return state;
}

// Converts the position, clamps it to the configured position range and writes it as the location
// reference, returning that write's state.
py::object csp_motion_control(const Module& mod, const CspArgs& a, py::handle position) {
    py::object conf = mod.global(mod.motor_conf);
    auto range = limits(mod, conf, motor::Quantity::position, a.motor_id, a.component_type, a.side, a.motor_model);
    py::object value = number_value(position, "position");
    if (io::truthy(a.wait_response)) shared::refuse_nan_timeout(a.timeout);
    return write_float(mod, a, motor::kLocRef, clamped(value, range));
}

// Runs the CSP sequence in a fixed order, with pauses between steps: optional disable, mode
// switch, limits, enable and position target. Later steps still run when an earlier one fails, and
// all states are ORed into a single 0 or 1.
py::int_ csp_move_to_flowwork(const Module& mod, const CspArgs& a, py::handle position, py::handle speed_limit,
                              py::handle current_limit, py::handle require_disabled) {
    // Nonsense values fail here, before the motor is stopped and switched.
    if (!speed_limit.is_none()) number_value(speed_limit, "speed_limit");
    if (!current_limit.is_none()) number_value(current_limit, "current_limit");
    number_value(position, "position");
    // The timeout is always checked here because the limits and position steps wait for replies.
    shared::refuse_nan_timeout(a.timeout);

    py::object state = py::int_(0);
    if (io::truthy(require_disabled)) {
        state = or_states(state, call(mod.global(mod.disable_motor), {a.bus, a.motor_id}, mod.switch_keywords,
                                      {a.timeout, a.verbose, a.log}));
        // The pause after disabling uses its own constant, separate from the step pause used
        // between later steps.
        io::sleep(motor::kCspStopPause);
    }
    // if_disable_motor is False because any disabling has already been done above.
    state = or_states(state, call(mod.global(mod.set_control_mode), {a.bus, a.motor_id}, mod.mode_keywords,
                                  {mod.csp_mode, mod.no, a.timeout, a.verbose, a.log}));
    io::sleep(motor::kCspStepPause);
    // Goes through the exported csp_set_speed_limits, which converts and clamps the limits again,
    // now with wait_response True.
    state = or_states(state, call(mod.global(mod.csp_limits), {a.bus, a.motor_id}, mod.limits_keywords,
                                  {speed_limit, current_limit, a.component_type, a.side, a.motor_model, a.timeout,
                                   a.verbose, mod.yes, a.log}));
    io::sleep(motor::kCspStepPause);
    state = or_states(state, call(mod.global(mod.enable_motor), {a.bus, a.motor_id}, mod.switch_keywords,
                                  {a.timeout, a.verbose, a.log}));
    io::sleep(motor::kCspStepPause);
    state = or_states(state, call(mod.global(mod.csp_position), {a.bus, a.motor_id, position}, mod.position_keywords,
                                  {a.component_type, a.side, a.motor_model, mod.yes, a.timeout, a.verbose, a.log}));
    // Any nonzero bit in the combined state maps to 1.
    return py::int_(differs_from_zero(state) ? 1 : 0);
}

}  // namespace

// Binds every service and exception the operations reach by name into the module's globals,
// creates `motor_conf`, and registers the functions, each of which holds the shared Module.
NIMBREL_MODULE(vastrel, m) {
    m.doc() = "Joint-motor motion control: MIT commands, returns to zero and the CSP flow.";

    m.attr("time") = py::module_::import("time");
    m.attr("Tolvane") = io::import_sibling(m, "tolvane").attr("Tolvane");
    py::module_ quobrin = io::import_sibling(m, "quobrin");
    m.attr("get_motor_status_readonly") = quobrin.attr("get_motor_status_readonly");
    py::module_ zandelt = io::import_sibling(m, "zandelt");
    m.attr("float_to_uint16") = zandelt.attr("float_to_uint16");
    m.attr("send_extended_frame_main") = zandelt.attr("send_extended_frame_main");
    for (const char* name : {"enable_motor", "disable_motor", "set_control_mode", "_write_motor_parameter"}) {
        m.attr(name) = quobrin.attr(name);
    }
    m.attr("log_output") = io::import_sibling(m, "sabrint").attr("log_output");
    io::import_exceptions(m, {"CANTimeoutError", "CANTransmissionError", "PositionLimitError", "VelocityLimitError",
                              "TorqueLimitError", "KpLimitError", "KdLimitError", "InvalidMotorIDError",
                              "ConfigFileError", "InvalidParameterError"});
    // `motor_conf` is a Tolvane instance created at import, after the sibling imports it may
    // depend on.
    m.attr("motor_conf") = m.attr("Tolvane")();

    // The Module is shared by every bound lambda, keeping the module dict it borrows alive for as
    // long as any function exists.
    auto module = std::make_shared<Module>();
    module->globals = py::reinterpret_borrow<py::dict>(PyModule_GetDict(m.ptr()));
    ModulePtr mod = module;

    // The selectors and options most operations end with.
    const auto component_type = py::arg("component_type") = py::none();
    const auto side = py::arg("side") = py::none();
    const auto motor_model = py::arg("motor_model") = py::none();
    const auto verbose = py::arg("verbose") = false;
    const auto log = py::arg("log") = py::none();
    // CSP limit and position writes default to the write timeout; csp_move_to_flowwork defaults to
    // the reply timeout instead.
    const auto write_timeout = py::arg("timeout") = motor::kDefaultWriteTimeout;

    // The lambda's parameters follow the order of the py::arg list after the docstring, and the
    // renamed ones fill MitArgs fields by position.
    io::def_function(
        m, "mit_motion_control",
        [mod](py::object bus, py::object motor_id, py::object position, py::object velocity, py::object torque,
              py::object kp, py::object kd, py::object component, py::object arm_side, py::object model,
              py::object wait_response, py::object timeout, py::object chatty, py::object log_fn) {
            return mit_motion_control(*mod, {bus, motor_id, position, velocity, torque, kp, kd, component, arm_side,
                                             model, wait_response, timeout, chatty, log_fn});
        },
        "Send one MIT command frame; returns (state, rx_data, rx_arbitration_id).", py::arg("bus"), py::arg("motor_id"),
        py::arg("position") = 0.0, py::arg("velocity") = 0.0, py::arg("torque") = 0.0, py::arg("kp") = 0.0,
        py::arg("kd") = 0.0, component_type, side, motor_model, py::arg("wait_response") = false,
        py::arg("timeout") = motor::kDefaultReplyTimeout, verbose, log);

    io::def_function(
        m, "mit_motion_control_simple",
        [mod](py::object bus, py::object motor_id, py::object position, py::object kp, py::object kd,
              py::object component, py::object arm_side, py::object model, py::object chatty, py::object log_fn) {
            // Position hold: velocity and torque are sent as zero.
            return mit_shorthand(*mod, bus, motor_id, position, mod->zero, mod->zero, kp, kd, component, arm_side, model,
                                 chatty, log_fn);
        },
        "Hold a position with stiffness kp and damping kd; returns the state.", py::arg("bus"), py::arg("motor_id"),
        py::arg("position"), py::arg("kp") = 5.0, py::arg("kd") = 0.5, component_type, side, motor_model, verbose, log);
    io::def_function(
        m, "mit_velocity_control",
        [mod](py::object bus, py::object motor_id, py::object velocity, py::object kd, py::object component,
              py::object arm_side, py::object model, py::object chatty, py::object log_fn) {
            // Velocity follow: position, torque and kp are zero, so only damping toward the
            // velocity acts.
            return mit_shorthand(*mod, bus, motor_id, mod->zero, velocity, mod->zero, mod->zero, kd, component, arm_side,
                                 model, chatty, log_fn);
        },
        "Follow a velocity with damping kd; returns the state.", py::arg("bus"), py::arg("motor_id"),
        py::arg("velocity"), py::arg("kd") = 2.0, component_type, side, motor_model, verbose, log);
    io::def_function(
        m, "mit_torque_control",
        [mod](py::object bus, py::object motor_id, py::object torque, py::object component, py::object arm_side,
              py::object model, py::object chatty, py::object log_fn) {
            // Pure torque: position, velocity, kp and kd are all zero.
            return mit_shorthand(*mod, bus, motor_id, mod->zero, mod->zero, torque, mod->zero, mod->zero, component,
                                 arm_side, model, chatty, log_fn);
        },
        "Apply a feed-forward torque; returns the state.", py::arg("bus"), py::arg("motor_id"), py::arg("torque"),
        component_type, side, motor_model, verbose, log);

    io::def_function(
        m, "mit_move_to_zero",
        [mod](py::object bus, py::object motor_id, py::object kp, py::object kd, py::object component,
              py::object arm_side, py::object model, py::object duration, py::object control_freq, py::object chatty,
              py::object log_fn) {
            return mit_move_to_zero(*mod, motor_id,
                                    {bus, kp, kd, component, arm_side, model, duration, control_freq, chatty, log_fn});
        },
        "Ramp one motor from its measured angle to 0 rad; returns the state.", py::arg("bus"), py::arg("motor_id"),
        py::arg("kp") = 5.0, py::arg("kd") = 0.5, component_type, side, motor_model, py::arg("duration") = 2.0,
        py::arg("control_freq") = 50.0, verbose, log);
    io::def_function(
        m, "mit_move_to_zero_all",
        [mod](py::object bus, py::object motor_ids, py::object kp, py::object kd, py::object component,
              py::object arm_side, py::object model, py::object duration, py::object control_freq, py::object chatty,
              py::object log_fn) {
            return mit_move_to_zero_all(*mod, motor_ids,
                                        {bus, kp, kd, component, arm_side, model, duration, control_freq, chatty, log_fn});
        },
        "Ramp several motors to 0 rad in lock-step; returns {motor_id: state}.", py::arg("bus"),
        py::arg("motor_ids") = py::none(), py::arg("kp") = 5.0, py::arg("kd") = 0.5, component_type, side, motor_model,
        py::arg("duration") = 2.0, py::arg("control_freq") = 50.0, verbose, log);

    // Everything after motor_id is keyword-only, so the limits cannot be passed by position.
    io::def_function(
        m, "csp_set_speed_limits",
        [mod](py::object bus, py::object motor_id, py::object speed_limit, py::object current_limit,
              py::object component, py::object arm_side, py::object model, py::object timeout, py::object chatty,
              py::object wait_response, py::object log_fn) {
            return csp_set_speed_limits(
                *mod, {bus, motor_id, component, arm_side, model, timeout, chatty, wait_response, log_fn}, speed_limit,
                current_limit);
        },
        "Write the CSP speed and current limits that are given; returns the OR of the write states.", py::arg("bus"),
        py::arg("motor_id"), py::kw_only(), py::arg("speed_limit") = py::none(), py::arg("current_limit") = py::none(),
        component_type, side, motor_model, write_timeout, verbose, py::arg("wait_response") = true, log);
    io::def_function(
        m, "csp_motion_control",
        [mod](py::object bus, py::object motor_id, py::object position, py::object component, py::object arm_side,
              py::object model, py::object wait_response, py::object timeout, py::object chatty, py::object log_fn) {
            return csp_motion_control(
                *mod, {bus, motor_id, component, arm_side, model, timeout, chatty, wait_response, log_fn}, position);
        },
        "Write the CSP position reference; returns the write's state.", py::arg("bus"), py::arg("motor_id"),
        py::arg("position"), py::kw_only(), component_type, side, motor_model, py::arg("wait_response") = false,
        write_timeout, verbose, log);
    io::def_function(
        m, "csp_move_to_flowwork",
        [mod](py::object bus, py::object motor_id, py::object position, py::object speed_limit,
              py::object current_limit, py::object component, py::object arm_side, py::object model,
              py::object require_disabled, py::object timeout, py::object chatty, py::object log_fn) {
            // wait_response is None here because csp_move_to_flowwork never reads it; its
            // sub-calls pass True themselves.
            return csp_move_to_flowwork(
                *mod, {bus, motor_id, component, arm_side, model, timeout, chatty, py::none(), log_fn}, position,
                speed_limit, current_limit, require_disabled);
        },
        "Stop, switch to CSP, write the limits, enable and send the target; returns 0 or 1.", py::arg("bus"),
        py::arg("motor_id"), py::arg("position"), py::kw_only(), py::arg("speed_limit") = py::none(),
        py::arg("current_limit") = py::none(), component_type, side, motor_model, py::arg("require_disabled") = true,
        py::arg("timeout") = motor::kDefaultReplyTimeout, verbose, log);
}
