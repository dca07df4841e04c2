// Runs one piece of FTP work with TKivFTP and prints what it moved, its
// wall time and the CPU time the process spent, for side-by-side comparison
// with other FTP clients in tools/bench.sh.
//
//   ftpbench HOST PORT USER PASSWORD get REMOTE LOCAL [passive|active]
//   ftpbench HOST PORT USER PASSWORD put REMOTE LOCAL [passive|active]
//   ftpbench HOST PORT USER PASSWORD resume REMOTE LOCAL [passive|active]
//   ftpbench HOST PORT USER PASSWORD list|nlst DIRECTORY [passive|active]
//   ftpbench HOST PORT USER PASSWORD sessions COUNT
//
// resume continues a download from the local file's size; list and nlst
// count the lines of a long or a name listing of DIRECTORY; sessions
// connects, logs in and quits COUNT times in this one process.

#include "ftp/KivFtp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

namespace {

double CpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Server {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    bool passive = true;
};

void Prepare(kivftp::TKivFTP& ftp, const Server& server)
{
    ftp.Host = server.host;
    ftp.Port = server.port;
    ftp.UserID = server.user;
    ftp.Password = server.password;
    ftp.TimeOut = 10000;
    ftp.Passive = server.passive;
}

// Connect, log in and QUIT `count` times; returns the sessions made.
std::int64_t RunSessions(const Server& server, int count)
{
    for (int i = 0; i < count; ++i) {
        kivftp::TKivFTP ftp(nullptr);
        Prepare(ftp, server);
        ftp.Connect();
        ftp.Disconnect();
    }
    return count;
}

// One transfer or listing on one session; returns bytes moved or lines listed.
std::int64_t RunWork(const Server& server, const std::string& work, const std::string& remote, const std::string& local)
{
    kivftp::TKivFTP ftp(nullptr);
    Prepare(ftp, server);
    ftp.Connect();
    std::int64_t amount = 0;
    ftp.OnPacketRecvd = [&](platform::TComponent*) { amount = ftp.BytesRecvd(); };
    ftp.OnPacketSent = [&](platform::TComponent*) { amount = ftp.BytesSent(); };
    if (work == "get") {
        ftp.Download(remote, local);
    } else if (work == "resume") {
        ftp.DownloadRestore(remote, local);
    } else if (work == "put") {
        ftp.Upload(local, remote);
    } else {
        ftp.OnPacketRecvd = nullptr;
        ftp.OnListItem = [&](const std::string&) { ++amount; };
        if (!remote.empty())
            ftp.ChangeDir(remote);
        if (work == "list")
            ftp.List();
        else
            ftp.Nlist();
    }
    ftp.Disconnect();
    return amount;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string work = argc > 5 ? argv[5] : "";
    const bool sessions = work == "sessions" && argc > 6;
    const bool listing = (work == "list" || work == "nlst") && argc > 6;
    const bool transfer = (work == "get" || work == "put" || work == "resume") && argc > 7;
    if (!sessions && !listing && !transfer) {
        std::fprintf(stderr,
                     "usage: %s HOST PORT USER PASSWORD get|put|resume REMOTE LOCAL [passive|active]\n"
                     "       %s HOST PORT USER PASSWORD list|nlst DIRECTORY [passive|active]\n"
                     "       %s HOST PORT USER PASSWORD sessions COUNT\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    Server server { argv[1], std::atoi(argv[2]), argv[3], argv[4], true };
    const int modeArg = listing ? 7 : 8;
    server.passive = !(argc > modeArg && std::string(argv[modeArg]) == "active");
    try {
        const double cpuBefore = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t amount = sessions ? RunSessions(server, std::atoi(argv[6]))
                                             : RunWork(server, work, argv[6], transfer ? argv[7] : "");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = CpuSeconds() - cpuBefore;
        std::printf("%s=%lld seconds=%.3f cpu=%.3f\n", transfer ? "bytes" : (listing ? "lines" : "sessions"),
                    static_cast<long long>(amount), seconds, cpu);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ftpbench: %s\n", e.what());
        return 1;
    }
}
