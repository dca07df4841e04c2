#include "Program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace clitest {

namespace {

void ReadAvailable(int& fd, std::string& into)
{
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return;
    }
    if (n < 0 && errno == EINTR)
        return;
    // The end, or EIO from a terminal whose other side has closed.
    ::close(fd);
    fd = -1;
}

} // namespace

ProgramOutcome RunProgram(const std::vector<std::string>& args, const RunSettings& settings)
{
    ProgramOutcome run;
    int outPipe[2];
    int inPipe[2] = { -1, -1 };
    int errPipe[2] = { -1, -1 };
    int terminal = -1;
    int replica = -1;
    int errWrite = -1;
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || (!settings.input.empty() && ::pipe2(inPipe, O_CLOEXEC) != 0)) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    if (settings.errOnTerminal) {
        if (::openpty(&terminal, &replica, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return run;
        }
        ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
        ::fcntl(replica, F_SETFD, FD_CLOEXEC);
        errWrite = replica;
    } else {
        if (::pipe2(errPipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return run;
        }
        errWrite = errPipe[1];
    }

    std::vector<std::string> argv { TAVIRO_FTP_PROGRAM };
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    // The environment is made here: after fork only async-signal-safe calls.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("HOME=", 0) != 0)
            environment.emplace_back(*e);
    if (!settings.home.empty())
        environment.push_back("HOME=" + settings.home);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        if (settings.ignoredSignal != 0)
            ::signal(settings.ignoredSignal, SIG_IGN);
        if (settings.errOnTerminal)
            ::ioctl(replica, TIOCSCTTY, 0);
        const int in = !settings.input.empty()    ? inPipe[0]
                     : settings.inputFile.empty() ? ::open("/dev/null", O_RDONLY)
                                                  : ::open(settings.inputFile.c_str(), O_RDONLY);
        ::dup2(in, 0);
        const int out = settings.outputFile.empty() ? outPipe[1]
                                                    : ::open(settings.outputFile.c_str(), O_WRONLY | O_APPEND);
        ::dup2(out, 1);
        ::dup2(errWrite, 2);
        if (!settings.workDir.empty() && ::chdir(settings.workDir.c_str()) != 0)
            ::_exit(126);
        ::execve(pointers[0], pointers.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    if (inPipe[0] >= 0)
        ::close(inPipe[0]);
    // The terminal's replica stays open here until the end, so that its mode
    // can be read once the program has ended.
    if (!settings.errOnTerminal)
        ::close(errWrite);
    if (pid < 0) {
        ADD_FAILURE() << "no fork";
        return run;
    }

    int outFd = outPipe[0];
    int errFd = settings.errOnTerminal ? terminal : errPipe[0];
    int inFd = inPipe[1];
    std::size_t inputSent = 0;
    bool prompted = false;
    bool exited = false;
    int status = 0;
    const auto deadline = started + std::chrono::milliseconds(settings.limitMs);
    bool killed = false;
    // Until the program has ended and its output pipes are closed; a terminal
    // is read until nothing more waits.
    while (outFd >= 0 || (errFd >= 0 && !settings.errOnTerminal) || !exited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd fds[3] = { { outFd, POLLIN, 0 }, { errFd, POLLIN, 0 }, { inFd, POLLOUT, 0 } };
        const int wait = exited ? 0 : static_cast<int>(std::min<long>(left.count(), 50));
        const int ready = ::poll(fds, 3, wait);
        if (ready < 0 && errno != EINTR)
            break;
        if (outFd >= 0 && fds[0].revents != 0)
            ReadAvailable(outFd, run.out);
        if (errFd >= 0 && fds[1].revents != 0)
            ReadAvailable(errFd, run.err);
        if (inFd >= 0 && fds[2].revents != 0) {
            const ssize_t n = fds[2].revents & POLLOUT
                                ? ::write(inFd, settings.input.data() + inputSent, settings.input.size() - inputSent)
                                : -1;
            if (n > 0)
                inputSent += static_cast<std::size_t>(n);
            if (n <= 0 || inputSent == settings.input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        if (!prompted && !settings.prompt.empty() && run.err.find(settings.prompt) != std::string::npos) {
            prompted = true;
            if (settings.signalAtPrompt != 0)
                ::kill(pid, settings.signalAtPrompt);
            if (!settings.answer.empty() && ::write(terminal, settings.answer.data(), settings.answer.size()) < 0)
                ADD_FAILURE() << "the terminal took no answer";
        }
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
    }
    // What the ended program left on its terminal.
    for (int i = 0; i < 1000 && !killed && errFd >= 0 && settings.errOnTerminal; ++i) {
        pollfd pending { errFd, POLLIN, 0 };
        if (::poll(&pending, 1, 0) != 1)
            break;
        ReadAvailable(errFd, run.err);
    }
    if (inFd >= 0)
        ::close(inFd);
    if (outFd >= 0)
        ::close(outFd);
    if (!exited)
        ::waitpid(pid, &status, 0);
    if (settings.errOnTerminal) {
        termios mode {};
        run.echoOn = ::tcgetattr(replica, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
        ::close(replica);
    }
    if (errFd >= 0)
        ::close(errFd);
    run.elapsedMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    if (killed)
        ADD_FAILURE() << "taviro-ftp ran longer than " << settings.limitMs << " ms and was killed";
    else if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

ProgramOutcome RunSucceeding(std::vector<std::string> args, const RunSettings& settings, bool active)
{
    if (active)
        args.push_back("--active");
    ProgramOutcome r = RunProgram(args, settings);
    EXPECT_EQ(r.exitCode, 0) << testing::PrintToString(args) << "\n" << r.err;
    return r;
}

} // namespace clitest
