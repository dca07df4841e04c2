// get --segments against a pyftpdlib that throttles each data connection
// (tools/pyftpd.py --rate), started here on a free loopback port and
// stopped by its PID: the file arrives byte for byte, whatever share each
// segment's connection got.

#include "Program.h"

#include "support/Files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using clitest::ProgramOutcome;
using clitest::RunProgram;
using testsupport::TempDir;

namespace {

// The throttled server for one test: serves `root` to user "seg", password
// "seg-pw", at `rate` bytes a second on each data connection.
class ThrottledServer {
public:
    ThrottledServer(const std::string& root, const std::string& scratch, long rate)
        : m_portFile(scratch + "/port")
    {
        const std::string rateText = std::to_string(rate);
        const std::string logFile = scratch + "/log";
        m_pid = ::fork();
        if (m_pid == 0) {
            const char* args[] = { "/usr/bin/python3", TAVIRO_PYFTPD, "--rate", rateText.c_str(),
                                   root.c_str(),       "seg",         "seg-pw", m_portFile.c_str(),
                                   logFile.c_str(),    nullptr };
            ::execv(args[0], const_cast<char* const*>(args));
            ::_exit(127);
        }
        // Its port once it listens: within 20 s, in steps of 50 ms.
        for (int i = 0; i < 400 && m_port.empty(); ++i) {
            m_port = testsupport::ReadFile(m_portFile);
            while (!m_port.empty() && (m_port.back() == '\n' || m_port.back() == '\r'))
                m_port.pop_back();
            if (m_port.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~ThrottledServer()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    ThrottledServer(const ThrottledServer&) = delete;
    ThrottledServer& operator=(const ThrottledServer&) = delete;

    // "" when it did not start.
    const std::string& Port() const { return m_port; }

private:
    std::string m_portFile;
    pid_t m_pid = -1;
    std::string m_port;
};

TEST(CliThrottled, SegmentsArriveByteForByte)
{
    TempDir root;
    TempDir scratch;
    TempDir local;
    // Four segments of about 1.5 MiB, the last one three bytes longer.
    const std::string bytes = testsupport::BinaryBytes((6 << 20) + 3, 11);
    testsupport::WriteFile(root / "big.bin", bytes);
    const ThrottledServer server(root.Path(""), scratch.Path(""), 2 << 20);
    ASSERT_FALSE(server.Port().empty()) << "tools/pyftpd.py did not start";
    // Passive only: pyftpdlib drops some of several active-mode data
    // connections made at once (its own clients meet the same);
    // CliRealServer.SegmentsMakeUpTheWholeFile runs segments in active mode
    // against vsftpd.
    for (const bool active : { false }) {
        SCOPED_TRACE(active ? "active" : "passive");
        std::vector<std::string> args { "get", "--segments",
                                        "4",   "--retry",
                                        "2",   "ftp://seg:seg-pw@127.0.0.1:" + server.Port() + "/big.bin" };
        if (active)
            args.emplace_back("--active");
        const ProgramOutcome run = RunProgram(args, { local.Path(""), local.Path(""), false, 60000 });
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadFile(local / "big.bin"), bytes));
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(local.Path("")))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string> { "big.bin" }) << "no part or piece is left";
        std::filesystem::remove(local / "big.bin");
    }
}

} // namespace
