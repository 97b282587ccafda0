// Child processes for the host: the core runner with the host's PATH, text
// decoding and OSError, the GIL released and Ctrl-C honoured while waiting.
#include <unistd.h>

#include <cstring>

#include "common.hpp"
#include "interop/convert.hpp"
#include "nimbrel/os/child_process.hpp"

namespace nimbrel::pellquin {

namespace io = nimbrel::interop;

namespace {

std::string bytes_of(py::handle bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) != 0) throw py::error_already_set();
    return std::string(data, static_cast<std::size_t>(size));
}

// The directories of the host's PATH now, as subprocess would search them.
std::vector<std::string> search_path() {
    std::vector<std::string> directories;
    for (py::handle directory : py::module_::import("os").attr("get_exec_path")()) {
        directories.push_back(argument_word(directory));
    }
    return directories;
}

// The host's environment now, copied while the GIL keeps os.environ (and
// the putenv behind it) still; the child starts from this copy.
std::vector<std::string> environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

py::object text_encoding() { return py::module_::import("locale").attr("getpreferredencoding")(false); }

// Text mode of subprocess: the locale's encoding, strict, universal newlines.
py::str decoded(const std::string& data, py::handle encoding) {
    py::object text = py::bytes(data).attr("decode")(encoding);
    return text.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n");
}

}  // namespace

std::optional<std::string> utf8_of(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(data, static_cast<std::size_t>(size));
}

std::string argument_word(py::handle value) {
    py::object path = io::checked(PyOS_FSPath(value.ptr()));
    if (PyUnicode_Check(path.ptr())) path = io::checked(PyUnicode_EncodeFSDefault(path.ptr()));
    std::string word = bytes_of(path);
    if (word.find('\0') != std::string::npos) io::raise_text(PyExc_ValueError, "embedded null byte");
    return word;
}

std::variant<Finished, py::object> try_run(const std::vector<std::string>& argv,
                                           const std::optional<std::string>& input) {
    nimbrel::os::ChildOptions options;
    options.search_path = search_path();
    options.environment = environment();
    options.standard_input = input;
    py::object encoding = text_encoding();

    // Asked with the GIL released; a pending Ctrl-C ends the wait.
    std::optional<py::error_already_set> interrupt;
    options.should_stop = [&interrupt] {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() == 0) return false;
        interrupt.emplace();
        return true;
    };

    nimbrel::os::ChildResult result;
    try {
        py::gil_scoped_release released;
        result = nimbrel::os::run_child(argv, options);
    } catch (const nimbrel::os::StartError& e) {
        // OSError(errno, strerror, filename) picks FileNotFoundError and its kin.
        return py::handle(PyExc_OSError)(e.error_number(), std::strerror(e.error_number()), py::str(e.program()));
    }
    if (result.stopped && interrupt) throw std::move(*interrupt);
    return Finished{result.exit_status, decoded(result.standard_output, encoding),
                    decoded(result.standard_error, encoding)};
}

Finished run(const std::vector<std::string>& argv) {
    auto outcome = try_run(argv);
    if (auto* error = std::get_if<py::object>(&outcome)) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error->ptr())), error->ptr());
        throw py::error_already_set();
    }
    return std::get<Finished>(std::move(outcome));
}

void raise_exit_status(const std::vector<std::string>& argv, const Finished& finished) {
    py::list command;
    for (const auto& word : argv) command.append(py::str(word));
    io::raise(py::module_::import("subprocess").attr("CalledProcessError"), finished.exit_status, command,
              finished.standard_output, finished.standard_error);
}

std::optional<std::string> sudo_standard_input(py::handle password) {
    if (password.is_none()) return std::nullopt;
    std::string line;
    try {
        line = bytes_of(py::str(password).attr("encode")(text_encoding()));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_UnicodeError)) throw;
        // The codec's error would quote part of the password; this one does not.
        io::raise_text(PyExc_ValueError, "the password cannot be encoded for sudo's standard input");
    }
    // sudo ends the password at a line feed or a carriage return, the rest
    // would stay on the root command's standard input; a NUL cuts it.
    if (line.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
        io::raise_text(PyExc_ValueError, "the password for sudo must be one line: no line break or NUL character");
    }
    return line + "\n";
}

PrivilegedOutcome run_privileged(const std::vector<std::string>& words, const std::optional<std::string>& input) {
    std::vector<std::string> argv{"sudo"};
    if (input) argv.push_back("-S");
    argv.insert(argv.end(), words.begin(), words.end());
    auto outcome = try_run(argv, input);
    if (auto* start_error = std::get_if<py::object>(&outcome)) return {false, py::str(*start_error).attr("strip")()};
    auto& finished = std::get<Finished>(outcome);
    if (finished.exit_status == 0) return {true, py::str("")};
    return {false, finished.standard_error.attr("strip")()};
}

void log_line(const py::module_& m, py::handle message, const char* level, py::handle log) {
    m.attr("log_output")(message, level, log);
}

}  // namespace nimbrel::pellquin
