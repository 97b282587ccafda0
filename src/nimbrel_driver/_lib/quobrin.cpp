// Joint-motor management: status, enable and stop, parameters, control mode,
// zero range, telemetry, mechanical zero and CAN id change.
#include <memory>
#include <string>
#include <vector>

#include "frame_send.hpp"
#include "interop/bind.hpp"
#include "interop/call.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "motor_args.hpp"
#include "nimbrel/motor/codec.hpp"
#include "nimbrel/motor/protocol.hpp"

namespace py = pybind11;
namespace io = nimbrel::interop;
namespace motor = nimbrel::motor;
namespace shared = nimbrel::motor_shared;

namespace {

using io::checked;
using io::int64_of;
using io::integer_of;
using io::interned;
using io::interned_names;
using io::real_number;

// The module's globals and the names an operation reads there at each call:
// the services and sibling operations the host may rebind.
struct Host {
    // The module's own dict, borrowed at import. Every name below is looked up in it at call time,
    // so the host can rebind a service or sibling operation after import and the next call uses
    // it.
    py::dict globals;
    // build_mode_map fills this so that a mode's name and its numeric value both key to the same
    // value; set_control_mode accepts either form and writes the value.
    py::dict mode_map;  // mode name or RUN_MODE value -> RUN_MODE value
    py::str send = interned("send_extended_frame_main");
    py::str log_output = interned("log_output");
    py::str motor_conf = interned("motor_conf");
    py::str disable_motor = interned("disable_motor");
    py::str parse_feedback = interned("parse_motor_feedback");
    py::str parse_mode = interned("parse_control_mode_and_status");
    py::str status_read = interned("get_motor_status_readonly");
    py::str write_parameter = interned("_write_motor_parameter");
    py::str read_parameter = interned("read_motor_parameter");
    py::str invalid_parameter = interned("InvalidParameterError");
    py::str invalid_mode = interned("InvalidModeError");
    // Order matters: parse_motor_feedback passes these ranges to decode_status as position,
    // velocity, torque in this sequence.
    std::array<py::str, 3> status_getters{interned("get_position_limits"), interned("get_velocity_limits"),
                                          interned("get_torque_limits")};
    // Also used for read_motor_parameter calls in the telemetry loop, since both take exactly
    // timeout, verbose and log as keywords.
    py::tuple stop_keywords = interned_names({"timeout", "verbose", "log"});
    py::tuple batch_keywords = interned_names({"verbose", "log"});
    // The values supplied with these keywords in set_control_mode must stay in this order.
    py::tuple mode_write_keywords = interned_names({"value_type", "timeout", "verbose", "wait_response", "log"});
    // Matches the value list in set_motor_zero's verification read, where verbose is forced to
    // False.
    py::tuple verify_keywords =
        interned_names({"component_type", "side", "motor_model", "timeout", "verbose", "log"});

    py::object global(const py::str& name) const { return io::global(globals, name); }
};

using HostPtr = std::shared_ptr<const Host>;

// Uses the host's == against 0, so 0, 0.0 and False all count as success, and any other state
// counts as failure.
bool is_zero(py::handle state) { return state.equal(py::int_(0)); }

[[noreturn]] void invalid_parameter(const Host& host, py::str message) {
    io::raise(host.global(host.invalid_parameter), message);
}

// Refused before any frame is built.
std::uint8_t motor_field(const Host& host, py::handle motor_id) {
    // The exception class comes from the module globals through the lambda, so a rebound
    // InvalidParameterError is the one raised.
    return shared::motor_id_field(motor_id, [&] { return host.global(host.invalid_parameter); });
}

// 1 <= id <= 127, compared as the host compares numbers; what does not
// compare with an integer can never be composed into the frame (TypeError).
void check_assignable_range(const Host& host, py::handle value, const char* out_of_range, const char* not_integer) {
    // PyObject_RichCompareBool gives -1 on error. A TypeError is replaced by one carrying the
    // not_integer message; any other error propagates as it was raised.
    auto within = [&](std::int64_t bound, int op) {
        const int result = PyObject_RichCompareBool(value.ptr(), py::int_(bound).ptr(), op);
        if (result < 0) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();
            io::raise(py::handle(PyExc_TypeError), io::format(not_integer, value));
        }
        return result == 1;
    };
    // The lower bound is tested first and short-circuits. 0 fails the first test and 128 the
    // second; both raise InvalidParameterError. A string such as "5" raises TypeError at the first
    // comparison.
    if (!within(motor::kMinMotorId, Py_GE) || !within(motor::kMaxMotorId, Py_LE)) {
        invalid_parameter(host, io::format(out_of_range, value));
    }
}

