// The CAN adapter's kernel driver: the loaded test, loading with modprobe
// and the guard that loads it before an operation that needs interfaces.
#include "common.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "nimbrel/canif/listing.hpp"

namespace nimbrel::pellquin {

namespace io = nimbrel::interop;
namespace canif = nimbrel::canif;
using namespace pybind11::literals;

namespace {

constexpr int kPolls = 6;
constexpr double kPollPause = 0.5;

bool is_driver_loaded(py::handle driver) {
    // lsmod missing, failing or unreadable: not loaded, so the guard loads it.
    return answer_or(false, [&] {
        const Finished finished = run({"lsmod"});
        if (finished.exit_status != 0) return false;
        const auto name = utf8_of(driver);
        return name && canif::lists_module(utf8_of(finished.standard_output).value(), *name);
    });
}

// The entry of `supported` that equals `driver`, compared as `in` compares;
// a null object when none does.
py::object supported_entry(py::handle supported, py::handle driver) {
    for (py::handle entry : supported) {
        if (io::compare(entry, driver, Py_EQ)) return py::reinterpret_borrow<py::object>(entry);
    }
    return py::object();
}

bool load_can_driver(const py::module_& m, py::handle requested, py::handle verbose, py::handle log,
                     py::handle password) {
    const auto sudo_input = sudo_standard_input(password);
    py::object supported = m.attr("SUPPORTED_CAN_DRIVERS");
    // From here on the supported entry stands for the caller's object: an
    // object that only claims to equal it never reaches modprobe.
    const py::object driver = supported_entry(supported, requested);
    if (!driver) {
        log_line(m, io::format("✗ Unsupported driver: '{}'. Supported: {}", requested, supported), "ERROR", log);
        return false;
    }
    if (io::truthy(verbose)) {
        log_line(m, py::str(kRule), "INFO", log);
        log_line(m, io::format("Loading CAN driver: {}", driver), "INFO", log);
        log_line(m, py::str(kRule), "INFO", log);
    }
    const auto outcome = run_privileged({"modprobe", argument_word(driver)}, sudo_input);
    if (!outcome.succeeded) {
        log_line(m, io::format("✗ modprobe {} failed: {}", driver, outcome.failure_text), "ERROR",
                 log);
        return false;
    }
    if (io::truthy(verbose)) {
        log_line(m, io::format("✓ modprobe {} executed, waiting for interfaces...", driver), "INFO", log);
    }
    for (int poll = 0; poll < kPolls; ++poll) {
        // The listing's own detection errors go to standard output, not to `log`.
        py::object interfaces = m.attr("get_all_can_interfaces")("log"_a = py::none());
        if (io::truthy(interfaces)) {
            if (io::truthy(verbose)) {
                log_line(m, io::format("✓ Driver loaded, detected: {}", py::str(", ").attr("join")(interfaces)),
                         "SUCCESS", log);
            }
            return true;
        }
        io::sleep(kPollPause);
    }
    log_line(m, py::str("✗ Driver loaded but no CAN interfaces detected after 3s"), "WARNING", log);
    return false;
}

struct GuardArguments {
    py::object driver, verbose, log, password;
};

// The guard reads what the call gives: the call bound to the operation's
// signature, so a driver or password given by position is seen as well. What
// the call leaves out takes the guard's own defaults, not the operation's:
// the driver named by CAN_DRIVER_DRELK as it is now (a host may rebind it),
// no password. A call that does not bind fails here with the operation's own
// TypeError, before any command runs.
GuardArguments guard_arguments(const py::module_& m, py::handle func, const py::args& args,
                               const py::kwargs& kwargs) {
    py::object bound_arguments = py::dict();
    try {
        py::object signature = py::module_::import("inspect").attr("signature")(func);
        bound_arguments = signature.attr("bind")(*args, **kwargs).attr("arguments");
    } catch (py::error_already_set& e) {
        // No signature to bind to (some built-ins): the keywords alone tell.
        if (!e.matches(PyExc_ValueError)) throw;
    }
    auto read = [&](const char* name, py::object fallback) -> py::object {
        if (bound_arguments.contains(name)) return bound_arguments[name];
        if (kwargs.contains(name)) return kwargs[name];
        return fallback;
    };
    return {read("driver", m.attr("CAN_DRIVER_DRELK")), read("verbose", py::bool_(true)), read("log", py::none()),
            read("password", py::none())};
}

py::object guarded_call(const py::module_& m, py::handle self, const py::args& args, const py::kwargs& kwargs) {
    py::object func = self.attr("__wrapped__");
    const auto guard = guard_arguments(m, func, args, kwargs);
    // The password is for sudo: one it cannot take is refused before lsmod runs.
    check_sudo_password(guard.password);
    if (!io::truthy(m.attr("_is_driver_loaded")(guard.driver))) {
        if (!io::truthy(m.attr("load_can_driver")("driver"_a = guard.driver, "verbose"_a = guard.verbose,
                                                  "log"_a = guard.log, "password"_a = guard.password))) {
            return py::bool_(false);
        }
    } else if (io::truthy(guard.verbose)) {
        log_line(m, io::format("✓ CAN driver '{}' already loaded, skipping modprobe", guard.driver), "INFO",
                 guard.log);
    }
    return func(*args, **kwargs);
}

// The wrapper's type: instances are callables with a __dict__, so the host's
// functools.wraps gives them the guarded function's identity, and they bind
// as methods the way a decorated function does.
py::object make_guard_class(py::module_& m) {
    py::object cls = io::make_plain_class(
        m, "CanDriverGuard", "Calls the wrapped operation once the CAN driver is loaded.");
    io::def_method(
        cls, "__call__",
        [m](py::object self, py::args args, py::kwargs kwargs) { return guarded_call(m, self, args, kwargs); },
        "Load the CAN driver when it is missing, then call the wrapped operation.");
    io::def_method(
        cls, "__get__",
        [](py::object self, py::object instance, py::object) -> py::object {
            if (instance.is_none()) return self;
            return py::module_::import("types").attr("MethodType")(self, instance);
        },
        "Bind to an instance as a function does.", py::arg("instance"), py::arg("owner") = py::none());
    return cls;
}

}  // namespace

void register_driver(py::module_& m) {
    m.attr("CAN_DRIVER_DRELK") = "drelk";
    m.attr("CAN_DRIVER_PEAK_USB") = "peak_usb";
    m.attr("SUPPORTED_CAN_DRIVERS") = py::make_tuple(m.attr("CAN_DRIVER_DRELK"), m.attr("CAN_DRIVER_PEAK_USB"));

    io::def_function(
        m, "_is_driver_loaded", [](py::object driver) { return is_driver_loaded(driver); },
        "True when `lsmod` lists a module of exactly this name.", py::arg("driver"));
    io::def_function(
        m, "load_can_driver",
        [m](py::object driver, py::object verbose, py::object log, py::object password) {
            return load_can_driver(m, driver, verbose, log, password);
        },
        "Load the kernel CAN driver with modprobe through sudo, then wait up to 3 s for CAN interfaces. True "
        "when the command succeeded and an interface was seen. modprobe is given the supported entry that "
        "matched; a password with a line feed, carriage return or NUL raises ValueError before anything runs.",
        py::arg("driver") = m.attr("CAN_DRIVER_DRELK"), py::arg("verbose") = true, py::arg("log") = py::none(),
        py::arg("password") = py::none());

    py::object guard_class = make_guard_class(m);
    io::def_function(
        m, "require_can_driver",
        [guard_class](py::object func) {
            py::object wrapper = guard_class();
            return py::module_::import("functools").attr("wraps")(func)(wrapper);
        },
        "Decorator: before each call, load the CAN driver named by the call's `driver` when it is not loaded; "
        "False in place of the operation's result when loading fails.",
        py::arg("func"));
}

}  // namespace nimbrel::pellquin
