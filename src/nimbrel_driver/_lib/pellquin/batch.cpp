// Enabling every real CAN interface, or disabling every active one, in one call.
#include "common.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"

namespace nimbrel::pellquin {

namespace io = nimbrel::interop;
using namespace pybind11::literals;

namespace {

constexpr const char* kBanner = "============================================================";

void info(const py::module_& m, const std::string& text, py::handle log) { log_line(m, py::str(text), "INFO", log); }

// The discovered names that are real interfaces, in their order.
py::list real_interfaces(const py::module_& m, py::handle names, py::handle log) {
    py::list real;
    for (py::handle name : names) {
        if (io::truthy(m.attr("check_can_interface_type")(name, "log"_a = log))) real.append(name);
    }
    return real;
}

// Banner, summary at the level that says whether all, some or none succeeded, banner.
void summary(const py::module_& m, const char* what, const py::dict& results, py::handle log) {
    info(m, std::string("\n") + kBanner, log);
    std::size_t success_count = 0;
    for (auto item : results) success_count += io::truthy(item.second) ? 1 : 0;
    const std::size_t total = results.size();
    const char* level = success_count == total ? "SUCCESS" : success_count > 0 ? "WARNING" : "ERROR";
    log_line(m, io::format("{} result: {}/{} succeeded", what, success_count, total), level, log);
    info(m, kBanner, log);
}

// The texts that tell one batch from the other.
struct BatchTexts {
    const char* title;
    const char* nothing_found;
    const char* hint;  // after nothing_found, or nullptr
    const char* detected;
    const char* result;
};

// Banner; discovery; the real interfaces among those found; each handled in
// turn, a failure recorded and the next one handled; the summary.
template <class Discover, class Handle>
py::dict run_batch(const py::module_& m, const BatchTexts& texts, py::handle verbose, py::handle log,
                   Discover discover, Handle handle) {
    if (io::truthy(verbose)) {
        info(m, kBanner, log);
        info(m, texts.title, log);
        info(m, kBanner, log);
    }
    const py::object found = discover();
    if (!io::truthy(found)) {
        if (io::truthy(verbose)) {
            log_line(m, py::str(texts.nothing_found), "WARNING", log);
            if (texts.hint != nullptr) info(m, texts.hint, log);
        }
        return py::dict();
    }
    const py::list real = real_interfaces(m, found, log);
    if (real.empty()) {
        if (io::truthy(verbose)) {
            log_line(m, py::str("✗ No real CAN interfaces found (only virtual interfaces)"), "WARNING", log);
        }
        return py::dict();
    }
    if (io::truthy(verbose)) {
        log_line(m, io::format(texts.detected, real.size(), py::str(", ").attr("join")(real)), "INFO", log);
        info(m, "", log);
    }
    py::dict results;
    for (py::handle name : real) {
        if (privileged_interface_name(name)) {
            results[name] = handle(name);
            continue;
        }
        // Discovery reads any name int() can number ("can1_0" from sysfs); no
        // root command takes one that is not "can<N>", and the others still run.
        if (io::truthy(verbose)) log_line(m, io::format("✗ Skipped {}", refused_interface_text(name)), "ERROR", log);
        results[name] = py::bool_(false);
    }
    if (io::truthy(verbose)) summary(m, texts.result, results, log);
    return results;
}

py::dict enable_all_can_interfaces(const py::module_& m, py::handle bitrate, py::handle loopback, py::handle driver,
                                   py::handle verbose, py::handle log, py::handle password) {
    static constexpr BatchTexts texts{"      Enabling CAN Interfaces in Batch", "✗ No CAN interfaces detected",
                                      nullptr, "Detected {} real CAN interface(s): {}", "Enable"};
    // A password sudo cannot take fails every interface alike: refused before anything runs.
    check_sudo_password(password);
    return run_batch(
        m, texts, verbose, log, [&] { return m.attr("get_all_can_interfaces")("log"_a = log); },
        [&](py::handle name) {
            return m.attr("enable_can_interface")(name, "bitrate"_a = bitrate, "loopback"_a = loopback,
                                                  "driver"_a = driver, "verbose"_a = verbose, "log"_a = log,
                                                  "password"_a = password);
        });
}

py::dict disable_all_can_interfaces(const py::module_& m, py::handle verbose, py::handle log, py::handle password) {
    static constexpr BatchTexts texts{"      Disabling CAN Interfaces in Batch", "✗ No active CAN interfaces detected",
                                      "Hint: All CAN interfaces may already be in DOWN state",
                                      "Detected {} active real CAN interface(s): {}", "Disable"};
    check_sudo_password(password);
    return run_batch(
        m, texts, verbose, log, [&] { return m.attr("get_available_can_interfaces")("log"_a = log); },
        [&](py::handle name) {
            return m.attr("disable_can_interface")(name, "verbose"_a = verbose, "log"_a = log,
                                                   "password"_a = password);
        });
}

}  // namespace

void register_batch(py::module_& m) {
    io::def_function(
        m, "enable_all_can_interfaces",
        [m](py::object bitrate, py::object loopback, py::object driver, py::object verbose, py::object log,
            py::object password) {
            return enable_all_can_interfaces(m, bitrate, loopback, driver, verbose, log, password);
        },
        "Bring up every real CAN interface with one bitrate and loopback mode; a mapping from interface name "
        "to success. Guarded by require_can_driver: False when the driver cannot be loaded.",
        py::arg("bitrate") = 1000000, py::arg("loopback") = false, py::arg("driver") = m.attr("CAN_DRIVER_DRELK"),
        py::arg("verbose") = true, py::arg("log") = py::none(), py::arg("password") = py::none());
    // The host sees the guarded operation under this name.
    m.attr("enable_all_can_interfaces") = m.attr("require_can_driver")(m.attr("enable_all_can_interfaces"));

    io::def_function(
        m, "disable_all_can_interfaces",
        [m](py::object verbose, py::object log, py::object password) {
            return disable_all_can_interfaces(m, verbose, log, password);
        },
        "Take down every real CAN interface that is up; a mapping from interface name to success.",
        py::arg("verbose") = true, py::arg("log") = py::none(), py::arg("password") = py::none());
}

}  // namespace nimbrel::pellquin
