// Teleoperation layer of velmorat: the frame records, the configuration, the
// teleoperation core and the legacy relative controller.
#pragma once

#include <pybind11/pybind11.h>

// Adds the teleoperation classes to the module, after the filter and the solver.
void register_teleop(pybind11::module_& m);
