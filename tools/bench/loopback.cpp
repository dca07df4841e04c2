// The loopback limit of this machine, for tools/bench.sh: how fast one file
// goes over a 127.0.0.1 TCP connection when neither end does anything else.
// A child process sends it with sendfile, as the FTP servers of the
// benchmark do; the reader takes 256 KiB at a time, woken only once that
// much waits (SO_RCVLOWAT), and drops the bytes, as the downloads into
// /dev/null do. Of the readers tried (64 KiB and 256 KiB blocks, with and
// without the mark, and MSG_WAITALL) this one came out fastest; still, it
// marks the machine's pace in a run rather than a ceiling, and a client
// whose receive loop wakes as seldom may come out ahead of it.
//
//   loopback FILE
//
// Prints "seconds=S GBps=G" for the transfer alone; exits 1 when fewer
// bytes than the file's came, 2 on a usage or set-up error.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBlock = 256 * 1024;

// Sends the whole file to the first connection on `listener`; 0 when all went.
int Send(int listener, int file, off_t size)
{
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0)
        return 1;
    off_t at = 0;
    while (at < size) {
        const ssize_t n = ::sendfile(peer, file, &at, static_cast<std::size_t>(size - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
    }
    ::close(peer);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: loopback FILE\n");
        return 2;
    }
    const int file = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info { };
    if (file < 0 || ::fstat(file, &info) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("loopback: listener");
        return 2;
    }
    const pid_t sender = ::fork();
    if (sender < 0)
        return 2;
    if (sender == 0)
        ::_exit(Send(listener, file, info.st_size));

    const int reader = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (reader < 0 || ::connect(reader, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("loopback: connect");
        ::kill(sender, SIGTERM);
        ::waitpid(sender, nullptr, 0);
        return 2;
    }
    const int mark = kBlock;
    ::setsockopt(reader, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
    std::vector<char> block(kBlock);
    long long got = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const ssize_t n = ::recv(reader, block.data(), block.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int status = 0;
    ::waitpid(sender, &status, 0);
    if (got != info.st_size || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "loopback: %lld of %lld bytes\n", got, static_cast<long long>(info.st_size));
        return 1;
    }
    std::printf("seconds=%.4f GBps=%.2f\n", seconds, static_cast<double>(got) / seconds / 1e9);
    return 0;
}
