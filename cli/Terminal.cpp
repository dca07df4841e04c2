#include "cli/Terminal.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace taviroftp {

namespace {

// A line longer than this is no password anyone types; the rest is read
// and dropped, so that it does not reach the shell afterwards.
constexpr std::size_t kMaxPasswordLength = 1024;

constexpr int kRestoringSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

// What a signal handler needs to give the terminal its mode back.
volatile std::sig_atomic_t g_terminalFd = -1;
termios g_savedMode {};

extern "C" void RestoreAndRaise(int signal)
{
    if (g_terminalFd >= 0) {
        ::tcsetattr(g_terminalFd, TCSANOW, &g_savedMode);
        if (::write(g_terminalFd, "\n", 1) < 0) {
            // Nothing more to do for a terminal that takes no line end.
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Echo off for its lifetime, and the old signal actions replaced by ones
// that restore the mode first; a signal the program was started to ignore
// (nohup) stays ignored.
class EchoOff {
public:
    EchoOff(int fd, const termios& mode)
    {
        g_savedMode = mode;
        g_terminalFd = fd;
        struct sigaction restoring { };
        restoring.sa_handler = RestoreAndRaise;
        sigemptyset(&restoring.sa_mask);
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
            ::sigaction(kRestoringSignals[i], &restoring, &m_oldActions[i]);
            if (m_oldActions[i].sa_handler == SIG_IGN)
                ::sigaction(kRestoringSignals[i], &m_oldActions[i], nullptr);
        }
        termios quiet = mode;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ICANON;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    ~EchoOff()
    {
        const int fd = g_terminalFd;
        ::tcsetattr(fd, TCSAFLUSH, &g_savedMode);
        g_terminalFd = -1;
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i)
            ::sigaction(kRestoringSignals[i], &m_oldActions[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    struct sigaction m_oldActions[std::size(kRestoringSignals)] {};
};

class TerminalFile {
public:
    TerminalFile()
        : m_fd(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY))
    {
    }
    ~TerminalFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TerminalFile(const TerminalFile&) = delete;
    TerminalFile& operator=(const TerminalFile&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

void WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

PasswordRead ReadPassword(const std::string& prompt, std::string& password)
{
    const TerminalFile terminal;
    termios mode {};
    if (terminal.Fd() < 0 || ::tcgetattr(terminal.Fd(), &mode) != 0)
        return PasswordRead::NoTerminal;
    std::string line;
    bool ended = false;
    {
        const EchoOff quiet(terminal.Fd(), mode);
        WriteAll(terminal.Fd(), prompt);
        for (;;) {
            char c = 0;
            const ssize_t n = ::read(terminal.Fd(), &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ended = line.empty();
                break;
            }
            if (c == '\n')
                break;
            if (line.size() < kMaxPasswordLength)
                line += c;
        }
    }
    // The line end typed was not echoed.
    WriteAll(terminal.Fd(), "\n");
    if (ended)
        return PasswordRead::Ended;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    password = line;
    return PasswordRead::Read;
}

} // namespace taviroftp
