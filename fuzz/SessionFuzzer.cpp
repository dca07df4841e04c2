// A whole control-connection exchange: a real TKivFTP talks over loopback to
// a server that plays the fuzz input as its side of the dialogue.
//
// The input is the server's byte stream, cut into chunks at each 0xFF byte:
//
//     220 ready\r\n <FF> 331 password\r\n <FF> 230 in\r\n <FF> ...
//
// The server sends the first chunk as soon as the client connects; before
// each further chunk it waits (at most 50 ms) for the next line the client
// sends, so each chunk answers one command, and a chunk may equally hold half
// a reply or several. It does not wait while nothing it sent since the last
// line taken ends a line: the client cannot have a reply to answer yet. A chunk that begins with 0xFE is data instead:
// its other bytes go over the next data connection the client opens to the server's data port, which is closed after
// them. In a control chunk the text
// "{P}" becomes the data port as a PASV reply writes it ("h,l"); a PASV reply
// with any other port sends the client to a port nobody serves, which the
// client must report as a connection error. After its last chunk, or 1 s
// after the client connected, or when the client closes, the server closes
// the connection. Every wait of the server is bounded.
//
// The client logs in (TimeOut 500 ms, passive mode, the listing parser on),
// and if that succeeds changes directory, lists, downloads one file into a
// temporary directory and disconnects. platform::Exception is the
// components' way to report a failure; any other exception, a crash, a
// sanitizer report or a hang is a finding.
//
// The target moves into a network namespace of its own at start (as root, or
// through a user namespace otherwise), where the loopback interface serves
// only this process: no fuzzed port can reach another program's server. Set
// TAVIRO_FUZZ_SHARED_NETWORK=1 to run it where that is not possible.
// TAVIRO_FUZZ_TRACE=1 shows the client's report of every step on standard
// error, to follow what an input does (build-fuzz/fuzz/fuzz_session FILE).

#include "fuzz/FuzzCheck.h"

#include "ftp/KivFtp.h"
#include "platform/SysUtils.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Clock = std::chrono::steady_clock;
using fuzzcheck::Require;

constexpr std::uint8_t kChunkSeparator = 0xFF;
constexpr std::uint8_t kDataChunkMark = 0xFE;
constexpr std::string_view kPortToken = "{P}";
constexpr std::size_t kMaxChunks = 32;
constexpr auto kScriptBound = std::chrono::milliseconds(1000);
constexpr int kLineWaitMs = 50;
constexpr int kDataAcceptWaitMs = 200;
constexpr int kDrainMs = 100;
constexpr std::int32_t kClientTimeOutMs = 500;

std::filesystem::path g_workDir;
bool g_trace = false;

// Network isolation.

bool WriteProcFile(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

bool BringLoopbackUp()
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq request {};
    std::memcpy(request.ifr_name, "lo", 3);
    bool up = ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    close(s);
    return up;
}