// An id that passed the range test: a number that is no integer (3.0) is refused
// as the composition of the identifier would refuse it.
std::uint8_t assignable_id(const Host& host, py::handle value, const char* out_of_range, const char* not_integer) {
    // Runs after check_assignable_range, so 3.0 has already passed 1 <= 3.0 <= 127. It is rejected
    // here if it yields no integer id or one that is_assignable_motor_id refuses.
    const auto id = shared::integer_or_type_error(value, not_integer);
    if (!id || !motor::is_assignable_motor_id(*id)) invalid_parameter(host, io::format(out_of_range, value));
    return static_cast<std::uint8_t>(*id);
}

// The three objects shared::send_frame returns for one exchange: the result state, the reply data
// and the reply identifier.
struct Reply {
    py::object state, data, id;
};

// wait decides whether a reply is awaited. expected_motor_id stays an empty handle unless a caller
// needs the reply matched to a specific id.
Reply send_frame(const Host& host, py::handle bus, const motor::Frame& frame, bool wait, py::handle timeout,
                 py::handle verbose, py::handle expected_motor_id = py::handle()) {
    auto [state, data, id] =
        shared::send_frame(host.global(host.send), bus, frame, wait, timeout, verbose, expected_motor_id);
    return {std::move(state), std::move(data), std::move(id)};
}

void log_line(const Host& host, py::str message, const char* level, py::handle log) {
    // log_output is called positionally as (message, level, log); every operation leaves it to
    // that function what the log argument means.
    io::call(host.global(host.log_output), {message, py::str(level), log});
}

// The stop that several operations send first; its state is not looked at.
void stop_first(const Host& host, py::handle bus, py::handle motor_id, py::handle timeout, py::handle verbose,
                py::handle log) {
    // Goes through the rebindable disable_motor, then sleeps kStopSettle so the next frame is not
    // sent straight after the stop.
    io::call(host.global(host.disable_motor), {bus, motor_id}, host.stop_keywords, {timeout, verbose, log});
    io::sleep(motor::kStopSettle);
}

// ---- status decoding ----

py::object parse_motor_feedback(const Host& host, py::handle rx_data, py::handle motor_id, py::handle component_type,
                                py::handle side, py::handle motor_model) {
    // A short reply returns None before the configuration is consulted. Only the first
    // kStatusBytes items are read, so longer data is accepted and its tail ignored.
    if (py::len(rx_data) < motor::kStatusBytes) return py::none();
    std::array<std::int64_t, motor::kStatusBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = int64_of(py::reinterpret_borrow<py::object>(rx_data)[py::int_(i)]);
    }
    py::object conf = host.global(host.motor_conf);
    std::array<motor::Range, 3> ranges;
    for (std::size_t q = 0; q < ranges.size(); ++q) {
        // Each getter is called as a method of motor_conf with conf as self, followed by the four
        // identifying arguments; the result must unpack into exactly two numbers (min, max).
        py::object pair = checked(PyObject_VectorcallMethod(
            host.status_getters[q].ptr(),
            std::array<PyObject*, 5>{conf.ptr(), motor_id.ptr(), component_type.ptr(), side.ptr(), motor_model.ptr()}
                .data(),
            5, nullptr));
        auto [min, max] = io::unpack<2>(pair);
        const double low = real_number(min);
        ranges[q] = {low, real_number(max)};
    }
    // The raw bytes are scaled by the per-motor ranges, so the same bytes decode differently for
    // different motor models or sides.
    const auto status = motor::decode_status(bytes, {ranges[0], ranges[1], ranges[2]});
    py::dict feedback;
    feedback["angle"] = status.angle;
    feedback["velocity"] = status.velocity;
    feedback["torque"] = status.torque;
    feedback["temperature"] = status.temperature;
    return feedback;
}

py::object parse_control_mode_and_status(py::handle arbitration_id, py::handle rx_data) {
    // Only the length of rx_data is checked; mode and fault are taken from the identifier alone.
    if (py::len(rx_data) < motor::kStatusBytes) return py::none();
    // Only the low 64 bits of the identifier take part in decoding.
    const auto decoded = motor::reply_mode_fault(io::low64_of(arbitration_id));
    py::dict status;
    status["mode_status"] = py::str(std::string(motor::mode_text(decoded.mode)));
    status["fault_status"] = py::str(motor::fault_text(decoded.fault_code));
    status["fault_code"] = py::int_(decoded.fault_code);
    return status;
}

