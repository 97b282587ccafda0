/*
 * Runs a program as a child with posix_spawn, optionally feeds it standard input, and collects its
 * standard output and error until both close and it exits. program_candidates builds the path
 * search list, spawn tries each candidate, and run_child pumps all pipes through one poll loop,
 * then polls waitpid with growing pauses. A should_stop callback, checked after each poll and
 * wait, kills and reaps the child early, and descriptor and child holders clean up on every exit
 * path, including exceptions.
 */
#include "nimbrel/os/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace nimbrel::os {

// The message is the system error text followed by the quoted program name.
StartError::StartError(int error_number, std::string program)
    : std::runtime_error(std::string(std::strerror(error_number)) + ": '" + program + "'"),
      error_number_(error_number),
      program_(std::move(program)) {}

namespace {

// Reads errno as it is now, so it must be called right after the failing call.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Owns one descriptor and closes it on destruction; -1 means closed, and close may be called
// repeatedly.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    int get() const noexcept { return fd_; }
    bool open() const noexcept { return fd_ >= 0; }
    void close() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void reset(int fd) noexcept {
        close();
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
    Pipe() {
        int fds[2];
        // O_CLOEXEC keeps both ends out of the child except where a dup2 file action hands one
        // over as a standard stream.
        if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// Owns the spawn file actions and attributes; copying is deleted so they are destroyed only once.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// A write to a pipe whose reader is gone must not kill the parent with
// SIGPIPE: the signal is blocked for this thread and a SIGPIPE it raised is
// taken back before unblocking.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_only, previous, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigpending(&pending);
    // A SIGPIPE already pending before the write is not this write's, so it is left to be
    // delivered after unblocking.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    const ssize_t written = ::write(fd, data, size);
    // Saved because sigtimedwait and pthread_sigmask may change errno before it is handed back.
    const int saved = errno;
    if (written < 0 && saved == EPIPE && !was_pending) {
        const timespec now{0, 0};
        // A zero timeout only takes a SIGPIPE already pending, retrying on EINTR.
        while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return written;
}

// Kills and reaps a child that the wait did not see to its end (an error
// thrown on the way), so no zombie is left behind.
struct Reaper {
    pid_t pid;
    bool reaped = false;
    ~Reaper() {
        if (reaped) return;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
};

// A death by signal is the negative signal number, as -9 for SIGKILL; otherwise the exit code.
int exit_status_of(int status) {
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

bool asked_to_stop(const ChildOptions& options) { return options.should_stop && options.should_stop(); }

// The pointers borrow from texts, which must outlive them; the trailing null ends the list as exec
// expects.
std::vector<char*> pointers_of(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& candidates,
            const std::optional<std::vector<std::string>>& environment, SpawnSetup& setup) {
    std::vector<char*> words = pointers_of(argv);
    std::vector<char*> entries;
    if (environment) entries = pointers_of(*environment);
    // Without an explicit environment the child inherits this process's environment.
    char* const* envp = environment ? entries.data() : environ;
    int first_failure = 0, last_failure = ENOENT;
    for (const auto& candidate : candidates) {
        pid_t pid = -1;
        const int error = posix_spawn(&pid, candidate.c_str(), setup.actions(), setup.attributes(), words.data(), envp);
        if (error == 0) return pid;
        // As execvp: "not found here" moves on to the next directory; any
        // other failure is remembered and reported if nothing starts.
        if (error != ENOENT && error != ENOTDIR && first_failure == 0) first_failure = error;
        last_failure = error;
    }
    // When every failure was ENOENT or ENOTDIR the last one is reported, and an empty candidate
    // list reports ENOENT.
    throw StartError(first_failure ? first_failure : last_failure, argv.front());
}

}  // namespace

std::vector<std::string> program_candidates(const std::string& program, const std::vector<std::string>& search_path) {
    // A name with a slash is used as given, without searching; an empty directory entry means the
    // bare name, found relative to the current directory.
    if (program.find('/') != std::string::npos) return {program};
    std::vector<std::string> candidates;
    for (const auto& directory : search_path) {
        candidates.push_back(directory.empty() ? program : directory + "/" + program);
    }
    return candidates;
}

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
    // Both checks run before any pipe exists, so rejected input leaves nothing to clean up.
    if (argv.empty()) throw std::invalid_argument("empty argument vector");
    for (const auto& word : argv) {
        if (word.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
    }
    const bool feeds_input = options.standard_input.has_value();
    Pipe output, error;
    std::optional<Pipe> input;
    // Without input no pipe is made and the child inherits this process's standard input.
    if (feeds_input) input.emplace();

    SpawnSetup setup;
    if (feeds_input) posix_spawn_file_actions_adddup2(setup.actions(), input->read.get(), 0);
    posix_spawn_file_actions_adddup2(setup.actions(), output.write.get(), 1);
    posix_spawn_file_actions_adddup2(setup.actions(), error.write.get(), 2);
    // Closes descriptors 3 and up in the child, so only the three standard streams reach it.
    posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
    // The child starts with no blocked signals and with SIGPIPE and SIGXFSZ
    // at their defaults, whatever the host process ignores.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(setup.attributes(), &none);
    posix_spawnattr_setsigdefault(setup.attributes(), &defaults);
    posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const pid_t pid = spawn(argv, program_candidates(argv.front(), options.search_path), options.environment, setup);
    // From here on, an exception destroys reaper, which kills and reaps the child.
    Reaper reaper{pid};
    // The parent's write ends must close, or the reads would never see end of file once the child
    // exits.
    output.write.close();
    error.write.close();
    if (input) {
        input->read.close();
        // Non-blocking writes feed large input piecewise without stalling the reads, which could
        // otherwise deadlock against a child blocked on full output pipes.
        if (::fcntl(input->write.get(), F_SETFL, O_NONBLOCK) != 0) fail("fcntl");
    }

    ChildResult result;
    std::size_t fed = 0;
    const std::string no_input;
    const std::string& data = feeds_input ? *options.standard_input : no_input;
    // Empty input closes the pipe at once, so the child sees end of file immediately.
    if (input && data.empty()) input->write.close();

    // Kills the child, waits through EINTR, marks it reaped and returns the result flagged as
    // stopped with the status it ended with.
    auto stop = [&] {
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaper.reaped = true;
        result.exit_status = exit_status_of(status);
        result.stopped = true;
        return result;
    };

    char buffer[65536];
    // Loops until every pipe end in use is closed; each pass rebuilds the poll set from those
    // still open.
    while (output.read.open() || error.read.open() || (input && input->write.open())) {
        pollfd fds[3];
        nfds_t count = 0;
        if (input && input->write.open()) fds[count++] = {input->write.get(), POLLOUT, 0};
        if (output.read.open()) fds[count++] = {output.read.get(), POLLIN, 0};
        if (error.read.open()) fds[count++] = {error.read.get(), POLLIN, 0};
        // The timeout bounds how long a stop request can go unseen when no stream is active.
        const int ready = ::poll(fds, count, static_cast<int>(options.poll_interval.count()));
        if (ready < 0 && errno != EINTR) fail("poll");
        // Checked even when streams are ready, so a stop request wins over pending output.
        if (asked_to_stop(options)) return stop();
        // A timeout or EINTR loops back without touching any stream.
        if (ready <= 0) continue;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (input && fds[i].fd == input->write.get()) {
                const ssize_t n = write_without_sigpipe(fds[i].fd, data.data() + fed, data.size() - fed);
                if (n >= 0) fed += static_cast<std::size_t>(n);
                // A child that never reads its input (or has gone) loses it without error.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == data.size()) input->write.close();
                continue;
            }
            Fd& source = fds[i].fd == output.read.get() ? output.read : error.read;
            std::string& sink = fds[i].fd == output.read.get() ? result.standard_output : result.standard_error;
            // One read of up to 64 KiB per ready stream per pass; end of file or a hard error
            // closes that stream.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                source.close();
            }
        }
    }

    // Both streams are closed; the child may still be running.
    int status = 0;
    // Backs off from 1 ms, doubling up to poll_interval: 1, 2, 4, 8 ms and so on.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            reaper.reaped = true;
            break;
        }
        // Any waitpid error other than EINTR throws, and reaper then kills and reaps.
        if (done < 0 && errno != EINTR) fail("waitpid");
        if (asked_to_stop(options)) return stop();
        ::poll(nullptr, 0, static_cast<int>(pause.count()));
        pause = std::min(pause * 2, options.poll_interval);
    }
    result.exit_status = exit_status_of(status);
    return result;
}

}  // namespace nimbrel::os
