// The drive against a mechanical limit and the soft hold at a position.
#include "host.hpp"

namespace merrowin {

namespace {

// Per thread, so a search on another thread cannot move the count that search_limit compares
// around its own call.
thread_local unsigned long long search_stops = 0;

struct SearchArgs {
    py::handle bus, motor_id, direction;
    SearchSettings settings;
    Selectors selectors;
    py::handle verbose, log;
};

// Host multiplication and absolute value, so ints, floats and other numeric types keep host
// semantics and host errors.
py::object product(py::handle a, py::handle b) { return io::checked(PyNumber_Multiply(a.ptr(), b.ptr())); }

py::object distance(py::handle a, py::handle b) {
    py::object difference = io::checked(PyNumber_Subtract(a.ptr(), b.ptr()));
    return io::checked(PyNumber_Absolute(difference.ptr()));
}

// Elapsed seconds are compared with the budget by host <. A budget of 0 or less gives no cycles at
// all, and the last cycle may run past the budget.
bool budget_left(double start_time, py::handle budget) {
    return py::float_(io::wall_time() - start_time) < py::reinterpret_borrow<py::object>(budget);
}

// A Ctrl-C that arrived while no host code ran is raised here, inside the search.
void check_signals() {
    if (PyErr_CheckSignals() < 0) throw py::error_already_set();
}

std::pair<py::object, py::object> read_joint(const py::module_& m, const SearchArgs& a) {
    return read_status(m, a.bus, a.motor_id, a.selectors);
}

void push_toward_limit(const py::module_& m, const SearchArgs& a) {
    m.attr("mit_motion_control")(a.bus, "motor_id"_a = a.motor_id,
                                 "velocity"_a = product(a.settings.control_velocity, a.direction),
                                 "torque"_a = product(a.settings.control_torque, a.direction),
                                 "kp"_a = calibration::kSearchKp, "kd"_a = calibration::kSearchKd,
                                 **selector_keywords(a.selectors), "verbose"_a = false);
}

// Runs the search cycles until the limit or the budget; the angle found goes
// into limit_position before anything else can interrupt.
void search(const py::module_& m, const SearchArgs& a, py::handle detector, double start_time, py::handle start_angle,
            bool verbose, py::object& limit_position) {
    // Stays false until the joint has moved past min_travel_distance from its start. Until then
    // the detector never sees a sample.
    bool detecting = false;
    while (budget_left(start_time, a.settings.max_duration)) {
        check_signals();
        push_toward_limit(m, a);
        // A failed read (nonzero state) skips the sample, but the push was already sent and the
        // cycle still uses up budget.
        auto [state, record] = read_joint(m, a);
        if (is_zero(state)) {
            py::object angle = status_value(record, "angle");
            py::object velocity = status_value(record, "velocity");
            py::object torque = status_value(record, "torque");
            // Measured from start_angle, which is 0.0 when the first read failed. Example: start
            // 0.3 and angle 0.45 give travel 0.15; with the default 0.1 detection begins.
            py::object travel = distance(angle, start_angle);
            if (!detecting && travel > py::reinterpret_borrow<py::object>(a.settings.min_travel_distance)) {
                detecting = true;
                if (verbose) log_line(m, io::format("  已运动 {:.3f} rad，开始检测限位", travel), "INFO", a.log);
            }
            // Samples before the travel threshold never enter the detector's window.
            const bool is_limit = detecting && io::truthy(detector.attr("check_limit_reached")(angle, velocity, torque));
            if (verbose) {
                const double elapsed = io::wall_time() - start_time;
                const char* status = !detecting ? "启动中" : is_limit ? "到位" : "运行中";
                log_line(m,
                         io::format("  [{:.1f}s] {} | 角度: {:7.3f} rad | 速度: {:6.3f} rad/s | 力矩: {:6.3f} Nm | "
                                    "行程: {:6.3f} rad",
                                    elapsed, status, angle, velocity, torque, travel),
                         "INFO", a.log);
            }
            if (is_limit) {
                limit_position = angle;
                if (verbose) log_line(m, io::format("  到达限位！位置: {:.4f} rad", angle), "SUCCESS", a.log);
                return;
            }
        }
        // The pause also follows a failed read, so a silent motor is polled at the same rate.
        io::sleep(calibration::kSearchCyclePause);
    }
}

py::object move_to_limit(const py::module_& m, const SearchArgs& a) {
    const SearchSettings& s = a.settings;
    // direction is checked too, since it multiplies both the velocity and the torque that are
    // sent.
    refuse_non_finite(a.direction, "direction");
    refuse_non_finite(s.control_torque, "control_torque");
    refuse_non_finite(s.control_velocity, "control_velocity");
    // A fresh detector for each search, built through the module attribute, so a class the host
    // puts there is the one used.
    py::object detector =
        m.attr("LimitDetector")("angle_threshold"_a = s.angle_threshold, "velocity_threshold"_a = s.velocity_threshold,
                                "torque_threshold"_a = s.torque_threshold, "check_duration"_a = s.check_duration);
    const double start_time = io::wall_time();
    // Falls back to 0.0 when the first status read fails, and travel is then measured from 0.
    py::object start_angle = py::float_(0.0);
    {
        auto [state, record] = read_joint(m, a);
        if (is_zero(state)) start_angle = status_value(record, "angle");
    }
    const bool verbose = io::truthy(a.verbose);
    if (verbose) {
        const bool positive = py::reinterpret_borrow<py::object>(a.direction) > py::int_(0);
        log_line(m, py::str(positive ? "开始移动到正向限位" : "开始移动到负向限位"), "INFO", a.log);
        log_line(m, io::format("  起始位置: {:.4f} rad", start_angle), "INFO", a.log);
        log_line(m,
                 io::format("  控制参数: 速度={:.2f} rad/s, 力矩={:.2f} Nm", product(s.control_velocity, a.direction),
                            s.control_torque),
                 "INFO", a.log);
    }

    py::object limit_position = py::none();
    bool interrupted = false;
    // From here on the joint is commanded toward its end stop: every way out
    // but a found limit stops it, once.
    try {
        // The inner catch turns KeyboardInterrupt into a not-found result. Every other error
        // reaches the outer catch-all.
        try {
            search(m, a, detector, start_time, start_angle, verbose, limit_position);
            if (limit_position.is_none() && verbose) {
                log_line(m, io::format("  超时！未能在 {} 秒内到达限位", s.max_duration), "WARNING", a.log);
            }
        } catch (py::error_already_set& e) {
            // Ctrl-C ends the search like a search that found nothing.
            if (!e.matches(PyExc_KeyboardInterrupt)) throw;
            interrupted = true;
            if (verbose) log_line(m, py::str("  用户中断"), "WARNING", a.log);
        }
    } catch (...) {
        // A stop while an error is in flight. Its own failure is dropped, it is counted only if it
        // went out, and the original error is rethrown.
        if (stop_motor(m, a.bus, a.motor_id, a.verbose, a.log, true)) ++search_stops;
        throw;
    }
    // Counted once it has gone out: a stop whose send failed is made again by the calibration.
    if ((interrupted || limit_position.is_none()) && stop_motor(m, a.bus, a.motor_id, a.verbose, a.log, false)) {
        ++search_stops;
    }
    // After Ctrl-C this returns None unless the angle was already stored; the interrupt is not
    // re-raised.
    return limit_position;
}

// Ends on time alone and returns True. Nothing checks that the target was reached.
py::bool_ move_to_position_smooth(const py::module_& m, py::handle bus, py::handle motor_id, py::handle target,
                                  py::handle kp, py::handle kd, py::handle duration, const Selectors& selectors,
                                  py::handle verbose_flag, py::handle log) {
    const bool verbose = io::truthy(verbose_flag);
    if (verbose) log_line(m, io::format("正在移动到位置 {:.4f} rad", target), "INFO", log);
    const double start_time = io::wall_time();
    while (budget_left(start_time, duration)) {
        // The full target every cycle: the softness comes from the low gains.
        m.attr("mit_motion_control")(bus, "motor_id"_a = motor_id, "position"_a = target, "kp"_a = kp, "kd"_a = kd,
                                     **selector_keywords(selectors), "verbose"_a = false);
        if (verbose) {
            // Status is read only when verbose, so a quiet hold sends commands only.
            auto [state, record] = read_status(m, bus, motor_id, selectors);
            if (is_zero(state)) {
                py::object angle = status_value(record, "angle");
                log_line(m, io::format("  当前位置: {:7.4f} rad | 误差: {:6.4f} rad", angle, distance(angle, target)),
                         "INFO", log);
            }
        }
        io::sleep(calibration::kHoldCyclePause);
    }
    if (verbose) log_line(m, py::str("  到达目标位置"), "SUCCESS", log);
    return py::bool_(true);
}

}  // namespace

unsigned long long search_stops_on_this_thread() noexcept { return search_stops; }

// Defaults match auto_calibrate_zero's, and that function passes its own values on explicitly
// anyway. The braced initializers must follow the field order of SearchArgs, SearchSettings and
// Selectors.
void register_motion(py::module_& m) {
    io::def_function(
        m, "move_to_limit",
        [m](py::object bus, py::object motor_id, py::object direction, py::object control_torque,
            py::object control_velocity, py::object angle_threshold, py::object velocity_threshold,
            py::object torque_threshold, py::object check_duration, py::object min_travel_distance,
            py::object max_duration, py::object component_type, py::object side, py::object motor_model,
            py::object verbose, py::object log) {
            return move_to_limit(m, {bus,
                                     motor_id,
                                     direction,
                                     {control_torque, control_velocity, angle_threshold, velocity_threshold,
                                      torque_threshold, check_duration, min_travel_distance, max_duration},
                                     {component_type, side, motor_model},
                                     verbose,
                                     log});
        },
        "Drive the joint in one direction until it stands against its mechanical limit; returns the angle there, "
        "or None.",
        py::arg("bus"), py::arg("motor_id"), py::arg("direction"), py::arg("control_torque") = 2.0,
        py::arg("control_velocity") = 0.5, py::arg("angle_threshold") = 0.01, py::arg("velocity_threshold") = 0.1,
        py::arg("torque_threshold") = 1.0, py::arg("check_duration") = 0.5, py::arg("min_travel_distance") = 0.1,
        py::arg("max_duration") = 15.0, py::arg("component_type") = py::none(), py::arg("side") = py::none(),
        py::arg("motor_model") = py::none(), py::arg("verbose") = false, py::arg("log") = py::none());
    io::def_function(
        m, "move_to_position_smooth",
        [m](py::object bus, py::object motor_id, py::object target_position, py::object kp, py::object kd,
            py::object duration, py::object component_type, py::object side, py::object motor_model,
            py::object verbose, py::object log) {
            return move_to_position_smooth(m, bus, motor_id, target_position, kp, kd, duration,
                                           {component_type, side, motor_model}, verbose, log);
        },
        "Command the target position with low gains for `duration` seconds; returns True.", py::arg("bus"),
        py::arg("motor_id"), py::arg("target_position"), py::arg("kp") = 5.0, py::arg("kd") = 1.0,
        py::arg("duration") = 2.0, py::arg("component_type") = py::none(), py::arg("side") = py::none(),
        py::arg("motor_model") = py::none(), py::arg("verbose") = false, py::arg("log") = py::none());
}

}  // namespace merrowin