py::tuple get_motor_status_readonly(const Host& host, py::handle bus, py::handle motor_id, py::handle component_type,
                                    py::handle side, py::handle motor_model, py::handle timeout, py::handle verbose,
                                    py::handle log) {
    // The id is validated before the timeout, so a bad id raises InvalidParameterError even when
    // the timeout is also NaN.
    const auto id = motor_field(host, motor_id);
    shared::refuse_nan_timeout(timeout);
    const Reply reply = send_frame(host, bus, motor::status_request(id), true, timeout, verbose);
    // On a failed or timed-out request nothing is parsed and the tuple carries the state
    // unchanged.
    if (!is_zero(reply.state)) {
        if (io::truthy(verbose)) log_line(host, io::format("电机ID {}: 状态请求失败/超时", motor_id), "ERROR", log);
        return py::make_tuple(reply.state, py::none());
    }
    // Both parsers are looked up by name, so rebinding them changes what this returns. Either may
    // give None, and then its keys are simply missing from info.
    py::object feedback =
        io::call(host.global(host.parse_feedback), {reply.data, motor_id, component_type, side, motor_model});
    py::object mode_status = io::call(host.global(host.parse_mode), {reply.id, reply.data});
    py::dict info;
    // Feedback keys (angle, velocity, torque, temperature) go in first, then mode_status,
    // fault_status and fault_code; the raw reply is added last under "raw".
    if (!feedback.is_none()) info.attr("update")(feedback);
    if (!mode_status.is_none()) info.attr("update")(mode_status);
    py::dict raw;
    raw["rx_data"] = reply.data;
    raw["rx_id"] = reply.id;
    info["raw"] = raw;
    if (io::truthy(verbose)) log_line(host, io::format("电机ID {} 状态: {}", motor_id, info), "INFO", log);
    // The success tuple carries a literal 0, not the reply's own state object.
    return py::make_tuple(0, info);
}

// ---- enable and stop ----

struct Switch {
    // Builds the frame for one motor id; this and the three texts are the only difference between
    // enable and stop.
    motor::Frame (*request)(std::uint8_t motor_id);
    const char* success;
    const char* failure;
    const char* single;   // name of the single operation a batch calls
};

// The single names are both the names registered for the one-motor operations and the globals
// switch_all calls, so rebinding enable_motor changes enable_all_motors too.
const Switch kEnable{&motor::enable_request, "电机ID {}: 使能成功", "电机ID {}: 使能失败", "enable_motor"};
const Switch kStop{&motor::stop_request, "电机ID {}: 停止成功", "电机ID {}: 停止失败", "disable_motor"};

py::object switch_motor(const Host& host, const Switch& op, py::handle bus, py::handle motor_id, py::handle timeout,
                        py::handle verbose, py::handle log) {
    const auto id = motor_field(host, motor_id);
    shared::refuse_nan_timeout(timeout);
    // A reply is always awaited; the state is returned whether or not verbose is set.
    const Reply reply = send_frame(host, bus, op.request(id), true, timeout, verbose);
    if (io::truthy(verbose)) {
        if (is_zero(reply.state)) {
            log_line(host, io::format(op.success, motor_id), "SUCCESS", log);
        } else {
            log_line(host, io::format(op.failure, motor_id), "ERROR", log);
        }
    }
    return reply.state;
}

py::dict switch_all(const Host& host, const Switch& op, py::handle bus, py::handle motor_ids, py::handle verbose,
                    py::handle log) {
    py::list ids;
    // None selects kDefaultMotorIds. Anything else is copied into a list with PySequence_List, so
    // a generator is consumed once and both loops below see the same ids.
    if (motor_ids.is_none()) {
        for (int id : motor::kDefaultMotorIds) ids.append(id);
    } else {
        ids = py::reinterpret_borrow<py::list>(checked(PySequence_List(motor_ids.ptr())));
    }
    // Every id is checked before the first frame, so a bad id leaves no motor half-switched.
    for (py::handle id : ids) motor_field(host, id);
    py::dict results;
    const py::str single = interned(op.single);
    for (py::handle id : ids) {
        // The batch passes only verbose and log, so each motor uses the single operation's default
        // timeout. Results are keyed by the id objects given, so a repeated id is switched twice
        // and keeps the later state.
        results[id] = io::call(host.global(single), {bus, id}, host.batch_keywords, {verbose, log});
        // The pause follows every motor, the last one included.
        io::sleep(motor::kBatchPause);
    }
    return results;
}

// ---- parameters ----

// The 16 bits of the index that go on the wire (the host's `& 0xFFFF`).
std::uint16_t wire_index(py::handle param_index) {
    // Keeps the low 16 bits: 0x12345 goes on the wire as 0x2345.
    return static_cast<std::uint16_t>(io::low64_of(param_index));
}

