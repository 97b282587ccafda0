// Log output: the one log call protocol of the joint-motor and administration
// modules, to the host's log callable or to standard output.
#include <string>

#include "interop/bind.hpp"
#include "interop/interop.hpp"

namespace py = pybind11;
namespace io = nimbrel::interop;

namespace {

py::object log_output(const py::module_& self, py::handle message, py::handle level, py::handle log) {
    if (!log.is_none()) {
        try {
            log(message, level);
        } catch (py::error_already_set& e) {
            // A callable that takes only the message gets it alone.
            if (!e.matches(PyExc_TypeError)) throw;
            py::object first = e.value();
            try {
                log(message);
            } catch (py::error_already_set& second) {
                // Chained as the host's `except TypeError: log(message)` would chain it.
                if (second.value().ptr() != first.ptr()) {
                    PyException_SetContext(second.value().ptr(), first.release().ptr());
                }
                throw;
            }
        }
        return py::none();
    }
    for (const char* name : {"LOG_LEVEL_SUCCESS", "LOG_LEVEL_WARNING", "LOG_LEVEL_ERROR"}) {
        if (level.equal(self.attr(name))) {
            io::print_line(io::format("[{}] {}", level, message));
            return py::none();
        }
    }
    io::print_line(message);
    return py::none();
}

void def_shorthand(py::module_& m, const char* name, const char* level_constant) {
    // Looks up log_output and the level in the module at each call, so the
    // host can rebind either.
    const std::string doc = std::string("Log the message at the level ") + level_constant + ".";
    io::def_function(
        m, name,
        [m, level_constant](py::object message, py::object log) {
            m.attr("log_output")(message, m.attr(level_constant), log);
        },
        doc.c_str(), py::arg("message"), py::arg("log") = py::none());
}

}  // namespace

NIMBREL_MODULE(sabrint, m) {
    m.doc() = "Log output at the levels INFO, SUCCESS, WARNING and ERROR.";
    m.attr("LOG_LEVEL_INFO") = "INFO";
    m.attr("LOG_LEVEL_SUCCESS") = "SUCCESS";
    m.attr("LOG_LEVEL_WARNING") = "WARNING";
    m.attr("LOG_LEVEL_ERROR") = "ERROR";

    io::def_function(
        m, "log_output",
        [m](py::object message, py::object level, py::object log) { return log_output(m, message, level, log); },
        "Send a message to the log callable, or print it with its level prefix.", py::arg("message"),
        py::arg("level") = "INFO", py::arg("log") = py::none());

    def_shorthand(m, "log_info", "LOG_LEVEL_INFO");
    def_shorthand(m, "log_success", "LOG_LEVEL_SUCCESS");
    def_shorthand(m, "log_warning", "LOG_LEVEL_WARNING");
    def_shorthand(m, "log_error", "LOG_LEVEL_ERROR");
}
