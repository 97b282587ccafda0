// Drive commands: the enable sequence into profile velocity mode, speed
// set-points, stop, disable, alarm clear and ramps; fixed chains of SDO writes.
#include "drathix.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "nimbrel/canopen/frame.hpp"
#include "nimbrel/canopen/units.hpp"
#include "nimbrel/canopen/values.hpp"

namespace nimbrel::drathix {

namespace io = nimbrel::interop;
namespace co = nimbrel::canopen;
namespace um = nimbrel::canopen::um;

namespace {

// One drive on one interface with the call's SDO timeout.
struct Drive {
    // Refers to the copy of the module that the registering lambda captured. A Drive lives only
    // for one call, so the reference never outlives that copy.
    const py::module_& m;
    // The three handles are borrowed from the call's own arguments and are only passed on, never
    // kept beyond the call.
    py::handle can_interface;
    py::handle node_id;
    py::handle timeout;

    // Goes through sdo_write, which calls the module's current sdo_write_um with the call's
    // timeout. The host's answer is returned unchecked.
    py::object write(const um::Object& object, py::handle value, int size) const {
        return sdo_write(m, can_interface, node_id, object, value, size, timeout);
    }
    py::object write(const um::Object& object, std::int64_t value, int size) const {
        return write(object, py::int_(value), size);
    }
    // The answer's truthiness decides whether a chain continues, so an answer of None or False
    // stops it.
    bool confirmed(const um::Object& object, py::handle value, int size) const {
        return io::truthy(write(object, value, size));
    }
    bool confirmed(const um::Object& object, std::int64_t value, int size) const {
        return confirmed(object, py::int_(value), size);
    }
};

// Sends the NMT start-remote-node command for this one node, then waits for it to settle before
// the socket closes.
void nmt_start(const Drive& d) {
    // Node 0 would start every drive on the bus.
    const py::int_ node = check_node_id(d.node_id);
    // The socket comes from the module attribute `socket` as it is bound now, so a rebinding is
    // obeyed here too.
    py::object sock = open_raw_can_socket(d.m);
    // `closing` closes the socket on every way out, including a failed bind or send.
    closing(sock, [&] {
        sock.attr("bind")(py::make_tuple(d.can_interface));
        py::list bytes_of;
        bytes_of.append(py::int_(co::kNmtStartRemoteNode));
        // The checked plain int is sent, not the host's object. For node 5 the payload is the two
        // bytes (kNmtStartRemoteNode, 5).
        bytes_of.append(node);
        const py::object data = py::module_::import("builtins").attr("bytes")(bytes_of);
        sock.attr("send")(d.m.attr("_pack_can_frame")(co::kNmtCobId, data));
        io::sleep(um::kNmtSettleS);
        // `closing` stores and returns the body's result, so the body must yield a value even
        // though nothing uses it.
        return 0;
    });
}

py::object enable_um_motor(const Drive& d, py::handle accel, py::handle decel, py::handle watchdog_ms,
                           py::handle watchdog_action) {
    // The current control mode decides whether the protected write and restart are needed before
    // the drive is started.
    const py::object mode = sdo_read(d.m, d.can_interface, d.node_id, um::kControlMode, d.timeout);
    // An unanswered read (None) is not CANopen control: the switch runs, and a
    // drive that is really absent ends at its unconfirmed unlock.
    const bool other_mode = io::compare(mode, py::int_(um::kControlModeCanopen), Py_NE);
    // The control mode takes effect at the restart.
    if (other_mode && !write_protected_parameter_and_restart(d.m, d.can_interface, d.node_id, um::kControlMode,
                                                             py::int_(um::kControlModeCanopen), d.timeout)) {
        // The protected write and restart failed, so no NMT start or enable chain goes out.
        return py::bool_(false);
    }
    // The NMT start comes after any restart, since the drive comes back from it needing to be
    // started again.
    nmt_start(d);
    d.write(um::kAlarmClear, um::kAlarmClearRequest, 2);  // no pending alarm is no failure
    // The alarm clear gets time to settle before the watchdog and mode writes that follow.
    io::sleep(um::kAlarmClearSettleS);
    // Order matters here. The watchdog, the mode, the ramps and a target of 0 are all set before
    // the three control words, so the drive reaches enable operation already holding zero speed.
    // The borrowed handles become owned objects for the table's life.
    const struct {
        const um::Object& object;
        py::object value;
        int size;
    } chain[] = {
        {um::kWatchdogMs, py::reinterpret_borrow<py::object>(watchdog_ms), 2},
        {um::kWatchdogAction, py::reinterpret_borrow<py::object>(watchdog_action), 2},
        {um::kModeOfOperation, py::int_(um::kModeProfileVelocity), 1},
        {um::kProfileAccel, py::reinterpret_borrow<py::object>(accel), 4},
        {um::kProfileDecel, py::reinterpret_borrow<py::object>(decel), 4},
        {um::kTargetVelocity, py::int_(0), 4},
        {um::kControlWord, py::int_(um::kCwShutdown), 2},
        {um::kControlWord, py::int_(um::kCwSwitchOn), 2},
        {um::kControlWord, py::int_(um::kCwEnableOperation), 2},
    };
    // The first unconfirmed write returns False, and nothing after it in the chain is sent.
    for (const auto& step : chain) {
        if (!d.confirmed(step.object, step.value, step.size)) return py::bool_(false);
    }
    return py::bool_(true);
}

py::object set_speed_rpm(const Drive& d, py::handle speed_rpm, py::handle max_speed_rpm) {
    // The lower bound is the limit's negation: the host's unary minus refuses what is no number.
    io::checked(PyNumber_Negative(max_speed_rpm.ptr()));
    // This comes after the negation above, so what reaches real_number is already known to be a
    // number.
    const double limit = io::real_number(max_speed_rpm);
    if (!co::is_valid_speed_limit(limit)) {
        // A negative limit would turn every speed, 0 included, into a moving target.
        io::raise(py::handle(PyExc_ValueError), io::format("max_speed_rpm 不能为负数或 NaN，当前为 {}", max_speed_rpm));
    }
    // This is the host's float(), so its TypeError for a non-number and OverflowError for a huge
    // integer come out unchanged.
    const py::object speed = io::checked(PyNumber_Float(speed_rpm.ptr()));
    // The limit-checked wire value and an error kind both come back; every error raises before
    // anything is sent.
    const auto target = co::speed_target(speed.cast<double>(), limit);
    switch (target.error) {
        case co::SpeedTargetError::None: break;
        case co::SpeedTargetError::NotANumber: io::raise_text(PyExc_ValueError, "cannot convert float NaN to integer");
        case co::SpeedTargetError::OutOfRange:
            io::raise(py::handle(PyExc_ValueError), io::format("目标速度 {} rpm 超出 32 位目标速度范围", speed_rpm));
        // This case cannot occur here, because a limit the check refuses has already raised.
        case co::SpeedTargetError::InvalidLimit: break;  // refused above
    }
    // The control word follows only a confirmed target. Its own answer is returned as the result,
    // unchecked.
    if (!d.confirmed(um::kTargetVelocity, py::int_(target.wire), 4)) return py::bool_(false);
    return d.write(um::kControlWord, um::kCwEnableOperation, 2);
}

// Only the target goes out; the drive stays enabled.
py::object stop_um_motor(const Drive& d) { return d.write(um::kTargetVelocity, 0, 4); }

py::object disable_um_motor(const Drive& d) {
    // The control word is written even if this write goes unanswered.
    d.write(um::kTargetVelocity, 0, 4);  // the control word goes out whatever this answers
    // Gives the drive time to decelerate toward 0 before operation is disabled.
    io::sleep(um::kDisableSettleS);
    return d.write(um::kControlWord, um::kCwDisableOperation, 2);
}

py::object clear_um_motor_alarm(const Drive& d) {
    // The fault-reset control word is sent only after the alarm-clear request is confirmed.
    if (!d.confirmed(um::kAlarmClear, um::kAlarmClearRequest, 2)) return py::bool_(false);
    return d.write(um::kControlWord, um::kCwClearFault, 2);
}

py::object set_profile_params(const Drive& d, py::handle accel_ms, py::handle decel_ms) {
    // The deceleration is written only after a confirmed acceleration; its answer becomes the
    // result.
    if (!d.confirmed(um::kProfileAccel, accel_ms, 4)) return py::bool_(false);
    return d.write(um::kProfileDecel, decel_ms, 4);
}

}  // namespace

void register_commands(py::module_& m) {
    // The defaults shown here are fixed once, when the module registers.
    io::def_function(
        m, "enable_um_motor",
        [m](py::object can_interface, py::object node_id, py::object profile_accel_ms, py::object profile_decel_ms,
            py::object can_watchdog_timeout_ms, py::object can_watchdog_action, py::object timeout) {
            // The Drive is built from the lambda's captured module copy, which outlives the call.
            return enable_um_motor({m, can_interface, node_id, timeout}, profile_accel_ms, profile_decel_ms,
                                   can_watchdog_timeout_ms, can_watchdog_action);
        },
        "使能 UM 电机（Profile Velocity 模式）\n\n"
        "CANopen control (switched and rebooted when needed), NMT start, alarm clear, CAN watchdog,\n"
        "profile velocity mode with the given ramps and target 0, then shutdown, switch on, enable operation.",
        py::arg("can_interface"), py::arg("node_id"), py::arg("profile_accel_ms") = 1000,
        py::arg("profile_decel_ms") = 1000, py::arg("can_watchdog_timeout_ms") = 100,
        py::arg("can_watchdog_action") = 2, py::arg("timeout") = 0.2);
    io::def_function(
        m, "set_um_motor_speed_rpm",
        [m](py::object can_interface, py::object node_id, py::object speed_rpm, py::object max_speed_rpm,
            py::object timeout) { return set_speed_rpm({m, can_interface, node_id, timeout}, speed_rpm, max_speed_rpm); },
        "设置 UM 电机目标速度（RPM）\n\n"
        "speed_rpm: target speed in rpm, positive forward, negative reverse; max_speed_rpm: the speed limit in rpm.",
        py::arg("can_interface"), py::arg("node_id"), py::arg("speed_rpm"), py::arg("max_speed_rpm") = 330,
        py::arg("timeout") = 0.08);
    // Converts the speed to rpm, then calls the module's current set_um_motor_speed_rpm, so a host
    // that rebinds it is obeyed.
    io::def_function(
        m, "set_um_motor_speed_rads",
        [m](py::object can_interface, py::object node_id, py::object speed_rads, py::object max_speed_rpm,
            py::object timeout) {
            // speed_rads x 60.0 first: the host's multiplication refuses what is no number.
            io::checked(PyNumber_Multiply(speed_rads.ptr(), py::float_(60.0).ptr()));
            const double rpm = co::rads_to_rpm(io::real_number(speed_rads));
            // The rpm is passed on as a float, so set_um_motor_speed_rpm applies its own limit and
            // range checks to it.
            return m.attr("set_um_motor_speed_rpm")(can_interface, node_id, rpm, max_speed_rpm, timeout);
        },
        "设置 UM 电机目标速度（rad/s）\n\n"
        "speed_rads: target speed in rad/s; max_speed_rpm: the speed limit, in rpm.",
        py::arg("can_interface"), py::arg("node_id"), py::arg("speed_rads"), py::arg("max_speed_rpm") = 330,
        py::arg("timeout") = 0.08);
    // The commands that take nothing but the drive and the timeout.
    const struct {
        // One row of the commands that take only the drive and the timeout. Each row carries its
        // own default timeout.
        const char* name;
        const char* doc;
        double default_timeout;
        py::object (*run)(const Drive&);
    } drive_commands[] = {
        {"stop_um_motor", "停止 UM 电机（设置目标速度为 0）", 0.08, &stop_um_motor},
        {"disable_um_motor", "失能 UM 电机", 0.2, &disable_um_motor},
        {"clear_um_motor_alarm", "清除 UM 电机报警", 0.2, &clear_um_motor_alarm},
    };
    // `run` is captured by value per row, so each registered function keeps its own command.
    for (const auto& c : drive_commands) {
        io::def_function(
            m, c.name,
            [m, run = c.run](py::object can_interface, py::object node_id, py::object timeout) {
                return run({m, can_interface, node_id, timeout});
            },
            c.doc, py::arg("can_interface"), py::arg("node_id"), py::arg("timeout") = c.default_timeout);
    }
    // The two ramp values are passed to the drive as given, with no checks here.
    io::def_function(
        m, "set_um_motor_profile_params",
        [m](py::object can_interface, py::object node_id, py::object accel_ms, py::object decel_ms, py::object timeout) {
            return set_profile_params({m, can_interface, node_id, timeout}, accel_ms, decel_ms);
        },
        "设置 UM 电机加减速参数\n\n"
        "accel_ms: milliseconds from 0 to 3000 rpm; decel_ms: deceleration time in milliseconds.",
        py::arg("can_interface"), py::arg("node_id"), py::arg("accel_ms") = 1000, py::arg("decel_ms") = 1000,
        py::arg("timeout") = 0.2);
}

}  // namespace nimbrel::drathix
