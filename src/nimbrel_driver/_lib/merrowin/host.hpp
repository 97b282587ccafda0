// What the calibration's operations share: the services they reach through
// the module's own attributes, looked up at each call so a host's rebinding
// is obeyed.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "nimbrel/calibration/sequence.hpp"

namespace merrowin {

namespace py = pybind11;
namespace io = nimbrel::interop;
namespace calibration = nimbrel::calibration;
using namespace pybind11::literals;

// component_type, side and motor_model: they select the motor's value ranges
// and are handed on unchanged.
struct Selectors {
    py::handle component_type, side, motor_model;
};

// component_type=..., side=..., motor_model=... for a call.
py::dict selector_keywords(const Selectors& selectors);

// What a limit search takes besides the bus, the motor, the direction and
// the selectors; the calibration hands its own values on unchanged.
struct SearchSettings {
    py::handle control_torque, control_velocity;
    py::handle angle_threshold, velocity_threshold, torque_threshold, check_duration;
    py::handle min_travel_distance, max_duration;
};

// log_output(message, level, log), three positional arguments.
void log_line(const py::module_& m, py::handle message, const char* level, py::handle log);

// `state == 0`, by the host's equality.
bool is_zero(py::handle state);

// `a, b = result`, with the host's unpacking errors.
std::pair<py::object, py::object> unpack_pair(py::handle result);

// record.get(key, 0.0)
py::object status_value(py::handle record, const char* key);

// get_motor_status_readonly(bus, motor_id, component_type, side, motor_model, timeout=0.1), unpacked.
std::pair<py::object, py::object> read_status(const py::module_& m, py::handle bus, py::handle motor_id,
                                              const Selectors& selectors);

// A setting that scales the push toward an end stop: infinity would drive
// the joint at the model's full torque or speed, NaN fails only once frames
// have gone out. Refused with ValueError before anything is sent; a value
// that is no real number keeps the host's own error where it is first used.
void refuse_non_finite(py::handle value, const char* name);

// disable_motor, so a joint is not left pushing on its end stop; true once
// the stop has gone out (it returned: its frame was sent, answered or not).
// A failure of the stop itself never takes the caller's outcome: it is
// dropped. While an exception is on its way to the host nothing the stop
// raises may take its place; otherwise an interrupt of the stop (Ctrl-C)
// still reaches the host.
bool stop_motor(const py::module_& m, py::handle bus, py::handle motor_id, py::handle verbose, py::handle log,
                bool error_under_way);

// How many stops the limit searches have got out on this thread so far: the
// calibration compares it around a search it called, so a search that
// already stopped the joint on its way out is not followed by a second stop
// (each waits up to a reply timeout when the motor is silent).
unsigned long long search_stops_on_this_thread() noexcept;

void register_detector(py::module_& m);
void register_motion(py::module_& m);
void register_calibration(py::module_& m);

}  // namespace merrowin
