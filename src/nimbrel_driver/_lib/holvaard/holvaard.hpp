// Shared by the files of the lift drive module: registration per concern and
// the conversion of typed parameters with the host's rules.
#pragma once

#include <pybind11/pybind11.h>

namespace nimbrel::holvaard {

namespace py = pybind11;

void register_signed_sdo(py::module_& m);   // to_i32, sdo_read_i32, sdo_write_i32
void register_cia402_state(py::module_& m); // parse_cia402_state

// An int parameter: an int as it is, any other number as int() makes it
// (a float truncated, True as 1); anything else the host's TypeError.
py::object int_parameter(py::handle value);

// A float parameter: a float as it is, any other real number as float().
py::object float_parameter(py::handle value);

// A str parameter: exactly the host's str, no subclass and no None.
py::object str_parameter(py::handle value, const char* function, const char* name);

}  // namespace nimbrel::holvaard