// A network namespace of this process's own, with the loopback interface up.
bool EnterOwnNetwork(std::string& why)
{
    if (unshare(CLONE_NEWNET) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            why = std::string("unshare: ") + std::strerror(errno);
            return false;
        }
        // Keep the same user and group inside, so the temporary files belong to them.
        WriteProcFile("/proc/self/setgroups", "deny");
        if (!WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
            || !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            why = "cannot map the user into the user namespace";
            return false;
        }
    }
    if (!BringLoopbackUp()) {
        why = std::string("cannot bring up the loopback interface: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// The server side.

struct Chunk {
    bool data = false;
    std::string bytes;
};

std::vector<Chunk> SplitScript(const std::uint8_t* data, std::size_t size)
{
    std::vector<Chunk> chunks;
    std::size_t begin = 0;
    while (begin <= size && chunks.size() < kMaxChunks) {
        std::size_t end = begin;
        while (end < size && data[end] != kChunkSeparator)
            ++end;
        Chunk chunk;
        chunk.data = end > begin && data[begin] == kDataChunkMark;
        const std::size_t from = chunk.data ? begin + 1 : begin;
        chunk.bytes = fuzzcheck::AsText(data + from, end - from);
        chunks.push_back(std::move(chunk));
        begin = end + 1;
    }
    return chunks;
}

int RemainingMs(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Whether `events` came on `fd` within `ms` milliseconds.
bool PollFor(int fd, short events, int ms)
{
    pollfd p { fd, events, 0 };
    int ready = 0;
    do
        ready = poll(&p, 1, ms);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

class Listener {
public:
    Listener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Require(m_fd >= 0, "the server gets a socket");
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x7F000001u);
        address.sin_port = 0;
        Require(bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(m_fd, 8) == 0,
                "the server listens on 127.0.0.1");
        socklen_t length = sizeof address;
        Require(getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0, "the server knows its port");
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(m_fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t Port() const { return m_port; }

    // The next connection, or -1 when none came within `ms` milliseconds.
    int AcceptWithin(int ms) const
    {
        if (!PollFor(m_fd, POLLIN, ms))
            return -1;
        return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

void SendWithin(int fd, const std::string& bytes, Clock::time_point end)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!PollFor(fd, POLLOUT, RemainingMs(end)))
                return;
        } else {
            return;
        }
    }
}

class ScriptServer {
public:
    explicit ScriptServer(std::vector<Chunk> script)
        : m_script(std::move(script))
    {
    }
    ~ScriptServer()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    std::uint16_t Port() const { return m_control.Port(); }
    void Start()
    {
        m_thread = std::thread([this] { Run(); });
    }
    void Join() { m_thread.join(); }

private:
    void Run()
    {
        const auto end = Clock::now() + kScriptBound;
        const int control = m_control.AcceptWithin(RemainingMs(end));
        if (control < 0)
            return;
        bool first = true;
        for (const Chunk& chunk : m_script) {
            if (RemainingMs(end) == 0)
                break;
            if (chunk.data) {
                ServeData(chunk.bytes, end);
                continue;
            }
            if (!first && !TakeLine(control, end))
                break;
            first = false;
            SendWithin(control, WithPort(chunk.bytes), end);
            if (chunk.bytes.find('\n') != std::string::npos)
                m_lineSent = true;
        }
        shutdown(control, SHUT_WR);
        Drain(control);
        close(control);
    }

    // Waits for the client's next line (at most kLineWaitMs); false when the
    // client has closed the connection.
    bool TakeLine(int control, Clock::time_point end)
    {
        if (m_pendingLines == 0 && !m_lineSent)
            return true;
        const auto wait = std::min(Clock::now() + std::chrono::milliseconds(kLineWaitMs), end);
        while (m_pendingLines == 0) {
            if (!PollFor(control, POLLIN, RemainingMs(wait)))
                return true; // no command came: the chunk goes out all the same
            char buffer[4096];
            const ssize_t n = recv(control, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] == '\n')
                    ++m_pendingLines;
        }
        --m_pendingLines;
        m_lineSent = false;
        return true;
    }

    void ServeData(const std::string& bytes, Clock::time_point end)
    {
        const int data = m_data.AcceptWithin(std::min(kDataAcceptWaitMs, RemainingMs(end)));
        if (data < 0)
            return;
        SendWithin(data, bytes, end);
        close(data);
    }

    // Reads what the client still sends until it closes, at most kDrainMs.
    static void Drain(int control)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(kDrainMs);
        char buffer[4096];
        while (PollFor(control, POLLIN, RemainingMs(end)))
            if (recv(control, buffer, sizeof buffer, 0) <= 0)
                return;
    }

    std::string WithPort(std::string bytes) const
    {
        const std::string port = std::to_string(m_data.Port() >> 8) + "," + std::to_string(m_data.Port() & 0xFF);
        for (std::size_t at = bytes.find(kPortToken); at != std::string::npos;
             at = bytes.find(kPortToken, at + port.size()))
            bytes.replace(at, kPortToken.size(), port);
        return bytes;
    }

    std::vector<Chunk> m_script;
    Listener m_control;
    Listener m_data;
    int m_pendingLines = 0;  // lines the client sent that no chunk answered yet
    bool m_lineSent = false; // a line end went out since the last line taken
    std::thread m_thread;
};

// The client side.

template <typename Operation>
void Attempt(Operation&& operation)
{
    try {
        operation();
    } catch (const platform::Exception&) {
        // The component reported a failure, as it may for any reply.
    }
}

void RunClient(std::uint16_t port, const std::string& localFile)
{
    kivftp::TKivFTP ftp(nullptr);
    ftp.Host = "127.0.0.1";
    ftp.Port = port;
    ftp.UserID = "fuzz";
    ftp.Password = "fuzz";
    ftp.TimeOut = kClientTimeOutMs;
    ftp.Passive = true;
    ftp.ParseList = true;
    ftp.OnListItem = [](const std::string&) {};
    if (g_trace) {
        ftp.ReportLevel = static_cast<std::int32_t>(doziz::Report::Detail);
        ftp.OnStatus = [](platform::TComponent*, const std::string& text) {
            std::fprintf(stderr, "client: %s%s", text.c_str(), text.ends_with('\n') ? "" : "\n");
        };
    }
    try {
        ftp.Connect();
    } catch (const platform::Exception&) {
        return;
    }
    Attempt([&] { ftp.ChangeDir("pub"); });
    Attempt([&] { ftp.List(); });
    Attempt([&] { ftp.Download("file.bin", localFile); });
    Attempt([&] { ftp.Disconnect(); });
}

void RemoveWorkDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_workDir, ignored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    const char* shared = std::getenv("TAVIRO_FUZZ_SHARED_NETWORK");
    if (shared == nullptr || std::string(shared) != "1") {
        std::string why;
        if (!EnterOwnNetwork(why)) {
            std::fprintf(stderr,
                         "fuzz_session: cannot enter a network namespace of its own (%s); "
                         "set TAVIRO_FUZZ_SHARED_NETWORK=1 to fuzz on the shared loopback\n",
                         why.c_str());
            std::exit(2);
        }
    }
    const char* trace = std::getenv("TAVIRO_FUZZ_TRACE");
    g_trace = trace != nullptr && std::string(trace) == "1";
    std::string pattern = (std::filesystem::temp_directory_path() / "taviro-fuzz-XXXXXX").string();
    Require(mkdtemp(pattern.data()) != nullptr, "a temporary directory for the downloads");
    g_workDir = pattern;
    std::atexit(RemoveWorkDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ScriptServer server(SplitScript(data, size));
    server.Start();
    const std::filesystem::path localFile = g_workDir / "file.bin";
    RunClient(server.Port(), localFile.string());
    server.Join();
    std::error_code ignored;
    std::filesystem::remove(localFile, ignored);
    return 0;
}
