// Descriptors 0, 1 and 2 of a program started without them: reserved on
// /dev/null before anything else opens a descriptor, so that the line meant
// for standard output never lands in a descriptor Qt opened, and the missing
// standard output still gives I/O error 105.

#include "app/StdOutput.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

namespace apptest {
namespace {

using namespace std::chrono_literals;

// The exit status of child `pid`, waited for at most `limit`; -1 when it did
// not end in time (it is then killed and collected).
int WaitForChild(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return status;
}

// What descriptor `fd` of process `pid` refers to ("/dev/null",
// "anon_inode:[eventfd]"), empty when it is not open.
std::string DescriptorTarget(pid_t pid, int fd)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The access mode (O_RDONLY, O_WRONLY, O_RDWR) of descriptor `fd` of process
// `pid`, -1 when it is not open.
int DescriptorAccessMode(pid_t pid, int fd)
{
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string key;
    while (info >> key) {
        if (key == "flags:") {
            int flags = 0;
            info >> std::oct >> flags;
            return flags & O_ACCMODE;
        }
    }
    return -1;
}

bool IsReservedOnDevNull(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) == O_RDONLY && DescriptorTarget(::getpid(), fd) == "/dev/null";
}

// The program itself, started with descriptor 1 closed as a desktop menu
// starts it: once Qt is up (its event descriptor exists), descriptor 1 is
// /dev/null opened read-only, not the event descriptor or the display
// connection that would otherwise take that number.
TEST(StandardDescriptors, TheProgramStartedWithoutStandardOutputKeepsDescriptor1ForIt)
{
    char program[PATH_MAX];
    ASSERT_NE(::realpath(TAVIRO_PROGRAM, program), nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close_range(3, UINT_MAX, 0);                   // only what a menu would hand over
        const int quiet = ::open("/dev/null", O_WRONLY); // for Qt's warnings
        ::dup2(quiet, 2);
        ::close(quiet);
        ::close(1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const char* const argv[] = { TAVIRO_PROGRAM, nullptr };
        ::execv(TAVIRO_PROGRAM, const_cast<char* const*>(argv));
        ::_exit(127);
    }

    // Qt is up once the program (not the child before its exec, which still
    // holds this test's descriptors) has an event descriptor, at any number.
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    bool qtUp = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!qtUp && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            FAIL() << "the program ended at start-up, status " << status;
        char running[PATH_MAX];
        const ssize_t n = ::readlink(exe.c_str(), running, sizeof running);
        if (n > 0 && std::string(running, static_cast<std::size_t>(n)) == program) {
            for (int fd = 0; fd < 32 && !qtUp; ++fd)
                qtUp = DescriptorTarget(pid, fd) == "anon_inode:[eventfd]";
        }
        if (!qtUp)
            std::this_thread::sleep_for(20ms);
    }
    const std::string target = DescriptorTarget(pid, 1);
    const int mode = DescriptorAccessMode(pid, 1);
    ::kill(pid, SIGKILL);
    WaitForChild(pid, 10s);

    ASSERT_TRUE(qtUp) << "Qt's event descriptor did not show within 20 s";
    EXPECT_EQ(target, "/dev/null");
    EXPECT_EQ(mode, O_RDONLY);
}

// In a child process: closes the descriptors of a case, reserves, and checks
// each descriptor, the standard output writer and the next descriptor opened.
// The child's exit code names the first check that failed.
TEST(StandardDescriptors, ReserveFillsOnlyTheClosedOnesAndAWriteStillReportsIoError105)
{
    enum Failed {
        kNotReserved = 1, // a closed one is not /dev/null read-only
        kReplaced,        // an open one was touched
        kWrongError,      // the writer did not raise I/O error 105
        kNoError,         // the writer wrote somewhere
        kNumberReused,    // a new descriptor took a standard number
    };
    struct Case {
        const char* name;
        std::vector<int> closed;
    };
    const Case cases[] = {
        { "standard output closed", { 1 } },
        { "all three closed", { 0, 1, 2 } },
        { "input and error closed, output a pipe", { 0, 2 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int output[2];
        ASSERT_EQ(::pipe(output), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(output[1], 1);
            const bool outputOpen = std::find(c.closed.begin(), c.closed.end(), 1) == c.closed.end();
            const std::string before = DescriptorTarget(::getpid(), 1);
            for (int fd : c.closed)
                ::close(fd);
            app::ReserveStandardDescriptors();
            for (int fd = 0; fd <= 2; ++fd) {
                const bool wasClosed = std::find(c.closed.begin(), c.closed.end(), fd) != c.closed.end();
                if (wasClosed && !IsReservedOnDevNull(fd))
                    ::_exit(kNotReserved);
            }
            if (outputOpen && DescriptorTarget(::getpid(), 1) != before)
                ::_exit(kReplaced);
            try {
                app::WriteStdOutLine("lost line");
                if (!outputOpen)
                    ::_exit(kNoError);
            } catch (const platform::EInOutError& e) {
                if (outputOpen || e.ErrorCode != 105 || e.Message != "I/O 错误 105")
                    ::_exit(kWrongError);
            }
            int later[2];
            if (::pipe(later) != 0 || later[0] <= 2 || later[1] <= 2)
                ::_exit(kNumberReused);
            ::_exit(0);
        }
        ::close(output[1]);
        const int status = WaitForChild(pid, 10s);
        std::string written;
        char buffer[64];
        for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
            written.append(buffer, static_cast<std::size_t>(n));
        ::close(output[0]);

        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const bool outputOpen = std::find(c.closed.begin(), c.closed.end(), 1) == c.closed.end();
        EXPECT_EQ(written, outputOpen ? "lost line\r\n" : "");
    }
}

} // namespace
} // namespace apptest
