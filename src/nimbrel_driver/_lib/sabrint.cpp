// Log output: the one log call protocol of the joint-motor and administration
// modules, to the host's log callable or to standard output.
#include <string>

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
    m.def(
        name,
        [m, level_constant](py::object message, py::object log) {
            m.attr("log_output")(message, m.attr(level_constant), log);
            return py::none();
        },
        py::arg("message"), py::arg("log") = py::none(),
        (std::string(name) + "(message, log=None)\n--\n\nLog the message at the level " + level_constant + ".").c_str());
}

}  // namespace

NIMBREL_MODULE(sabrint, m) {
    // Each docstring starts with the function's signature as the host's inspect reads it.
    py::options options;
    options.disable_function_signatures();
    m.doc() = "Log output at the levels INFO, SUCCESS, WARNING and ERROR.";
    m.attr("LOG_LEVEL_INFO") = "INFO";
    m.attr("LOG_LEVEL_SUCCESS") = "SUCCESS";
    m.attr("LOG_LEVEL_WARNING") = "WARNING";
    m.attr("LOG_LEVEL_ERROR") = "ERROR";

    m.def(
        "log_output",
        [m](py::object message, py::object level, py::object log) { return log_output(m, message, level, log); },
        py::arg("message"), py::arg("level") = "INFO", py::arg("log") = py::none(),
        "log_output(message, level='INFO', log=None)\n--\n\n"
        "Send a message to the log callable, or print it with its level prefix.");

    def_shorthand(m, "log_info", "LOG_LEVEL_INFO");
    def_shorthand(m, "log_success", "LOG_LEVEL_SUCCESS");
    def_shorthand(m, "log_warning", "LOG_LEVEL_WARNING");
    def_shorthand(m, "log_error", "LOG_LEVEL_ERROR");
}
