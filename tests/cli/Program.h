#pragma once

// Runs the real taviro-ftp binary for a test: arguments, a home directory
// (for ~/.netrc), standard input, standard error on a pipe or on a terminal
// (then its controlling terminal, which may answer a prompt), every stream
// captured, and a bound on its time after which it is killed by its PID.
// Without a terminal it runs in a session of its own, so that it has no
// controlling terminal at all.

#include <string>
#include <vector>

namespace clitest {

struct ProgramOutcome {
    int exitCode = -1; // -1 when it did not exit by itself
    std::string out;
    std::string err;
    long elapsedMs = 0;
    int signal = 0;      // the signal that ended it, 0 for none
    bool echoOn = false; // on a terminal: its echo flag once the program ended
};

struct RunSettings {
    std::string home;           // HOME for the program; "" leaves it unset
    std::string workDir;        // its current directory; "" for ours
    bool errOnTerminal = false; // standard error on a pseudo-terminal
    int limitMs = 30000;
    std::string input {};      // standard input; /dev/null when empty
    std::string inputFile {};  // standard input opened from this file instead
    std::string outputFile {}; // standard output appends to this file; "" for the captured pipe
    // On a terminal: once standard error shows `prompt`, the program gets
    // `signalAtPrompt` when not 0, and the terminal is typed `answer`.
    std::string prompt {};
    std::string answer {};
    int signalAtPrompt = 0; // then `answer` follows it, when not empty
    int ignoredSignal = 0;  // started with this signal ignored, as nohup does
};

ProgramOutcome RunProgram(const std::vector<std::string>& args, const RunSettings& settings);

// Runs the program in the mode given ("--active" appended for active) and
// expects it to succeed; a failure names the arguments and standard error.
ProgramOutcome RunSucceeding(std::vector<std::string> args, const RunSettings& settings, bool active);

} // namespace clitest
