// The session pool against the real servers: several sessions, each on its
// own thread, moving files at once in passive and active mode, compared byte
// for byte; and a server that takes fewer sessions than the pool asks for.

#include "support/RealServers.h"
#include "support/ftp/FtpTestKit.h"

#include "transfer/SessionPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using kivftp::TKivFTP;
using testsupport::ReadRootFile;
using testsupport::RealServer;
using testsupport::UniqueName;
using transfer::FileOutcome;
using transfer::SessionPool;

std::unique_ptr<TKivFTP> LogIn(const RealServer& server, bool passive)
{
    auto session = std::make_unique<TKivFTP>(nullptr);
    session->Host = server.Host;
    session->Port = server.Port;
    session->UserID = server.User;
    session->Password = server.Password;
    session->Passive = passive;
    session->TimeOut = 20000;
    session->Connect();
    return session;
}

FileOutcome Done(const std::string& name)
{
    FileOutcome outcome;
    outcome.Name = name;
    outcome.Done = true;
    return outcome;
}

// Three sessions upload nine files of different sizes and fetch each back,
// each file on whichever session is free; every byte arrives unchanged.
// Active mode only against vsftpd: pyftpdlib (1.5.7) leaves some of several
// concurrent active-mode transfers waiting forever, with any client.
TEST(PoolRealServer, ParallelSessionsMoveEveryFileUnchanged)
{
    for (const RealServer& server : testsupport::RealServers()) {
        for (const bool passive : { true, false }) {
            if (!passive && server.Name == "pyftpdlib")
                continue;
            SCOPED_TRACE(server.Name + (passive ? ", passive" : ", active"));
            ftptest::TempDir dir;
            constexpr std::size_t kFiles = 9;
            std::vector<std::string> sources, remotes;
            std::vector<SessionPool::NamedJob> jobs;
            for (std::size_t i = 0; i < kFiles; ++i) {
                sources.push_back(ftptest::BinaryBytes(i * 37 * 1024 + i, static_cast<unsigned>(i + 1)));
                remotes.push_back(UniqueName("pool") + ".bin");
                const std::string local = dir.Path("source-" + std::to_string(i));
                const std::string fetched = dir.Path("fetched-" + std::to_string(i));
                ftptest::WriteFile(local, sources[i]);
                jobs.push_back({ remotes[i], [local, fetched, remote = remotes[i]](TKivFTP& session) {
                                    session.Upload(local, remote);
                                    session.Download(remote, fetched);
                                    return Done(remote);
                                } });
            }
            SessionPool pool([&] { return LogIn(server, passive); }, 3);
            const auto outcomes = pool.Run(jobs);
            ASSERT_EQ(outcomes.size(), kFiles);
            for (std::size_t i = 0; i < kFiles; ++i) {
                SCOPED_TRACE(remotes[i]);
                EXPECT_TRUE(outcomes[i].Done) << outcomes[i].Reason;
                EXPECT_TRUE(ftptest::SameBytes(ReadRootFile(server, remotes[i]), sources[i]));
                EXPECT_TRUE(
                    ftptest::SameBytes(ftptest::ReadFile(dir.Path("fetched-" + std::to_string(i))), sources[i]));
            }
        }
    }
}

// Four sessions against a server that takes two: the two extra logins are
// refused with 421, and the pool finishes every job with the two it has.
TEST(PoolRealServer, AServerThatRefusesExtraSessionsStillGetsEveryJobDone)
{
    for (const RealServer& server : testsupport::RealLimitedServers()) {
        constexpr int kPoolSessions = 4;
        ftptest::TempDir dir;
        std::atomic<int> arrived = 0;
        std::atomic<int> refused = 0;
        std::atomic<int> otherFailures = 0;
        SessionPool pool(
            [&] {
                // The four logins go out together, so that the limit bites.
                ++arrived;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (arrived < kPoolSessions && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                try {
                    return LogIn(server, true);
                } catch (const kivftp::Exception& e) {
                    ++(e.ReplyCode() == 421 ? refused : otherFailures);
                    throw;
                }
            },
            kPoolSessions);
        const std::vector<std::string> samples = { "readme.txt", "binary.bin", "empty.txt", "sub/nested.txt" };
        std::vector<SessionPool::NamedJob> jobs;
        for (std::size_t i = 0; i < 12; ++i) {
            const std::string remote = samples[i % samples.size()];
            jobs.push_back({ remote, [remote, local = dir.Path("copy-" + std::to_string(i))](TKivFTP& session) {
                                session.Download(remote, local);
                                return Done(remote);
                            } });
        }
        const auto outcomes = pool.Run(jobs);
        EXPECT_EQ(refused, kPoolSessions - testsupport::kLimitedSessions);
        EXPECT_EQ(otherFailures, 0);
        ASSERT_EQ(outcomes.size(), jobs.size());
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(outcomes[i].Done) << outcomes[i].Reason;
            EXPECT_TRUE(ftptest::SameBytes(ftptest::ReadFile(dir.Path("copy-" + std::to_string(i))),
                                           ReadRootFile(server, samples[i % samples.size()])));
        }
    }
}

} // namespace
