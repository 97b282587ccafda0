// auto_calibrate_zero: enable, both limit searches, the hold at the computed
// zero, disable and the zero setting, with every failure as a result.
#include <exception>
#include <string>

#include "host.hpp"

namespace merrowin {

namespace {

struct CalibrationArgs {
    py::handle bus, motor_id;
    SearchSettings search;
    py::handle move_kp, move_kd, move_duration, zero_pos_per;
    Selectors selectors;
    py::handle verbose, log;
};

struct Outcome {
    py::tuple result;
    bool success = false;
};

// What a way out of the sequence must undo: once a frame has been tried the
// joint may be left enabled or pushing, unless the search that just ended
// has stopped it already.
struct Progress {
    bool commanded = false;
    bool stopped_by_search = false;

    bool needs_stop() const { return commanded && !stopped_by_search; }
};

class Reporter {
public:
    Reporter(const py::module_& m, const CalibrationArgs& a)
        : m_(m), log_(a.log), verbose_(io::truthy(a.verbose)), rule_(std::string(calibration::kRuleWidth, '=')) {}

    void operator()(py::handle message, const char* level) const {
        if (verbose_) log_line(m_, message, level, log_);
    }
    void operator()(const char* message, const char* level) const { (*this)(py::str(message), level); }
    void rule() const { (*this)(rule_, "INFO"); }

private:
    const py::module_& m_;
    py::handle log_;
    bool verbose_;
    py::str rule_;
};

void write_header(const Reporter& report, const CalibrationArgs& a) {
    // Prints the banner and the search settings. Each message is formatted before Reporter checks
    // the verbose flag, so the formatting runs even when verbose is off and can raise.
    report.rule();
    report("自动零点标定程序", "INFO");
    report.rule();
    report("配置参数：", "INFO");
    report(io::format("  电机ID: {}", a.motor_id), "INFO");
    report(io::format("  控制力矩: {} Nm", a.search.control_torque), "INFO");
    report(io::format("  控制速度: {} rad/s", a.search.control_velocity), "INFO");
    report(io::format("  角度阈值: {} rad", a.search.angle_threshold), "INFO");
    report(io::format("  速度阈值: {} rad/s", a.search.velocity_threshold), "INFO");
    report(io::format("  力矩阈值: {} Nm", a.search.torque_threshold), "INFO");
    report.rule();
}

// One limit search; notes whether it stopped the joint on a way out that
// found no limit (a found limit goes on to the next step, which may fail).
py::object search_limit(const py::module_& m, const CalibrationArgs& a, int direction, Progress& progress) {
    const SearchSettings& s = a.search;
    // Snapshot of this thread's stop counter. A change after the call means move_to_limit sent its
    // own disable.
    const unsigned long long stops_before = search_stops_on_this_thread();
    py::object limit;
    try {
        limit = m.attr("move_to_limit")(
            a.bus, a.motor_id, "direction"_a = direction, "control_torque"_a = s.control_torque,
            "control_velocity"_a = s.control_velocity, "angle_threshold"_a = s.angle_threshold,
            "velocity_threshold"_a = s.velocity_threshold, "torque_threshold"_a = s.torque_threshold,
            "check_duration"_a = s.check_duration, "min_travel_distance"_a = s.min_travel_distance,
            "max_duration"_a = s.max_duration, **selector_keywords(a.selectors), "verbose"_a = a.verbose,
            "log"_a = a.log);
    } catch (...) {
        // The search raised. Record whether its own stop went out, then rethrow so
        // auto_calibrate_zero can decide whether a second stop is needed.
        progress.stopped_by_search = search_stops_on_this_thread() != stops_before;
        throw;
    }
    // A found limit leaves the joint pushing, so only a None result can count as already stopped.
    // Example: the search times out and its disable is sent, so the counter rises by one and the
    // flag is true.
    progress.stopped_by_search = limit.is_none() && search_stops_on_this_thread() != stops_before;
    return limit;
}

// Failed result in the order (False, zero, pos, neg), with None where a value is unknown. A failed
// negative search gives (False, None, pos_limit, None).
py::tuple failed(py::handle zero = py::none(), py::handle pos = py::none(), py::handle neg = py::none()) {
    return py::make_tuple(false, zero, pos, neg);
}

// Steps 1 to 6; an error of the host's Exception family becomes a failed result.
Outcome run_steps(const py::module_& m, const CalibrationArgs& a, const Reporter& report, Progress& progress) {
    try {
        // The settings that scale the push or place the zero, before the motor is touched.
        refuse_non_finite(a.search.control_torque, "control_torque");
        refuse_non_finite(a.search.control_velocity, "control_velocity");
        refuse_non_finite(a.zero_pos_per, "zero_pos_per");

        report(io::format("[步骤1] 使能电机 {}", a.motor_id), "INFO");
        // Set before enable_motor, so an enable that raises after its frame went out is still
        // followed by a stop.
        progress.commanded = true;
        m.attr("enable_motor")(a.bus, "motor_id"_a = a.motor_id, "verbose"_a = a.verbose);
        io::sleep(calibration::kAfterEnablePause);

        report("[步骤2] 移动到正向限位", "INFO");
        py::object pos_limit = search_limit(m, a, 1, progress);
        // The search normally stopped the joint already. If its stop did not go out,
        // auto_calibrate_zero sends one after this failed return.
        if (pos_limit.is_none()) {
            report("标定失败：无法到达正向限位", "ERROR");
            return {failed()};
        }
        io::sleep(calibration::kBetweenSearchesPause);

        report("[步骤3] 移动到负向限位", "INFO");
        py::object neg_limit = search_limit(m, a, -1, progress);
        if (neg_limit.is_none()) {
            report("标定失败：无法到达负向限位", "ERROR");
            return {failed(py::none(), pos_limit)};
        }

        // Host arithmetic, so the values keep their host types. Example: pos 1.2, neg -0.8 and
        // zero_pos_per 0.5 give a zero of 0.2 and a range of |1.2 - (-0.8)| = 2.0.
        py::object zero_position = (pos_limit + neg_limit) * py::reinterpret_borrow<py::object>(a.zero_pos_per);
        py::object range = io::checked(PyNumber_Absolute((pos_limit - neg_limit).ptr()));
        report.rule();
        report("标定结果：", "INFO");
        report(io::format("  正向限位: {:7.4f} rad", pos_limit), "INFO");
        report(io::format("  负向限位: {:7.4f} rad", neg_limit), "INFO");
        report(io::format("  中点位置: {:7.4f} rad", zero_position), "INFO");
        report(io::format("  运动范围: {:7.4f} rad", range), "INFO");
        report.rule();

        report("[步骤4] 移动到中点位置", "INFO");
        // The hold returns with the joint still enabled at the zero; step 5 disables it. progress
        // is unchanged, so a raise here or later leads auto_calibrate_zero to send a stop.
        m.attr("move_to_position_smooth")(a.bus, a.motor_id, zero_position, "kp"_a = a.move_kp, "kd"_a = a.move_kd,
                                          "duration"_a = a.move_duration, **selector_keywords(a.selectors),
                                          "verbose"_a = a.verbose, "log"_a = a.log);
        io::sleep(calibration::kAfterHoldPause);

        report("[步骤5] 失能电机", "INFO");
        m.attr("disable_motor")(a.bus, "motor_id"_a = a.motor_id, "verbose"_a = a.verbose);
        io::sleep(calibration::kAfterDisablePause);

        report("[步骤6] 设置零点", "INFO");
        // The motor's own selectors, so the verification read decodes with its ranges.
        py::object zero_state = m.attr("set_motor_zero")(a.bus, a.motor_id, **selector_keywords(a.selectors),
                                                         "verbose"_a = a.verbose, "log"_a = a.log);
        io::sleep(calibration::kAfterZeroPause);
        report.rule();
        // Success only when set_motor_zero returns something equal to 0 by host equality. Any
        // other value keeps the limits and the zero in a failed result.
        const bool zero_set = is_zero(zero_state);
        if (zero_set) {
            report("零点标定完成！", "SUCCESS");
        } else {
            report("标定失败：零点设置或验证未通过", "ERROR");
        }
        report.rule();
        if (!zero_set) return {failed(zero_position, pos_limit, neg_limit)};
        return {py::make_tuple(true, zero_position, pos_limit, neg_limit), true};
    } catch (py::error_already_set& e) {
        // Only the Exception family becomes a result. KeyboardInterrupt and SystemExit go on to
        // auto_calibrate_zero's catch-all, which stops the joint and rethrows.
        if (!e.matches(PyExc_Exception)) throw;
        report(io::format("标定过程出错: {}", e.value()), "ERROR");
    } catch (const std::exception& e) {
        report(io::format("标定过程出错: {}", py::str(e.what())), "ERROR");
    }
    // Reached only from the two catch branches, after the error has been reported.
    return {failed()};
}

py::tuple auto_calibrate_zero(const py::module_& m, const CalibrationArgs& a) {
    const Reporter report(m, a);
    // Outside the guard: an error here reaches the host before the motor is touched.
    write_header(report, a);
    // Default Outcome is a failure with an empty tuple. It is always overwritten by run_steps
    // unless that call throws.
    Outcome outcome;
    Progress progress;
    try {
        outcome = run_steps(m, a, report, progress);
    } catch (...) {
        // Interrupted: the joint may still be pushing on an end stop.
        if (progress.needs_stop()) stop_motor(m, a.bus, a.motor_id, a.verbose, a.log, true);
        throw;
    }
    // A failed result gets a stop unless the last search already sent one. On success the joint
    // was disabled at step 5, so no stop is sent.
    if (!outcome.success && progress.needs_stop()) stop_motor(m, a.bus, a.motor_id, a.verbose, a.log, false);
    return outcome.result;
}

}  // namespace

// The braced initializer fills CalibrationArgs in field order, so the lambda's parameters must
// stay in step with that struct and with SearchSettings. The handles borrow the lambda's objects,
// which live for the whole call.
void register_calibration(py::module_& m) {
    io::def_function(
        m, "auto_calibrate_zero",
        [m](py::object bus, py::object motor_id, py::object control_torque, py::object control_velocity,
            py::object angle_threshold, py::object velocity_threshold, py::object torque_threshold,
            py::object check_duration, py::object min_travel_distance, py::object max_duration, py::object move_kp,
            py::object move_kd, py::object move_duration, py::object zero_pos_per, py::object component_type,
            py::object side, py::object motor_model, py::object verbose, py::object log) {
            return auto_calibrate_zero(m, {bus,
                                           motor_id,
                                           {control_torque, control_velocity, angle_threshold, velocity_threshold,
                                            torque_threshold, check_duration, min_travel_distance, max_duration},
                                           move_kp,
                                           move_kd,
                                           move_duration,
                                           zero_pos_per,
                                           {component_type, side, motor_model},
                                           verbose,
                                           log});
        },
        "Find both mechanical limits, hold the joint between them and store that position as its zero; returns "
        "(success, zero_position, pos_limit, neg_limit).",
        py::arg("bus"), py::arg("motor_id"), py::arg("control_torque") = 2.0, py::arg("control_velocity") = 0.5,
        py::arg("angle_threshold") = 0.01, py::arg("velocity_threshold") = 0.1, py::arg("torque_threshold") = 1.0,
        py::arg("check_duration") = 0.5, py::arg("min_travel_distance") = 0.1, py::arg("max_duration") = 15.0,
        py::arg("move_kp") = 5.0, py::arg("move_kd") = 1.0, py::arg("move_duration") = 2.0,
        py::arg("zero_pos_per") = 0.5, py::arg("component_type") = py::none(), py::arg("side") = py::none(),
        py::arg("motor_model") = py::none(), py::arg("verbose") = false, py::arg("log") = py::none());
}

}  // namespace merrowin
