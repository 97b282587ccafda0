// Status reads, TPDO1 and commissioning of the UM drives: registration, and
// the module-attribute calls they share.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string_view>

#include "nimbrel/canopen/um_drive.hpp"

namespace drathix {

namespace py = pybind11;

void register_status(py::module_& m);
void register_tpdo(py::module_& m);
void register_scan(py::module_& m);

struct ObjectRef {
    std::uint16_t index;
    std::uint8_t subindex;
};

// An object of the drive's dictionary by its constant's name.
consteval ObjectRef um_object(std::string_view name) {
    for (const auto& object : nimbrel::canopen::um::kObjects) {
        if (name == object.name) return {object.index, object.subindex};
    }
    throw "no such object";  // not a constant expression: fails the build
}

// The drive objects these operations read and write.
namespace objects {
inline constexpr ObjectRef kPositionActual = um_object("OD_POSITION_ACTUAL");
inline constexpr ObjectRef kVelocitySensor = um_object("OD_VELOCITY_SENSOR");
inline constexpr ObjectRef kCurrentActual = um_object("OD_CURRENT_ACTUAL");
inline constexpr ObjectRef kMotorTemp = um_object("OD_DN_MOTOR_TEMP");
inline constexpr ObjectRef kDriverTemp = um_object("OD_DN_DRIVER_TEMP");
inline constexpr ObjectRef kAlarmCode = um_object("OD_DN_ALARM_CODE");
inline constexpr ObjectRef kStatusWord = um_object("OD_STATUS_WORD");
inline constexpr ObjectRef kModeDisplay = um_object("OD_MODE_DISPLAY");
inline constexpr ObjectRef kCanNodeId = um_object("OD_PN_CAN_NODE_ID");
inline constexpr ObjectRef kControlMode = um_object("OD_FN_CONTROL_MODE");
inline constexpr ObjectRef kWriteProtect = um_object("OD_PN_WRITE_PROTECT");
inline constexpr ObjectRef kReboot = um_object("OD_PN_REBOOT");
}  // namespace objects

// One SDO upload through the module's sdo_read_um, as the host has bound it.
inline py::object read_object(const py::module_& m, py::handle can_interface, py::handle node_id, ObjectRef object,
                              py::handle timeout) {
    return m.attr("sdo_read_um")(can_interface, node_id, object.index, object.subindex, py::arg("timeout") = timeout);
}

// One SDO download through the module's sdo_write_um; true when confirmed.
inline py::object write_object(const py::module_& m, py::handle can_interface, py::handle node_id, ObjectRef object,
                               py::handle value, int size, py::handle timeout) {
    return m.attr("sdo_write_um")(can_interface, node_id, object.index, object.subindex, value, size,
                                  py::arg("timeout") = timeout);
}

// The signed reading of a raw value, through the module's _decode_signed.
inline py::object signed_value(const py::module_& m, py::handle raw, int bits) {
    return m.attr("_decode_signed")(raw, bits);
}

}  // namespace drathix