py::tuple write_motor_parameter(const Host& host, py::handle bus, py::handle motor_id, py::handle param_index,
                                py::handle value, py::handle value_type, py::handle timeout, py::handle verbose,
                                py::handle wait_response, py::handle log) {
    const auto id = motor_field(host, motor_id);
    motor::Frame frame;
    // value_type is matched with the host's ==. Any other value raises ValueError after the id
    // check but before anything is sent.
    if (value_type.equal(py::str("float"))) {
        // PyNumber_Float behaves like float(value), so ints and numeric strings are accepted.
        // float_to_p4 yields nothing when the number is out of single-precision range, and that
        // becomes OverflowError.
        const auto single = motor::float_to_p4(real_number(checked(PyNumber_Float(value.ptr()))));
        if (!single) io::raise(py::handle(PyExc_OverflowError), "float too large to pack with f format");
        frame = motor::parameter_write_single_request(id, wire_index(param_index), *single);
    } else if (value_type.equal(py::str("u8"))) {
        // The low byte, as the host's `int(value) & 0xFF`.
        const auto byte = static_cast<std::uint8_t>(io::low64_of(checked(PyNumber_Long(value.ptr()))));
        frame = motor::parameter_write_u8_request(id, wire_index(param_index), byte);
    } else {
        io::raise(py::handle(PyExc_ValueError), "Unsupported value_type, use 'float' or 'u8'");
    }
    const bool wait = io::truthy(wait_response);
    // NaN timeouts are refused only when a reply will be awaited; a fire-and-forget write ignores
    // the timeout.
    if (wait) shared::refuse_nan_timeout(timeout);
    const Reply reply = send_frame(host, bus, frame, wait, timeout, verbose);
    if (io::truthy(verbose)) {
        if (is_zero(reply.state)) {
            log_line(host, io::format("电机ID {}: 写参数 0x{:04X} = {} 成功", motor_id, param_index, value), "SUCCESS", log);
        } else {
            log_line(host, io::format("电机ID {}: 写参数 0x{:04X} 失败", motor_id, param_index), "ERROR", log);
        }
    }
    // Unlike the other writers, the whole reply is returned so callers can inspect the data and
    // identifier.
    return py::make_tuple(reply.state, reply.data, reply.id);
}

// The decoded value of a read reply, or None when the reply is too short for it.
py::object decode_parameter(py::handle param_index, py::handle rx_data) {
    std::vector<std::uint8_t> bytes;
    // Each item is cut to its low byte, so 256 becomes 0.
    for (py::handle item : rx_data) bytes.push_back(static_cast<std::uint8_t>(int64_of(item)));
    // Decoded by the index the motor was asked for: only the low 16 bits travel.
    const std::int64_t index = wire_index(param_index);
    // Yields nothing when the reply is too short for the parameter's type, otherwise either a real
    // number or an integer.
    const auto value = motor::decode_parameter_reply(index, bytes);
    if (!value) return py::none();
    if (const auto* number = std::get_if<double>(&*value)) return py::float_(*number);
    return py::int_(std::get<std::int64_t>(*value));
}

py::tuple read_motor_parameter(const Host& host, py::handle bus, py::handle motor_id, py::handle param_index,
                               py::handle timeout, py::handle verbose, py::handle log) {
    const auto id = motor_field(host, motor_id);
    const motor::Frame frame = motor::parameter_read_request(id, wire_index(param_index));
    shared::refuse_nan_timeout(timeout);
    const Reply reply = send_frame(host, bus, frame, true, timeout, verbose);
    py::object state = reply.state;
    if (is_zero(state)) {
        py::object value = decode_parameter(param_index, reply.data);
        if (!value.is_none()) {
            if (io::truthy(verbose)) {
                log_line(host, io::format("电机ID {}: 读取参数 0x{:04X} = {}", motor_id, param_index, value), "SUCCESS",
                         log);
            }
            return py::make_tuple(0, value);
        }
        // A reply that decoded to nothing is reported as state 1, so a caller never gets (0,
        // None).
        state = py::int_(1);  // answered, but too short to hold the value
    }
    if (io::truthy(verbose)) {
        log_line(host, io::format("电机ID {}: 读取参数 0x{:04X} 失败", motor_id, param_index), "ERROR", log);
    }
    return py::make_tuple(state, py::none());
}

// ---- control mode, zero range, telemetry ----

py::list valid_modes() {
    // Built only for the InvalidModeError raised on an unknown mode.
    py::list names;
    for (const auto& mode : motor::kControlModes) names.append(py::str(std::string(mode.name)));
    return names;
}

