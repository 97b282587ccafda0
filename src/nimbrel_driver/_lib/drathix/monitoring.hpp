// Status reads, TPDO1 and commissioning of the UM drives: their registration
// and the objects they read and write.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "drathix.hpp"
#include "nimbrel/canopen/um_drive.hpp"

namespace nimbrel::drathix {

namespace py = pybind11;

void register_status(py::module_& m);  // status record, position, velocity, temperatures
void register_tpdo(py::module_& m);    // TPDO1 configuration, reception, decoding
void register_scan(py::module_& m);    // bus scan, verification, node-id change

// An object of the drive's dictionary by its constant's name.
consteval canopen::um::Object um_object(std::string_view name) {
    for (const auto& object : canopen::um::kObjects) {
        if (name == object.name) return object;
    }
    throw "no such object";  // not a constant expression: fails the build
}

namespace objects {
inline constexpr canopen::um::Object kPositionActual = um_object("OD_POSITION_ACTUAL");
inline constexpr canopen::um::Object kVelocitySensor = um_object("OD_VELOCITY_SENSOR");
inline constexpr canopen::um::Object kCurrentActual = um_object("OD_CURRENT_ACTUAL");
inline constexpr canopen::um::Object kMotorTemp = um_object("OD_DN_MOTOR_TEMP");
inline constexpr canopen::um::Object kDriverTemp = um_object("OD_DN_DRIVER_TEMP");
inline constexpr canopen::um::Object kAlarmCode = um_object("OD_DN_ALARM_CODE");
inline constexpr canopen::um::Object kStatusWord = um_object("OD_STATUS_WORD");
inline constexpr canopen::um::Object kModeDisplay = um_object("OD_MODE_DISPLAY");
inline constexpr canopen::um::Object kCanNodeId = um_object("OD_PN_CAN_NODE_ID");
}  // namespace objects

// The signed reading of a raw value, through the module's _decode_signed as
// the host has bound it.
inline py::object signed_value(const py::module_& m, py::handle raw, int bits) {
    return m.attr("_decode_signed")(raw, bits);
}

}  // namespace nimbrel::drathix
