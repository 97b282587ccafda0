// The lift drive's digital-input record: its registration.
#pragma once

#include <pybind11/pybind11.h>

namespace nimbrel::holvaard {

void register_digital_inputs(pybind11::module_& m);  // DigitalInputState

}  // namespace nimbrel::holvaard
