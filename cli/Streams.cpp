#include "cli/Streams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace taviroftp {

namespace {

constexpr std::size_t kCopyBlock = 65536;

std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Writes all of `size` bytes; returns 0 or the error.
int WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Reads `from` to its end into `to`; returns 0 or the error.
int CopyAll(int from, int to)
{
    char block[kCopyBlock];
    for (;;) {
        const ssize_t n = ::read(from, block, sizeof block);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        const int error = WriteAll(to, block, static_cast<std::size_t>(n));
        if (error != 0)
            return error;
    }
}

} // namespace

StandardOutputCopy::StandardOutputCopy(int outFd)
    : m_outFd(outFd)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    m_readFd = ends[0];
    m_writeFd = ends[1];
    m_path = DescriptorPath(m_writeFd);
    m_thread = std::thread([this] { Copy(); });
}

StandardOutputCopy::~StandardOutputCopy()
{
    Finish();
}

void StandardOutputCopy::Copy()
{
    m_error = CopyAll(m_readFd, m_outFd);
    // A reader that has gone makes the writer fail instead of wait on a
    // full pipe.
    ::close(m_readFd);
}

std::string StandardOutputCopy::Finish()
{
    if (!m_thread.joinable())
        return {};
    ::close(m_writeFd);
    m_thread.join();
    return m_error == 0 ? std::string() : std::strerror(m_error);
}

StandardInputCopy::StandardInputCopy(int inFd)
{
    struct stat info { };
    if (::fstat(inFd, &info) != 0) {
        m_error = std::strerror(errno);
        return;
    }
    if (S_ISREG(info.st_mode)) {
        m_path = DescriptorPath(inFd);
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/taviro-ftp-XXXXXX";
    m_copyFd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_copyFd < 0) {
        m_error = name + ": " + std::strerror(errno);
        return;
    }
    // Gone from the directory at once: it lives as long as its descriptor.
    ::unlink(name.c_str());
    const int error = CopyAll(inFd, m_copyFd);
    if (error != 0) {
        m_error = std::strerror(error);
        return;
    }
    m_path = DescriptorPath(m_copyFd);
}

StandardInputCopy::~StandardInputCopy()
{
    if (m_copyFd >= 0)
        ::close(m_copyFd);
}

} // namespace taviroftp