py::object set_control_mode(const Host& host, py::handle bus, py::handle motor_id, py::handle mode,
                            py::handle if_disable_motor, py::handle timeout, py::handle verbose, py::handle log) {
    // The mode is checked before the id and timeout, so an unknown mode raises InvalidModeError
    // with the list of valid names even when the id is also bad.
    if (!host.mode_map.contains(mode)) io::raise(host.global(host.invalid_mode), mode, valid_modes());
    motor_field(host, motor_id);
    shared::refuse_nan_timeout(timeout);
    // The stop is optional here, unlike set_zero_sta_parameter, where it is always sent.
    if (io::truthy(if_disable_motor)) stop_first(host, bus, motor_id, timeout, verbose, log);
    const py::int_ index(motor::kRunMode);
    const py::str u8("u8");
    // The write goes through the rebindable _write_motor_parameter as a u8 that always awaits a
    // reply; mode_map turns a name into its numeric value.
    py::object result = io::call(host.global(host.write_parameter), {bus, motor_id, index, host.mode_map[mode]},
                                 host.mode_write_keywords, {u8, timeout, verbose, Py_True, log});
    // Only the state of the (state, data, id) result is returned.
    return std::move(io::unpack<3>(result)[0]);
}

py::object set_zero_sta_parameter(const Host& host, py::handle bus, py::handle motor_id, py::handle zero_sta,
                                  py::handle timeout, py::handle verbose, py::handle log) {
    const auto id = motor_field(host, motor_id);
    // The frame is built before the stop is sent, so an argument that cannot become a frame leaves
    // the motor running.
    const auto flag = static_cast<std::uint8_t>(io::low64_of(zero_sta));  // the host's `zero_sta & 0xFF`
    const motor::Frame frame = motor::parameter_write_u8_request(id, motor::kZeroSta, flag);
    shared::refuse_nan_timeout(timeout);
    stop_first(host, bus, motor_id, timeout, verbose, log);
    const Reply reply = send_frame(host, bus, frame, true, timeout, verbose);
    if (io::truthy(verbose)) {
        if (is_zero(reply.state)) {
            // Named after the byte the motor got, so 257 (sent as 1) is not reported as 0~2π.
            const char* range = flag == 1 ? "-π~π" : "0~2π";
            log_line(host, io::format("电机ID {}: 设置zero_sta={} ({}) 成功", motor_id, zero_sta, range), "SUCCESS", log);
        } else {
            log_line(host, io::format("电机ID {}: 设置zero_sta={} 失败", motor_id, zero_sta), "ERROR", log);
        }
    }
    return reply.state;
}

py::tuple get_motor_basic_telemetry(const Host& host, py::handle bus, py::handle motor_id, py::handle timeout,
                                    py::handle verbose, py::handle log) {
    // Validates the id only; the caller's own object is passed on to each read.
    motor_field(host, motor_id);
    shared::refuse_nan_timeout(timeout);
    py::dict info;
    bool any = false;
    for (const auto& item : motor::kTelemetry) {
        const py::int_ index(item.index);
        // Each item is read through the rebindable read_motor_parameter. A failed item is skipped
        // and the loop continues, so one bad read does not lose the others.
        auto [state, value] = io::unpack<2>(
            io::call(host.global(host.read_parameter), {bus, motor_id, index}, host.stop_keywords, {timeout, verbose, log}));
        if (is_zero(state) && !value.is_none()) {
            // Values are stored as floats under the item's key, whatever type the read returned.
            info[py::str(std::string(item.key))] = checked(PyNumber_Float(value.ptr()));
            any = true;
        }
    }
    if (io::truthy(verbose)) {
        if (any) {
            log_line(host, io::format("电机ID {} 基本遥测: {}", motor_id, info), "INFO", log);
        } else {
            log_line(host, io::format("电机ID {} 基本遥测读取失败", motor_id), "ERROR", log);
        }
    }
    // Partial results still count as success: (0, info) as soon as at least one item was read; (1,
    // None) only when every read failed.
    if (!any) return py::make_tuple(1, py::none());
    return py::make_tuple(0, info);
}

// ---- mechanical zero ----

