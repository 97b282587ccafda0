// Status reads, TPDO1 and commissioning of the UM drives: registration, and
// the module-attribute calls they share.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace drathix {

namespace py = pybind11;

void register_status(py::module_& m);
void register_tpdo(py::module_& m);
void register_scan(py::module_& m);

struct ObjectRef {
    std::uint16_t index;
    std::uint8_t subindex;
};

// The drive objects these operations read and write.
namespace objects {
inline constexpr ObjectRef kPositionActual{0x6063, 0};
inline constexpr ObjectRef kVelocitySensor{0x6069, 0};
inline constexpr ObjectRef kCurrentActual{0x6078, 0};
inline constexpr ObjectRef kMotorTemp{0x501B, 0};
inline constexpr ObjectRef kDriverTemp{0x501D, 0};
inline constexpr ObjectRef kAlarmCode{0x5012, 0};
inline constexpr ObjectRef kStatusWord{0x6041, 0};
inline constexpr ObjectRef kModeDisplay{0x6061, 0};
inline constexpr ObjectRef kCanNodeId{0x4506, 0};
inline constexpr ObjectRef kControlMode{0x2102, 0};
inline constexpr ObjectRef kWriteProtect{0x450A, 0};
inline constexpr ObjectRef kReboot{0x4603, 0};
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
