/*
 * Tests run_child, which starts a program from an argument vector, searches a given directory
 * list, feeds optional standard input, and collects standard output, standard error and exit
 * status. The fixture creates a fresh temporary directory per test and writes small shell scripts
 * into it. in_dir points search_path at that directory. Further tests cover start failures,
 * stopping through a polled callback, signals reported as negative status, and choice of
 * environment.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "nimbrel/os/child_process.hpp"

using namespace nimbrel::os;
namespace fs = std::filesystem;

namespace {

// A private directory of small scripts, so no real tool is ever looked up.
class ChildProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the array then holds the created path; ASSERT
        // ends the test if creation fails.
        char pattern[] = "/tmp/nimbrel-child-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // remove_all also deletes subdirectories made by script.
    void TearDown() override { fs::remove_all(dir_); }

    // Writes a /bin/sh script into `where`, or into dir_ when none is given, creating the folder
    // first. It sets owner read, write and execute so the script can be run, and returns the path.
    std::string script(const std::string& name, const std::string& body, const fs::path& where = {}) {
        const fs::path folder = where.empty() ? dir_ : where;
        fs::create_directories(folder);
        const fs::path path = folder / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // Searches only the test directory; tests that need system tools append /bin or /usr/bin.
    ChildOptions in_dir() const {
        ChildOptions options;
        options.search_path = {dir_.string()};
        return options;
    }

    fs::path dir_;
};

}  // namespace

// Arguments containing spaces, semicolons or "$HOME" reach the script verbatim as separate
// arguments, so no shell reparses them. Exit 3 is reported as 3 with stopped false.
TEST_F(ChildProcess, CapturesBothStreamsAndTheExitStatus) {
    script("talk", "printf 'out %s|' \"$@\"; printf 'err' >&2; exit 3");
    const auto result = run_child({"talk", "a b", "c;d", "$HOME"}, in_dir());
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.standard_output, "out a b|out c;d|out $HOME|");
    EXPECT_EQ(result.standard_error, "err");
    EXPECT_FALSE(result.stopped);
}

// Standard input is closed after writing, which lets cat end. Text with shell characters arrives
// byte for byte, and an empty input gives empty output.
TEST_F(ChildProcess, FeedsStandardInputAndClosesIt) {
    script("echoin", "cat");
    auto options = in_dir();
    options.standard_input = "secret'; rm -rf /\n";
    EXPECT_EQ(run_child({"echoin"}, options).standard_output, "secret'; rm -rf /\n");
    options.standard_input = "";
    EXPECT_EQ(run_child({"echoin"}, options).standard_output, "");
}

// 1 MiB is more than a pipe buffer usually holds, so this run completes only if input is written
// while output is being read.
TEST_F(ChildProcess, LargeInputAndOutputDoNotDeadlock) {
    script("echoin", "cat; cat /dev/null >&2");
    auto options = in_dir();
    options.standard_input = std::string(1 << 20, 'x');
    const auto result = run_child({"echoin"}, options);
    EXPECT_EQ(result.standard_output.size(), std::size_t{1} << 20);
}

// The child closes its input unread. The run still ends with status 0 and the child's output, with
// the unsent input dropped.
TEST_F(ChildProcess, InputTheChildNeverReadsIsDiscarded) {
    script("deaf", "exec 0<&-; echo done");
    auto options = in_dir();
    options.standard_input = std::string(1 << 20, 'x');
    const auto result = run_child({"deaf"}, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output, "done\n");
}

// The first directory holding the name wins, and a missing directory is skipped.
TEST_F(ChildProcess, SearchesThePathInOrder) {
    script("which", "echo first", dir_ / "a");
    script("which", "echo second", dir_ / "b");
    ChildOptions options;
    options.search_path = {(dir_ / "missing").string(), (dir_ / "a").string(), (dir_ / "b").string()};
    EXPECT_EQ(run_child({"which"}, options).standard_output, "first\n");
    options.search_path = {(dir_ / "b").string(), (dir_ / "a").string()};
    EXPECT_EQ(run_child({"which"}, options).standard_output, "second\n");
}

struct CandidateCase {
    const char* program;
    std::vector<std::string> path, candidates;
};

// An empty path entry yields the bare name. A name containing a slash is used as is without
// search, and an empty path list yields no candidates.
TEST(ProgramCandidates, FollowExecvp) {
    const CandidateCase cases[] = {
        {"ip", {"/x", "", "/y"}, {"/x/ip", "ip", "/y/ip"}},
        {"./ip", {"/x"}, {"./ip"}},
        {"/sbin/ip", {"/x"}, {"/sbin/ip"}},
        {"ip", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(program_candidates(c.program, c.path), c.candidates) << c.program;
}

TEST_F(ChildProcess, ReportsAProgramThatCannotStart) {
    try {
        // A name found nowhere raises StartError with ENOENT and the program name.
        run_child({"no-such-program"}, in_dir());
        FAIL() << "started";
    } catch (const StartError& e) {
        EXPECT_EQ(e.error_number(), ENOENT);
        EXPECT_EQ(e.program(), "no-such-program");
    }
    // Found but not executable: that failure wins over "not found" elsewhere.
    std::ofstream(dir_ / "plain") << "#!/bin/sh\n";
    ChildOptions options;
    options.search_path = {"/nonexistent", dir_.string()};
    try {
        run_child({"plain"}, options);
        FAIL() << "started";
    } catch (const StartError& e) {
        EXPECT_EQ(e.error_number(), EACCES);
    }
}

// An empty vector, or an argument with an embedded NUL that could not reach exec intact, throws
// invalid_argument.
TEST_F(ChildProcess, RefusesMalformedArgumentVectors) {
    EXPECT_THROW(run_child({}, in_dir()), std::invalid_argument);
    EXPECT_THROW(run_child({"sh", std::string("a\0b", 3)}, in_dir()), std::invalid_argument);
}

// should_stop is polled every poll_interval and returns true on its third call. The child is then
// killed with SIGKILL and reaped, and the result reports stopped with status -SIGKILL.
TEST_F(ChildProcess, StopsAndReapsTheChildWhenAsked) {
    script("forever", "echo started; exec sleep 1000");
    auto options = in_dir();
    options.search_path.push_back("/bin");
    options.search_path.push_back("/usr/bin");
    int asked = 0;
    options.should_stop = [&] { return ++asked >= 3; };
    options.poll_interval = std::chrono::milliseconds(5);
    const auto result = run_child({"forever"}, options);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.exit_status, -SIGKILL);
    EXPECT_GE(asked, 3);
}

// A child ended by a signal reports the negated signal number as its exit status.
TEST_F(ChildProcess, ReportsTheSignalThatEndedTheChild) {
    script("selfkill", "kill -TERM $$");
    auto options = in_dir();
    options.search_path.push_back("/bin");
    EXPECT_EQ(run_child({"selfkill"}, options).exit_status, -SIGTERM);
}

// Without an environment the child inherits the parent's. A given vector replaces it entirely, so
// the inherited A is empty and only B is set. The variable set here is removed again at the end.
TEST_F(ChildProcess, StartsFromTheGivenEnvironmentOrTheParents) {
    script("showenv", "printf '%s|%s' \"$NIMBREL_CHILD_A\" \"$NIMBREL_CHILD_B\"");
    ::setenv("NIMBREL_CHILD_A", "parent", 1);
    auto options = in_dir();
    EXPECT_EQ(run_child({"showenv"}, options).standard_output, "parent|");
    options.environment = std::vector<std::string>{"NIMBREL_CHILD_B=given"};
    EXPECT_EQ(run_child({"showenv"}, options).standard_output, "|given");
    ::unsetenv("NIMBREL_CHILD_A");
}
