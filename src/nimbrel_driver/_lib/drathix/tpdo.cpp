// TPDO1 of a UM drive: configuration by nine SDO downloads, reception on a
// raw CAN socket of its own, decoding into a sample.
#include <climits>
#include <span>

#include "drathix.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "nimbrel/canopen/frame.hpp"
#include "nimbrel/canopen/pdo.hpp"
#include "nimbrel/canopen/tpdo.hpp"

namespace io = nimbrel::interop;
namespace canopen = nimbrel::canopen;

namespace nimbrel::drathix {

namespace {

// int(value), saturated to 64 bits: the period is clamped to 5..1000 anyway.
std::int64_t saturated_int(py::handle value) {
    const py::object integer = io::checked(PyNumber_Long(value.ptr()));
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return result;
}

py::object configure_tpdo(const py::module_& m, py::handle can_interface, py::handle node_id, py::handle period_ms) {
    const std::int64_t requested = saturated_int(period_ms);
    // One integer for the identifiers written into the drive and for the
    // drive the writes address.
    const std::int64_t node = io::int64_of(node_id);
    const py::int_ addressed(node);
    const auto writes = canopen::tpdo1_configuration(node, requested);
    py::object result;
    for (std::size_t step = 0; step < writes.size(); ++step) {
        const auto& w = writes[step];
        // The SDO functions' default timeout.
        result = m.attr("sdo_write_um")(can_interface, addressed, w.index, w.subindex, py::int_(w.value), w.size);
        if (step + 1 < writes.size() && !io::truthy(result)) return py::bool_(false);
    }
    return result;
}

std::span<const std::uint8_t> bytes_view(const py::bytes& data) {
    return {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(data.ptr())),
            static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr()))};
}

py::object receive_sample(py::handle sock, py::handle node_id, py::handle timeout) {
    // The host's sum: the node id is used as given.
    const py::object cob_id = io::checked(PyNumber_Add(py::int_(canopen::kTpdo1Base).ptr(), node_id.ptr()));
    sock.attr("settimeout")(timeout);
    const double deadline = receive_deadline(timeout);
    while (io::wall_time() < deadline) {
        const Receipt receipt = receive_frame(sock);
        if (receipt.timed_out) return py::none();
        const auto& frame = receipt.frame;
        // Remote requests, error frames and PDOs of another length are not
        // samples: the wait goes on until the deadline.
        if (!frame || !py::int_(frame->can_id).equal(cob_id) || !canopen::is_tpdo1_payload(*frame)) continue;
        return py::bytes(reinterpret_cast<const char*>(frame->data.data()), frame->data.size());
    }
    return py::none();
}

py::object read_pdo(const py::module_& m, py::handle can_interface, py::handle node_id, py::handle timeout) {
    py::object sock = open_raw_can_socket(m);
    bind_raw_can_socket(sock, can_interface);
    return closing(sock, [&] { return receive_sample(sock, node_id, timeout); });
}

[[noreturn]] void raise_short_pdo() { io::raise_text(PyExc_ValueError, "PDO 数据长度不足 8 字节"); }

py::dict parse_pdo(py::handle pdo_data, py::handle direction, py::handle position_resolution) {
    if (py::len(pdo_data) < canopen::kTpdo1Length) raise_short_pdo();
    const py::object first = py::reinterpret_borrow<py::object>(pdo_data)[py::slice(0, canopen::kTpdo1Length, 1)];
    const py::bytes head = io::checked(PyBytes_FromObject(first.ptr()));
    const auto view = bytes_view(head);
    if (view.size() < canopen::kTpdo1Length) raise_short_pdo();  // a sequence whose slice came up short
    const auto raw = canopen::decode_tpdo1(view.first<canopen::kTpdo1Length>());
    // The velocity is multiplied by the direction, then the position divided by
    // the resolution: the host's operators refuse what is no number, and a
    // resolution of 0, with their own texts.
    const py::float_ unit(1.0);
    io::checked(PyNumber_Multiply(unit.ptr(), direction.ptr()));
    const double scale = io::real_number(direction);
    io::checked(PyNumber_TrueDivide(unit.ptr(), position_resolution.ptr()));
    const double resolution = io::real_number(position_resolution);
    const auto sample = canopen::tpdo1_sample(raw, scale, resolution);
    py::dict result;
    result["velocity_rpm"] = sample.velocity_rpm;
    result["velocity_rads"] = sample.velocity_rads;
    result["position_raw"] = raw.position_raw;
    result["position_rad"] = sample.position_rad;
    return result;
}

}  // namespace

void register_tpdo(py::module_& m) {
    io::def_function(
        m, "configure_um_motor_tpdo",
        [m](py::object can_interface, py::object node_id, py::object period_ms) {
            return configure_tpdo(m, can_interface, node_id, period_ms);
        },
        "Map velocity and position into TPDO1, sent every period_ms (5-1000 ms).", py::arg("can_interface"), py::arg("node_id"),
        py::arg("period_ms") = 20);
    io::def_function(
        m, "read_um_motor_pdo",
        [m](py::object can_interface, py::object node_id, py::object timeout) {
            return read_pdo(m, can_interface, node_id, timeout);
        },
        "The 8 data bytes of the drive's next TPDO1, or None.", py::arg("can_interface"), py::arg("node_id"), py::arg("timeout") = 0.1);
    io::def_function(
        m, "parse_um_motor_pdo",
        [](py::object pdo_data, py::object direction, py::object position_resolution) {
            return parse_pdo(pdo_data, direction, position_resolution);
        },
        "Decode TPDO1 data into velocity (rpm, rad/s) and position (counts, rad).", py::arg("pdo_data"), py::arg("direction") = 1,
        py::arg("position_resolution") = canopen::kDefaultPositionResolution);
}

}  // namespace nimbrel::drathix
