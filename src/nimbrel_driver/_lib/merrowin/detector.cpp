// LimitDetector: the host-visible window of angles and times, judged by the
// core's limit window at every check.
#include <vector>

#include "host.hpp"
#include "nimbrel/calibration/limit_window.hpp"

namespace merrowin {

namespace {

// Converts every item with real_number, so a non-numeric entry in a history list raises here.
std::vector<double> numbers_of(py::handle values) {
    std::vector<double> result;
    for (py::handle value : py::reinterpret_borrow<py::iterable>(values)) result.push_back(io::real_number(value));
    return result;
}

// Deletes the first count items in place. The list keeps its identity as the instance attribute.
void drop_oldest(py::handle list, std::size_t count) {
    if (PySequence_DelSlice(list.ptr(), 0, static_cast<Py_ssize_t>(count)) < 0) throw py::error_already_set();
}

// The velocity and torque of this sample are judged only as they are now. Only the angle and time
// go into the window.
py::bool_ check_limit_reached(py::handle self, py::handle angle, py::handle velocity, py::handle torque) {
    const double now = io::wall_time();
    // The sample is stored before any test, so every call grows the window.
    py::object angles = self.attr("angle_history");
    py::object times = self.attr("time_history");
    angles.attr("append")(angle);
    times.attr("append")(py::float_(now));

    const double check_duration = io::real_number(self.attr("check_duration"));
    // The core decides how many of the oldest samples fall outside check_duration. Both lists lose
    // the same count, so each angle keeps its own time.
    const std::size_t expired = calibration::expired_samples(numbers_of(times), now, check_duration);
    if (expired > 0) {
        drop_oldest(angles, expired);
        drop_oldest(times, expired);
    }
    // Too few samples after pruning gives False without reading the thresholds.
    if (py::len(angles) < calibration::kMinWindowSamples) return py::bool_(false);

    // Thresholds are read from the instance at every check, so a host that changes an attribute
    // affects the next call.
    const calibration::LimitThresholds thresholds{io::real_number(self.attr("angle_threshold")),
                                                  io::real_number(self.attr("velocity_threshold")),
                                                  io::real_number(self.attr("torque_threshold")), check_duration};
    return py::bool_(calibration::limit_reached(numbers_of(angles), io::real_number(velocity),
                                                io::real_number(torque), thresholds));
}

}  // namespace

void register_detector(py::module_& m) {
    py::object cls = io::make_plain_class(
        m, "LimitDetector",
        "Judges from a stream of status samples whether a joint stands against a mechanical limit.");
    io::def_method(
        cls, "__init__",
        [](py::object self, py::object angle_threshold, py::object velocity_threshold, py::object torque_threshold,
           py::object check_duration) {
            self.attr("angle_threshold") = angle_threshold;
            self.attr("velocity_threshold") = velocity_threshold;
            self.attr("torque_threshold") = torque_threshold;
            self.attr("check_duration") = check_duration;
            self.attr("angle_history") = py::list();
            self.attr("time_history") = py::list();
        },
        "Store the thresholds and start with an empty window.", py::arg("angle_threshold") = 0.01,
        py::arg("velocity_threshold") = 0.1, py::arg("torque_threshold") = 1.0, py::arg("check_duration") = 0.5);
    io::def_method(
        cls, "reset",
        [](py::object self) {
            // Fresh lists instead of clearing the old ones, so a list the host still holds keeps
            // its old samples.
            self.attr("angle_history") = py::list();
            self.attr("time_history") = py::list();
        },
        "Empty the window; the thresholds stay.");
    io::def_method(
        cls, "check_limit_reached",
        [](py::object self, py::object angle, py::object velocity, py::object torque) {
            return check_limit_reached(self, angle, velocity, torque);
        },
        "Add one sample; True when the angle stood still over the window, the velocity is low and the torque high.",
        py::arg("angle"), py::arg("velocity"), py::arg("torque"));
    m.attr("LimitDetector") = cls;
}

}  // namespace merrowin
