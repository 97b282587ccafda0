// CorvixIKSolver, the dual-arm damped least-squares IK.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "filter.hpp"

namespace nimbrel::velmorat {

namespace py = pybind11;

// Defines the class in m; its solves feed filters of `filters`' class.
void define_solver(py::module_& m, std::shared_ptr<const FilterClass> filters);

}  // namespace nimbrel::velmorat
