// The range getters of `tolvane`'s class Tolvane as other modules call them from C++.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <optional>

#include "interop/c_api.hpp"
#include "nimbrel/motor/config_tables.hpp"

namespace nimbrel::interop {

struct MotorConfigApi {
    static constexpr const char* kCapsuleName = "nimbrel_driver._lib.tolvane.MotorConfigApi.v1";

    // When `conf.<getter of quantity>` is Tolvane's own method (no override on
    // the instance or in a subclass), runs it as that call would and stores
    // its (min, max) in low and high (new references): 1. When it is another
    // function: 0, nothing done. On an error: -1 with the error set.
    int (*own_limits)(PyObject* conf, motor::Quantity quantity, PyObject* motor_id, PyObject* component_type,
                      PyObject* side, PyObject* motor_model, PyObject** low, PyObject** high);
};

// (min, max) from Tolvane's own getter, or nullopt when `conf` answers with another one.
inline std::optional<std::array<py::object, 2>> own_limits(const MotorConfigApi& api, py::handle conf,
                                                           motor::Quantity quantity, py::handle motor_id,
                                                           py::handle component_type, py::handle side,
                                                           py::handle motor_model) {
    PyObject* low = nullptr;
    PyObject* high = nullptr;
    const int done = api.own_limits(conf.ptr(), quantity, motor_id.ptr(), component_type.ptr(), side.ptr(),
                                    motor_model.ptr(), &low, &high);
    if (done < 0) throw py::error_already_set();
    if (done == 0) return std::nullopt;
    return std::array<py::object, 2>{py::reinterpret_steal<py::object>(low), py::reinterpret_steal<py::object>(high)};
}

}  // namespace nimbrel::interop
