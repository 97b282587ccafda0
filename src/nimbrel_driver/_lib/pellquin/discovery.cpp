// Interface discovery and the real/virtual and up/down tests, from `ip`.
#include "common.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "nimbrel/canif/listing.hpp"
#include "nimbrel/canif/numbers.hpp"

namespace nimbrel::pellquin {

namespace io = nimbrel::interop;
namespace canif = nimbrel::canif;

namespace {

const std::vector<std::string> kLinkShow{"ip", "link", "show"};
constexpr const char* kSysClassNet = "/sys/class/net";

// `ip link show` run to a zero exit status, its output as UTF-8.
std::string link_listing() {
    const Finished finished = run(kLinkShow);
    if (finished.exit_status != 0) raise_exit_status(kLinkShow, finished);
    return utf8_of(finished.standard_output).value();
}

// The entries of /sys/class/net whose names begin with "can", through the
// module's `os` as it is bound at this call.
std::vector<std::string> sysfs_can_entries(const py::module_& m) {
    std::vector<std::string> names;
    py::object os = m.attr("os");
    if (!io::truthy(os.attr("path").attr("exists")(kSysClassNet))) return names;
    for (py::handle entry : os.attr("listdir")(kSysClassNet)) {
        if (!io::truthy(entry.attr("startswith")("can"))) continue;
        auto name = utf8_of(entry);
        if (!name) io::raise_text(PyExc_ValueError, "interface name is not valid text");
        names.push_back(std::move(*name));
    }
    return names;
}

py::list sorted_list(std::vector<std::string> names) {
    if (auto unnumbered = canif::first_unnumbered(names)) {
        io::raise(py::handle(PyExc_ValueError),
                  io::format("invalid literal for int() with base 10: {!r}",
                             py::str(*unnumbered).attr("replace")("can", "")));
    }
    canif::sort_by_interface_number(names);
    py::list list;
    for (const auto& name : names) list.append(py::str(name));
    return list;
}

// Runs a discovery; its failures become one ERROR line and an empty list.
template <class Discover>
py::list discovered(const py::module_& m, py::handle log, Discover discover) {
    py::object message;
    try {
        return discover();
    } catch (py::error_already_set& e) {
        if (e.matches(py::module_::import("subprocess").attr("CalledProcessError"))) {
            message = io::format("⚠ Failed to detect CAN interfaces: {}", e.value());
        } else if (e.matches(PyExc_Exception)) {
            message = io::format("⚠ Error while detecting CAN interfaces: {}", e.value());
        } else {
            throw;  // KeyboardInterrupt and SystemExit are the host's
        }
    } catch (const std::exception& e) {
        message = io::format("⚠ Error while detecting CAN interfaces: {}", e.what());
    }
    log_line(m, message, "ERROR", log);
    return py::list();
}

py::list get_all_can_interfaces(const py::module_& m, py::handle log) {
    return discovered(m, log, [&] {
        auto names = canif::listed_interfaces(link_listing());
        // Only a listing without any CAN interface falls back to sysfs.
        if (names.empty()) names = sysfs_can_entries(m);
        return sorted_list(std::move(names));
    });
}

py::list get_available_can_interfaces(const py::module_& m, py::handle log) {
    return discovered(m, log, [&] { return sorted_list(canif::interfaces_up(link_listing())); });
}

// A name that `ip` would read as an option ("--help", "-batch" with a file)
// is not handed to `ip`: like any interface that cannot be examined, it
// counts as real.
bool check_can_interface_type(py::handle interface) {
    return answer_or(true, [&] {
        const std::string name = argument_word(interface);
        if (canif::reads_as_option(name)) return true;
        const Finished finished = run({"ip", "-details", "link", "show", name});
        return !canif::is_virtual_interface(utf8_of(finished.standard_output).value());
    });
}

bool verify_can_interface(py::handle interface) {
    const std::string name = argument_word(interface);
    if (canif::reads_as_option(name)) return false;
    const Finished finished = run({"ip", "link", "show", name});
    if (finished.exit_status != 0) return false;
    return canif::reports_up(utf8_of(finished.standard_output).value());
}

}  // namespace

void register_discovery(py::module_& m) {
    io::def_function(
        m, "get_all_can_interfaces", [m](py::object log) { return get_all_can_interfaces(m, log); },
        "Names of all CAN interfaces, up or down, in ascending order of their number; an empty list when "
        "detection fails.",
        py::arg("log") = py::none());
    io::def_function(
        m, "get_available_can_interfaces", [m](py::object log) { return get_available_can_interfaces(m, log); },
        "Names of the CAN interfaces that are up, in ascending order of their number; an empty list when "
        "detection fails.",
        py::arg("log") = py::none());
    io::def_function(
        m, "check_can_interface_type", [](py::object interface, py::object) { return check_can_interface_type(interface); },
        "True for a real CAN interface, False for a virtual (vcan) one; a name that cannot be examined "
        "counts as real (True): one that does not exist, one beginning with '-' (for which ip is not run), "
        "or any name when ip cannot be run.", py::arg("interface"),
        py::arg("log") = py::none());
    io::def_function(
        m, "verify_can_interface", [](py::object interface, py::object) { return verify_can_interface(interface); },
        "True when the interface is up; False when it is down or does not exist (as is a name beginning "
        "with '-', for which ip is not run).", py::arg("interface"),
        py::arg("log") = py::none());
}

}  // namespace nimbrel::pellquin
