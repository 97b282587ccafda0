// Commissioning of UM drives: bus scan, verification and node-id change, all
// through the module's SDO functions.
#include "drathix.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "nimbrel/canopen/sdo.hpp"

namespace io = nimbrel::interop;
namespace co = nimbrel::canopen;
namespace um = nimbrel::canopen::um;

namespace nimbrel::drathix {

namespace {

// Node ids that the quick scan tries first, then the rest of the range.
constexpr std::int64_t kQuickFirst = 1, kQuickLast = 4, kFullLast = 127;

py::object probe(const py::module_& m, py::handle can_interface, py::handle node_id, py::handle timeout) {
    return sdo_read(m, can_interface, node_id, um::kPositionActual, timeout);
}

py::list scan(const py::module_& m, py::handle can_interface, py::handle id_start, py::handle id_end,
              py::handle timeout, py::handle quick_scan) {
    py::list found;
    auto probe_range = [&](std::int64_t first, std::int64_t last, bool report) {
        for (std::int64_t id = first; id <= last; ++id) {
            const py::int_ node_id(id);
            if (probe(m, can_interface, node_id, timeout).is_none()) continue;
            found.append(node_id);
            if (report) io::print_line(io::format("  发现电机 ID {}", node_id));
        }
    };
    if (io::truthy(quick_scan) && id_start.equal(py::int_(kQuickFirst)) && id_end.equal(py::int_(kFullLast))) {
        io::print_line(py::str("快速扫描常用 ID 1-4..."));
        probe_range(kQuickFirst, kQuickLast, false);
        if (!found.empty()) return found;
        io::print_line(py::str("未找到电机，扫描剩余 ID 5-127..."));
        probe_range(kQuickLast + 1, kFullLast, true);
        return found;
    }
    // Both bounds are node ids: a probe of any other id lands on another device's identifiers.
    const auto first = check_node_id(id_start).cast<std::int64_t>();
    const auto last = check_node_id(id_end).cast<std::int64_t>();
    probe_range(first, last, false);
    return found;
}

py::object verify(const py::module_& m, py::handle can_interface, py::handle node_id, py::handle timeout) {
    py::object position = probe(m, can_interface, node_id, timeout);
    if (position.is_none()) return py::none();
    py::dict info;
    info["node_id"] = node_id;
    info["position"] = signed_value(m, position, 32);
    info["online"] = true;
    const std::pair<const char*, um::Object> extras[] = {
        {"stored_node_id", um::kCanNodeId},
        {"control_mode", um::kControlMode},
        {"alarm_code", um::kAlarmCode},
    };
    for (const auto& [key, object] : extras) {
        py::object value = sdo_read(m, can_interface, node_id, object, timeout);
        if (!value.is_none()) info[key] = value;
    }
    return info;
}

bool set_id(const py::module_& m, py::handle can_interface, py::handle current_id, py::handle new_id,
            py::handle timeout) {
    const py::int_ low(co::kMinNodeId), high(co::kMaxNodeId);
    auto h = [](py::handle x) { return py::reinterpret_borrow<py::object>(x); };
    if (!(low <= h(current_id) && h(current_id) <= high && low <= h(new_id) && h(new_id) <= high)) {
        io::raise_text(PyExc_ValueError, kNodeIdRangeText);
    }
    constexpr const char* kSameIdText = "新 ID 与当前 ID 相同";
    if (h(current_id).equal(h(new_id))) io::raise_text(PyExc_ValueError, kSameIdText);
    // The integer values themselves, as every node id is tested: the comparisons
    // above are the host's and pass no integer (2.5) or an int whose own
    // comparisons agree to anything, both of which must not reach Pn5.006.
    // From here on only these integers are used: an int's own `>>` or `+`
    // would otherwise put another id into the parameter or address another node.
    const py::int_ current = check_node_id(current_id);
    const py::int_ next = check_node_id(new_id);
    if (current.equal(next)) io::raise_text(PyExc_ValueError, kSameIdText);
    if (probe(m, can_interface, current, timeout).is_none()) return false;

    // All of it addresses the current id: the drive takes the new one at the restart.
    return write_protected_parameter_and_restart(m, can_interface, current, um::kCanNodeId, next, timeout);
}

}  // namespace

void register_scan(py::module_& m) {
    io::def_function(
        m, "scan_um_motors",
        [m](py::object can_interface, py::object id_start, py::object id_end, py::object timeout,
            py::object quick_scan) { return scan(m, can_interface, id_start, id_end, timeout, quick_scan); },
        "Node ids that answer a position read, in probing order.", py::arg("can_interface"), py::arg("id_start") = 1,
        py::arg("id_end") = 127, py::arg("timeout") = 0.18, py::arg("quick_scan") = true);
    io::def_function(
        m, "verify_um_motor",
        [m](py::object can_interface, py::object node_id, py::object timeout) {
            return verify(m, can_interface, node_id, timeout);
        },
        "The drive's position, stored node id, control mode and alarm code, or None when it does not answer.",
        py::arg("can_interface"), py::arg("node_id"), py::arg("timeout") = 0.2);
    io::def_function(
        m, "set_um_motor_id",
        [m](py::object can_interface, py::object current_id, py::object new_id, py::object timeout) {
            return set_id(m, can_interface, current_id, new_id, timeout);
        },
        "Write a new node id into the drive and restart it.", py::arg("can_interface"), py::arg("current_id"),
        py::arg("new_id"), py::arg("timeout") = 0.2);
}

}  // namespace nimbrel::drathix