py::int_ set_motor_zero(const Host& host, py::handle bus, py::handle motor_id, py::handle component_type,
                        py::handle side, py::handle motor_model, py::handle timeout, py::handle verbose,
                        py::handle log) {
    const auto id = motor_field(host, motor_id);
    // The read-back decodes with these ranges; an unknown motor fails here, before the zero is written.
    py::object conf = host.global(host.motor_conf);
    // The getters are called for their errors only; their results are discarded.
    for (const py::str& getter : host.status_getters) conf.attr(getter)(motor_id, component_type, side, motor_model);
    shared::refuse_nan_timeout(timeout);
    const bool chatty = io::truthy(verbose);
    const int max_retries = motor::kZeroAttempts;
    const py::float_ tolerance(motor::kZeroTolerance);
    for (int attempt = 0; attempt < max_retries; ++attempt) {
        stop_first(host, bus, motor_id, timeout, verbose, log);
        // A send that gets no answer ends the whole operation with 1 at once, with no further
        // attempts.
        const Reply reply = send_frame(host, bus, motor::set_zero_request(id), true, timeout, verbose);
        if (!is_zero(reply.state)) {
            if (chatty) log_line(host, io::format("电机ID {}: 设置零点命令发送失败（电机无响应）", motor_id), "ERROR", log);
            return py::int_(1);
        }
        // After a pause, the zero is checked with a status read whose verbose is forced to False,
        // so only this loop's messages are logged.
        io::sleep(motor::kZeroSettle);
        auto [verify_state, verify_info] =
            io::unpack<2>(io::call(host.global(host.status_read), {bus, motor_id}, host.verify_keywords,
                                   {component_type, side, motor_model, timeout, Py_False, log}));
        if (is_zero(verify_state) && !verify_info.is_none()) {
            // dict get is used, so a status without an angle key falls into the "cannot read
            // angle" branch instead of raising.
            py::object current_angle = verify_info.attr("get")("angle");
            if (!current_angle.is_none()) {
                py::object magnitude = checked(PyNumber_Absolute(current_angle.ptr()));
                // Success means |angle| <= kZeroTolerance, compared by the host's rich comparison;
                // an angle just outside triggers another stop, zero and check.
                if (io::compare(magnitude, tolerance, Py_LE)) {
                    if (chatty) {
                        log_line(host,
                                 io::format("电机ID {}: 设置零点成功并验证通过 (当前角度: {:.4f} rad, 尝试次数: {})",
                                            motor_id, current_angle, attempt + 1),
                                 "SUCCESS", log);
                    }
                    return py::int_(0);
                }
                if (chatty) {
                    log_line(host,
                             io::format("电机ID {}: 零点验证失败 (当前角度: {:.4f} rad, 期望: ~0.0 rad), 尝试 {}/{}",
                                        motor_id, current_angle, attempt + 1, max_retries),
                             "WARNING", log);
                }
            } else if (chatty) {
                log_line(host,
                         io::format("电机ID {}: 无法读取角度信息进行验证, 尝试 {}/{}", motor_id, attempt + 1, max_retries),
                         "WARNING", log);
            }
        } else if (chatty) {
            log_line(host, io::format("电机ID {}: 零点验证读取失败, 尝试 {}/{}", motor_id, attempt + 1, max_retries),
                     "WARNING", log);
        }
        // Pauses between attempts but not after the last, which goes straight to the failure
        // report.
        if (attempt < max_retries - 1) io::sleep(motor::kZeroRetryPause);
    }
    if (chatty) log_line(host, io::format("电机ID {}: 设置零点失败（已重试{}次）", motor_id, max_retries), "ERROR", log);
    // Every attempt ran without the angle settling within tolerance.
    return py::int_(1);
}

// ---- CAN id change ----

py::object set_motor_canid(const Host& host, py::handle bus, py::handle current_motor_id, py::handle new_motor_id,
                           py::handle master_id, py::handle timeout, py::handle verbose, py::handle log) {
    // The two type messages use {!r}, so a string argument shows in quotes; the range messages
    // show the plain value.
    static constexpr const char* kCurrentRange = "当前电机ID {} 超出有效范围 (1-127)";
    static constexpr const char* kCurrentType = "当前电机ID {!r} 无效: 必须是 1-127 范围内的整数";
    static constexpr const char* kNewRange = "新电机ID {} 超出有效范围 (1-127)";
    static constexpr const char* kNewType = "新电机ID {!r} 无效: 必须是 1-127 范围内的整数";
    // Both ranges first, as they are tested before the identifier is composed.
    check_assignable_range(host, current_motor_id, kCurrentRange, kCurrentType);
    check_assignable_range(host, new_motor_id, kNewRange, kNewType);
    // Each id is converted only after both have passed the range test; a non-integral number
    // raises InvalidParameterError with its range message.
    const auto current = assignable_id(host, current_motor_id, kCurrentRange, kCurrentType);
    const auto next = assignable_id(host, new_motor_id, kNewRange, kNewType);
    // A wider master id would run into the new-id field and give the motor a wrong id.
    const auto master = integer_of(master_id);
    // A master id that is no integer or does not fit the field raises InvalidParameterError before
    // anything is sent.
    if (!master || !motor::fits_id_field(*master)) {
        invalid_parameter(host, io::format("主机ID {!r} 无效: 必须是 0-255 范围内的整数", master_id));
    }
    const motor::Frame frame = motor::set_id_request(current, next, static_cast<std::uint8_t>(*master));
    shared::refuse_nan_timeout(timeout);
    // The stop is addressed to the current id, since the motor does not have the new one yet.
    stop_first(host, bus, current_motor_id, timeout, verbose, log);
    // The answer is awaited from the id that went into the frame: the host's
    // object could compare equal to any motor's reply.
    const Reply reply = send_frame(host, bus, frame, true, timeout, verbose, py::int_(next));
    if (is_zero(reply.state)) {
        // Success is always logged, even when verbose is false; failure is logged only with
        // verbose.
        log_line(host, io::format("电机ID修改成功: {} -> {}", current_motor_id, new_motor_id), "SUCCESS", log);
        log_line(host, io::format("提示: 请使用新ID ({}) 重新初始化电机连接", new_motor_id), "INFO", log);
    } else if (io::truthy(verbose)) {
        log_line(host, io::format("电机ID修改失败: {} -> {}", current_motor_id, new_motor_id), "ERROR", log);
    }
    return reply.state;
}

