// Automatic zero calibration: the limit detector, the drive against a
// mechanical limit, the soft hold at a position and the calibration sequence.
#include "interop/interop.hpp"
#include "merrowin/host.hpp"

namespace py = pybind11;
namespace io = nimbrel::interop;

NIMBREL_MODULE(merrowin, m) {
    m.doc() = "Automatic zero calibration of a joint motor between its mechanical limits.";

    // The services, each reached through this module's attribute at every call.
    m.attr("time") = py::module_::import("time");
    py::module_ quobrin = io::import_sibling(m, "quobrin");
    for (const char* name : {"enable_motor", "disable_motor", "get_motor_status_readonly", "set_motor_zero"}) {
        m.attr(name) = quobrin.attr(name);
    }
    m.attr("mit_motion_control") = io::import_sibling(m, "vastrel").attr("mit_motion_control");
    m.attr("log_output") = io::import_sibling(m, "sabrint").attr("log_output");
    io::import_exceptions(m, {"CANTimeoutError", "MotorTimeoutError"});

    merrowin::register_detector(m);
    merrowin::register_motion(m);
    merrowin::register_calibration(m);
}
