// A child process started from an argument vector (no shell), found on a
// search path, with optional bytes on its standard input and both output
// streams captured; the caller waits for its exit status.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nimbrel::os {

struct ChildOptions {
    // Directories tried in order for a program name without "/" (an empty
    // entry is the working directory), as execvp does with PATH.
    std::vector<std::string> search_path;
    // The child's environment as "NAME=value" entries; without it, the
    // parent's environment at the moment of the start.
    std::optional<std::vector<std::string>> environment;
    // Written to the child's standard input, which is then closed; without
    // it the child reads the parent's own standard input.
    std::optional<std::string> standard_input;
    // Asked between waits while the child runs; true kills the child (the
    // caller has an interrupt to deliver). May be empty.
    std::function<bool()> should_stop;
    std::chrono::milliseconds poll_interval{50};
};

struct ChildResult {
    int exit_status = 0;  // the exit code, or minus the signal that ended the child
    std::string standard_output;
    std::string standard_error;
    bool stopped = false;  // killed because should_stop said so; the streams hold what came before
};

// The program could not be started: errno of the failure and the program as given.
class StartError : public std::runtime_error {
public:
    StartError(int error_number, std::string program);
    int error_number() const noexcept { return error_number_; }
    const std::string& program() const noexcept { return program_; }

private:
    int error_number_;
    std::string program_;
};

// The candidates execvp would try for `program`, in order.
std::vector<std::string> program_candidates(const std::string& program, const std::vector<std::string>& search_path);

// Runs argv[0] with argv and waits for it to end.
// Throws StartError when no candidate could be executed (the first failure
// other than "not found" wins, as with execvp), std::invalid_argument for an
// empty argv or a word holding a NUL, std::system_error for pipe failures.
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options);

}  // namespace nimbrel::os
