#pragma once

// Runs the real taviro-ftp binary for a test: arguments, a home directory
// (for ~/.netrc), standard error on a pipe or on a terminal, every stream
// captured, and a bound on its time after which it is killed by its PID.

#include <string>
#include <vector>

namespace clitest {

struct ProgramOutcome {
    int exitCode = -1; // -1 when it did not exit by itself
    std::string out;
    std::string err;
    long elapsedMs = 0;
};

struct RunSettings {
    std::string home;           // HOME for the program; "" leaves it unset
    std::string workDir;        // its current directory; "" for ours
    bool errOnTerminal = false; // standard error on a pseudo-terminal
    int limitMs = 30000;
};

ProgramOutcome RunProgram(const std::vector<std::string>& args, const RunSettings& settings);

// Runs the program in the mode given ("--active" appended for active) and
// expects it to succeed; a failure names the arguments and standard error.
ProgramOutcome RunSucceeding(std::vector<std::string> args, const RunSettings& settings, bool active);

} // namespace clitest
