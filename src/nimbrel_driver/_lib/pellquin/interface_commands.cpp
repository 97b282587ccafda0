// Bringing one CAN interface up with a bitrate, or down, through sudo.
#include "common.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "nimbrel/canif/numbers.hpp"

namespace nimbrel::pellquin {

namespace io = nimbrel::interop;
namespace canif = nimbrel::canif;

// Only a CAN interface may be handed to a root command: "eth0" would take the
// machine's network down.
std::optional<std::string> privileged_interface_name(py::handle interface) {
    // py::str takes the text form of any object, so a non-str such as 0 becomes "0" and fails the
    // name test; a str with no UTF-8 form gives nullopt from utf8_of and is refused too.
    auto name = utf8_of(py::str(interface));
    if (!name || !canif::is_can_interface_name(*name)) return std::nullopt;
    return name;
}

// {!r} shows the caller's own object, so 'eth0' appears quoted and an int appears bare.
py::str refused_interface_text(py::handle interface) {
    return io::format("invalid CAN interface {!r}: expected 'can' followed by decimal digits", interface);
}

namespace {

// Single-interface commands raise ValueError here, while run_batch calls privileged_interface_name
// directly and records False so that the other interfaces still run.
std::string checked_interface(py::handle interface) {
    auto name = privileged_interface_name(interface);
    if (!name) io::raise(py::handle(PyExc_ValueError), refused_interface_text(interface));
    return std::move(*name);
}

// A positive int (bool is not a bitrate) or a text of decimal digits naming one.
std::string checked_bitrate(py::handle bitrate) {
    std::optional<std::string> text;
    // bool is a subclass of int, so without the PyBool_Check True would pass as bitrate "1".
    if (PyLong_Check(bitrate.ptr()) && !PyBool_Check(bitrate.ptr())) {
        const py::int_ value = py::reinterpret_borrow<py::object>(bitrate);
        // Zero and negative ints leave text empty and reach the ValueError below; 500000 becomes
        // the word "500000".
        if (value > py::int_(0)) text = py::str(value).cast<std::string>();
    } else if (const auto digits = utf8_of(bitrate)) {
        // A str goes through canif::positive_decimal_text, and its result is the word handed to
        // ip. Any other type, such as a float or bytes, leaves text empty.
        text = canif::positive_decimal_text(*digits);
    }
    if (!text) {
        io::raise(py::handle(PyExc_ValueError),
                  io::format("invalid CAN bitrate {!r}: expected a positive whole number of bit/s", bitrate));
    }
    return *text;
}

// This is for the log line only: words are joined by single spaces without quoting, e.g. "ip link
// set down can0", while run_privileged still gets them as separate words.
std::string display_form(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

void banner(const py::module_& m, const char* title, const std::string& interface, py::handle log) {
    log_line(m, py::str(std::string("\n") + kRule), "INFO", log);
    log_line(m, io::format("{}: {}", title, interface), "INFO", log);
    log_line(m, py::str(kRule), "INFO", log);
}

bool enable_can_interface(const py::module_& m, py::handle interface, py::handle bitrate, py::handle loopback,
                          py::handle verbose, py::handle log, py::handle password) {
    // Interface, bitrate and password are all checked before the banner, so a bad argument raises
    // ValueError with nothing logged and no command run.
    const std::string name = checked_interface(interface);
    const std::string rate = checked_bitrate(bitrate);
    const auto sudo_input = sudo_standard_input(password);
    if (io::truthy(verbose)) banner(m, "Configuring", name, log);
    // Any truthy loopback value gives "on", not only True.
    const char* loopback_word = io::truthy(loopback) ? "on" : "off";
    // The three steps run in this fixed order (down, configure, up), and each is a separate sudo
    // run given the same sudo_input.
    const std::vector<std::vector<std::string>> commands{
        {"ip", "link", "set", "down", name},
        {"ip", "link", "set", name, "type", "can", "bitrate", rate, "loopback", loopback_word},
        {"ip", "link", "set", "up", name},
    };
    for (const auto& words : commands) {
        if (io::truthy(verbose)) log_line(m, py::str("  Executing: sudo " + display_form(words)), "INFO", log);
        const auto outcome = run_privileged(words, sudo_input);
        if (!outcome.succeeded) {
            // What already ran stays: the interface is left down.
            if (io::truthy(verbose)) {
                log_line(m, io::format("  ✗ Failed: {}", outcome.failure_text), "ERROR", log);
            }
            // A failure returns False rather than raising, so enable_all_can_interfaces records it
            // and moves on to the next interface.
            return false;
        }
        if (io::truthy(verbose)) log_line(m, py::str("  ✓ Success"), "SUCCESS", log);
    }
    if (io::truthy(verbose)) log_line(m, py::str("  Waiting for " + name + " to be fully ready..."), "INFO", log);
    if (io::truthy(verbose)) log_line(m, py::str("✓ " + name + " enabled successfully!"), "SUCCESS", log);
    return true;
}

bool disable_can_interface(const py::module_& m, py::handle interface, py::handle verbose, py::handle log,
                           py::handle password) {
    const std::string name = checked_interface(interface);
    const auto sudo_input = sudo_standard_input(password);
    if (io::truthy(verbose)) banner(m, "Disabling", name, log);
    // On failure, failure_text is sudo's stripped standard error, or the description of the
    // OSError when sudo itself could not start.
    const auto outcome = run_privileged({"ip", "link", "set", "down", name}, sudo_input);
    if (outcome.succeeded) {
        if (io::truthy(verbose)) log_line(m, py::str("✓ " + name + " disabled successfully"), "SUCCESS", log);
        return true;
    }
    if (io::truthy(verbose)) {
        log_line(m, io::format("✗ Failed to disable {}: {}", name, outcome.failure_text), "ERROR",
                 log);
    }
    return false;
}

}  // namespace

void register_interface_commands(py::module_& m) {
    // driver is accepted and ignored because enable_all_can_interfaces forwards driver= to this
    // function; removing the parameter would make those calls fail with TypeError.
    io::def_function(
        m, "enable_can_interface",
        [m](py::object interface, py::object bitrate, py::object loopback, py::object /*driver*/,
            py::object verbose, py::object log, py::object password) {
            return enable_can_interface(m, interface, bitrate, loopback, verbose, log, password);
        },
        "Take the CAN interface down, set its bitrate and loopback mode and bring it up again, through sudo. "
        "True when all three commands succeeded. The interface must be 'can' followed by digits, the "
        "bitrate a positive whole number and a password free of line feed, carriage return and NUL "
        "(ValueError otherwise, before any command runs). `driver` is not used.",
        py::arg("interface"), py::arg("bitrate") = 1000000, py::arg("loopback") = false,
        py::arg("driver") = m.attr("CAN_DRIVER_DRELK"), py::arg("verbose") = true, py::arg("log") = py::none(),
        py::arg("password") = py::none());
    // This signature has no bitrate or driver parameter, which matches disable_all_can_interfaces,
    // since it forwards only verbose, log and password.
    io::def_function(
        m, "disable_can_interface",
        [m](py::object interface, py::object verbose, py::object log, py::object password) {
            return disable_can_interface(m, interface, verbose, log, password);
        },
        "Take the CAN interface down through sudo. True on success. The interface must be 'can' followed by "
        "digits and a password free of line feed, carriage return and NUL (ValueError otherwise, before any "
        "command runs).",
        py::arg("interface"), py::arg("verbose") = true, py::arg("log") = py::none(),
        py::arg("password") = py::none());
}

}  // namespace nimbrel::pellquin
