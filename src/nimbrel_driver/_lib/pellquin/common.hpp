// What the parts of pellquin share: running a child process for the host,
// the privileged-command rule and the module's log call.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "interop/interop.hpp"

namespace nimbrel::pellquin {

namespace py = pybind11;

// A child that ran to its end, its two streams read as text the way the
// host's subprocess reads them.
struct Finished {
    int exit_status = 0;
    py::str standard_output;
    py::str standard_error;
};

// Runs argv (no shell), looked up on the host's PATH as it is at this call,
// with `input` on the child's standard input (without it, the child shares
// the host's). The GIL is released while the child runs; Ctrl-C kills the
// child and raises KeyboardInterrupt. A program that cannot be started comes
// back as the host's OSError instance, not raised.
std::variant<Finished, py::object> try_run(const std::vector<std::string>& argv,
                                           const std::optional<std::string>& input = std::nullopt);

// The same, with the start failure raised.
Finished run(const std::vector<std::string>& argv);

// One word of an argument vector from a host value, as subprocess takes it:
// str, bytes or os.PathLike; TypeError otherwise, ValueError for a NUL.
std::string argument_word(py::handle value);

// The UTF-8 form of a text for core's parsers; nullopt for a value that is
// not a str or has no UTF-8 form.
std::optional<std::string> utf8_of(py::handle text);

// subprocess.CalledProcessError for a finished child, as check=True raises it.
[[noreturn]] void raise_exit_status(const std::vector<std::string>& argv, const Finished& finished);

// The name a privileged command may be given: the text form of `interface`
// when it is "can" followed by decimal digits, nullopt for anything else.
std::optional<std::string> privileged_interface_name(py::handle interface);

// Why such a name is refused, naming it.
py::str refused_interface_text(py::handle interface);

// The rule line that frames one interface's run and the driver loading.
inline constexpr const char* kRule = "==================================================";

// Outcome of a command run through sudo.
struct PrivilegedOutcome {
    bool succeeded = false;
    // Standard error, or the description of the start failure, without the
    // white space around it, as every failure message shows it.
    py::str failure_text;
};

// What `sudo -S` reads: the password's text form and a line feed, nullopt
// for None. sudo ends the password at a line feed or a carriage return and
// the command it runs as root inherits the rest, so a password holding one of
// them or a NUL is refused with a ValueError that does not quote it, as is
// one that cannot be encoded. Each operation takes it once, before it runs or
// logs anything.
std::optional<std::string> sudo_standard_input(py::handle password);

// The same refusal where only the refusal is wanted, before anything runs.
inline void check_sudo_password(py::handle password) { sudo_standard_input(password); }

// The one way the module runs a command as superuser: "sudo" [+ "-S"] + words,
// with `input` (from sudo_standard_input) only on sudo's standard input.
PrivilegedOutcome run_privileged(const std::vector<std::string>& words, const std::optional<std::string>& input);

// answer(), or `on_error` when it fails with an error of the host's Exception
// family or of the C++ side; KeyboardInterrupt and SystemExit pass.
template <class Answer>
bool answer_or(bool on_error, Answer answer) {
    try {
        return answer();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return on_error;
    } catch (const std::exception&) {
        return on_error;
    }
}

// log_output(message, level, log) of the module, looked up at each call.
void log_line(const py::module_& m, py::handle message, const char* level, py::handle log);

void register_discovery(py::module_& m);
void register_interface_commands(py::module_& m);
void register_driver(py::module_& m);
void register_batch(py::module_& m);
void register_pairing(py::module_& m);

}  // namespace nimbrel::pellquin