// Each mode is keyed twice, by name and by value. Both the string key and the integer key of a
// mode map to its integer value.
py::dict build_mode_map() {
    py::dict map;
    for (const auto& mode : motor::kControlModes) {
        map[py::str(std::string(mode.name))] = mode.value;
        map[py::int_(mode.value)] = mode.value;
    }
    return map;
}

}  // namespace

NIMBREL_MODULE(quobrin, m) {
    m.doc() = "Joint-motor management: status, enable and stop, parameters, control mode, zero and CAN id.";
    // These imports become module globals, so the names the Host looks up, such as
    // send_extended_frame_main and log_output, resolve in this namespace.
    m.attr("can") = py::module_::import("can");
    m.attr("time") = py::module_::import("time");
    m.attr("Tolvane") = io::import_sibling(m, "tolvane").attr("Tolvane");
    py::module_ zandelt = io::import_sibling(m, "zandelt");
    for (const char* name : {"float_to_uint16", "uint16_to_float", "send_extended_frame_main"}) {
        m.attr(name) = zandelt.attr(name);
    }
    m.attr("log_output") = io::import_sibling(m, "sabrint").attr("log_output");
    io::import_exceptions(m, {"CANTimeoutError", "CANTransmissionError", "ConfigFileError", "InvalidModeError",
                              "InvalidMotorIDError", "InvalidParameterError", "MotorFaultError"});
    // Reads the configuration files now; a ConfigFileError ends the import as it is.
    m.attr("motor_conf") = m.attr("Tolvane")();
    // Built after every global is in place. The Host is shared by the lambdas below, so it lives
    // as long as any bound function.
    HostPtr host = std::make_shared<Host>(
        Host{py::reinterpret_borrow<py::dict>(PyModule_GetDict(m.ptr())), build_mode_map()});

    // Arguments every operation ends with.
    const auto timeout = py::arg("timeout") = motor::kDefaultReplyTimeout;
    const auto verbose = py::arg("verbose") = false;
    const auto log = py::arg("log") = py::none();
    const auto component_type = py::arg("component_type") = py::none();
    const auto side = py::arg("side") = py::none();
    const auto motor_model = py::arg("motor_model") = py::none();

    io::def_function(
        m, "parse_motor_feedback",
        [host](py::object rx_data, py::object motor_id, py::object component, py::object arm_side, py::object model) {
            return parse_motor_feedback(*host, rx_data, motor_id, component, arm_side, model);
        },
        "Decode a status reply's data bytes; None for fewer than eight.", py::arg("rx_data"), py::arg("motorID"),
        component_type, side, motor_model);
    // Needs no host state, so the plain function is bound directly.
    io::def_function(m, "parse_control_mode_and_status", &parse_control_mode_and_status,
                     "Decode mode and fault flags of a reply identifier; None for fewer than eight bytes.",
                     py::arg("arbitration_id"), py::arg("rx_data"));
    io::def_function(
        m, "get_motor_status_readonly",
        [host](py::object bus, py::object motor_id, py::object component, py::object arm_side, py::object model,
               py::object wait, py::object chatty, py::object log_fn) {
            return get_motor_status_readonly(*host, bus, motor_id, component, arm_side, model, wait, chatty, log_fn);
        },
        "Read one motor's status: (state, info) or (state, None).", py::arg("bus"), py::arg("motor_id"),
        component_type, side, motor_model, timeout, verbose, log);

    // Registers enable_motor and disable_motor from the two Switch constants; each lambda captures
    // a pointer to a constant, not a copy.
    for (const Switch* op : {&kEnable, &kStop}) {
        io::def_function(
            m, op->single,
            [host, op](py::object bus, py::object motor_id, py::object wait, py::object chatty, py::object log_fn) {
                return switch_motor(*host, *op, bus, motor_id, wait, chatty, log_fn);
            },
            op == &kEnable ? "Enable one motor; returns the state." : "Stop one motor; returns the state.",
            py::arg("bus"), py::arg("motor_id"), timeout, verbose, log);
    }
    // The batch versions call the single operations above by name through the globals.
    for (const auto& [name, op] : {std::pair{"enable_all_motors", &kEnable}, std::pair{"disable_all_motors", &kStop}}) {
        io::def_function(
            m, name,
            [host, op](py::object bus, py::object motor_ids, py::object chatty, py::object log_fn) {
                return switch_all(*host, *op, bus, motor_ids, chatty, log_fn);
            },
            "Run the single operation for each motor (1..8 by default); {motor id: state}.", py::arg("bus"),
            py::arg("motor_ids") = py::none(), verbose, log);
    }

    io::def_function(
        m, "_write_motor_parameter",
        [host](py::object bus, py::object motor_id, py::object param_index, py::object value, py::object value_type,
               py::object wait, py::object chatty, py::object wait_response, py::object log_fn) {
            return write_motor_parameter(*host, bus, motor_id, param_index, value, value_type, wait, chatty,
                                         wait_response, log_fn);
        },
        "Write one parameter; returns the frame result.", py::arg("bus"), py::arg("motor_id"), py::arg("param_index"),
        py::arg("value"), py::kw_only(), py::arg("value_type") = "float",
        py::arg("timeout") = motor::kDefaultWriteTimeout, verbose, py::arg("wait_response") = true, log);
    io::def_function(
        m, "read_motor_parameter",
        [host](py::object bus, py::object motor_id, py::object param_index, py::object wait, py::object chatty,
               py::object log_fn) { return read_motor_parameter(*host, bus, motor_id, param_index, wait, chatty, log_fn); },
        "Read one parameter: (state, value or None).", py::arg("bus"), py::arg("motor_id"), py::arg("param_index"),
        timeout, verbose, log);

    io::def_function(
        m, "set_control_mode",
        [host](py::object bus, py::object motor_id, py::object mode, py::object if_disable_motor, py::object wait,
               py::object chatty, py::object log_fn) {
            return set_control_mode(*host, bus, motor_id, mode, if_disable_motor, wait, chatty, log_fn);
        },
        "Switch the control mode (stopping the motor first by default); returns the state.", py::arg("bus"),
        py::arg("motor_id"), py::arg("mode") = "mit", py::kw_only(), py::arg("if_disable_motor") = true, timeout,
        verbose, log);
    io::def_function(
        m, "set_zero_sta_parameter",
        [host](py::object bus, py::object motor_id, py::object zero_sta, py::object wait, py::object chatty,
               py::object log_fn) { return set_zero_sta_parameter(*host, bus, motor_id, zero_sta, wait, chatty, log_fn); },
        "Stop the motor and write the angle-range flag; returns the state.", py::arg("bus"), py::arg("motor_id"),
        py::arg("zero_sta"), timeout, verbose, log);
    io::def_function(
        m, "get_motor_basic_telemetry",
        [host](py::object bus, py::object motor_id, py::object wait, py::object chatty, py::object log_fn) {
            return get_motor_basic_telemetry(*host, bus, motor_id, wait, chatty, log_fn);
        },
        "Read mechanical angle, velocity, iq current and bus voltage.", py::arg("bus"), py::arg("motor_id"), timeout,
        verbose, log);

    io::def_function(
        m, "set_motor_zero",
        [host](py::object bus, py::object motor_id, py::object component, py::object arm_side, py::object model,
               py::object wait, py::object chatty, py::object log_fn) {
            return set_motor_zero(*host, bus, motor_id, component, arm_side, model, wait, chatty, log_fn);
        },
        "Set the mechanical zero and verify it; 0 on success, 1 on failure.", py::arg("bus"), py::arg("motor_id"),
        py::arg("component_type") = "arm", py::arg("side") = "right", motor_model, timeout, verbose, log);
    io::def_function(
        m, "set_motor_canid",
        [host](py::object bus, py::object current_motor_id, py::object new_motor_id, py::object master_id,
               py::object wait, py::object chatty, py::object log_fn) {
            return set_motor_canid(*host, bus, current_motor_id, new_motor_id, master_id, wait, chatty, log_fn);
        },
        "Give a motor a new CAN id; 0 when it answers under the new id.", py::arg("bus"), py::arg("current_motor_id"),
        py::arg("new_motor_id"), py::arg("master_id") = motor::kHostId, timeout, verbose, log);
}
