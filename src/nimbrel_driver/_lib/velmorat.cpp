// Teleoperation IK: the weighted moving filter and the dual-arm solver, both
// plain Python classes whose methods are C++ (velmorat/filter.cpp,
// velmorat/solver.cpp).
#include <pybind11/pybind11.h>

#include "interop/interop.hpp"
#include "velmorat/filter.hpp"
#include "velmorat/names.hpp"
#include "velmorat/solver.hpp"
#include "velmorat/teleop.hpp"

namespace py = pybind11;
namespace vm = nimbrel::velmorat;

NIMBREL_MODULE(velmorat, m) {
    m.doc() = "Teleoperation IK: weighted moving filter and the dual-arm damped least-squares solver.";
    m.attr("np") = py::module_::import("numpy");
    // Importing the library registers its boost.python converters, which reach
    // the host's Model, Data and SE3 objects from C++.
    py::module_ pin = py::module_::import("pinocchio");
    m.attr("pin") = pin;
    m.attr("RobotWrapper") = pin.attr("RobotWrapper");
    m.attr("Path") = py::module_::import("pathlib").attr("Path");

    vm::load_names(m);
    auto filters = vm::FilterClass::define(m);
    vm::define_solver(m, filters);
    register_teleop(m);
}
