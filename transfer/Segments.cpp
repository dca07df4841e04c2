#include "transfer/Segments.h"

#include "transfer/LocalFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace transfer {

namespace {

struct Range {
    std::int64_t offset = 0;
    std::int64_t end = 0; // one past the last byte
};

// `size` bytes shared out over `count` ranges, the first ones a byte longer
// where it does not divide.
std::vector<Range> RangesOf(std::int64_t size, int count)
{
    std::vector<Range> ranges;
    const std::int64_t share = size / count;
    const std::int64_t rest = size % count;
    std::int64_t offset = 0;
    for (int i = 0; i < count; ++i) {
        const std::int64_t length = share + (i < rest ? 1 : 0);
        ranges.push_back({ offset, offset + length });
        offset += length;
    }
    return ranges;
}

[[noreturn]] void RaiseLocal(const std::string& what, const std::string& path)
{
    throw kivftp::Exception("cannot " + what + " " + path + ": " + std::strerror(errno),
                            kivftp::FailureKind::LocalFile);
}

// A file of `size` bytes that holds none yet (sparse), so that a resumed
// download appends at `size`.
void MakeHoleOf(const std::string& path, std::int64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        RaiseLocal("create", path);
    const bool sized = ::ftruncate(fd, size) == 0;
    ::close(fd);
    if (!sized)
        RaiseLocal("size", path);
}

// Copies the bytes of `range` from `from` to the same place in the open
// file `to`.
void CopyRange(const std::string& from, int to, const std::string& toName, const Range& range)
{
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        RaiseLocal("read", from);
    std::vector<char> buffer(1 << 20);
    std::int64_t at = range.offset;
    while (at < range.end) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(range.end - at, std::ssize(buffer)));
        const ssize_t got = ::pread(fd, buffer.data(), want, at);
        if (got <= 0) {
            ::close(fd);
            if (got == 0)
                errno = EIO;
            RaiseLocal("read", from);
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::pwrite(to, buffer.data() + written, static_cast<std::size_t>(got - written),
                                         at + written);
            if (put < 0) {
                ::close(fd);
                RaiseLocal("write", toName);
            }
            written += put;
        }
        at += got;
    }
    ::close(fd);
}

// One segment on `session`: REST at the end of what its file holds, and
// the data connection closed once the range is complete. The last range
// runs to the file's end, where the component checks that the server sent
// no more than was left: a server that ignores REST is found there.
void FetchRange(const Retry& retry, kivftp::TKivFTP& first, const SegmentedDownload& download, const Range& range,
                std::int64_t fileSize, const std::string& pieceFile, const RetryEvent& onRetry)
{
    const bool last = range.end == fileSize;
    if (LocalFileSize(pieceFile) < range.offset)
        MakeHoleOf(pieceFile, range.offset);
    kivftp::TKivFTP* session = &first;
    const auto attempt = [&](int tried) {
        if (tried > 0)
            download.ReopenSession(*session);
        const std::int64_t startAt = LocalFileSize(pieceFile);
        if (startAt >= range.end)
            return;
        const std::int64_t wanted = range.end - startAt;
        session->OnPacketRecvd = [session, wanted, last](platform::TComponent*) {
            if (!last && session->BytesRecvd() >= wanted && session->DataSocket())
                session->DataSocket()->Cancel();
        };
        try {
            session->DownloadRestore(download.File.RemoteFile, pieceFile);
        } catch (...) {
            // The range is whole: the close that ended it is no failure.
            if (LocalFileSize(pieceFile) < range.end)
                throw;
        }
    };
    const auto judge = [&session](const FileOutcome& failure) {
        return FailureMayPass(failure) && !session->ResumeRejected();
    };
    retry.Run(attempt, judge, onRetry);
}

// Whether a segment's failure says that segments cannot be used here: the
// server refused a login beside the first (421: too many), or REST or the
// like for good.
bool RefusesSegments(const FileOutcome& outcome)
{
    if (outcome.Done)
        return false;
    if (outcome.Kind == kivftp::FailureKind::LoginRefused)
        return true;
    return outcome.Kind == kivftp::FailureKind::Refused && (outcome.ReplyCode == 421 || !FailureMayPass(outcome));
}

void RemoveFiles(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        ::unlink(name.c_str());
}

void OneStream(const Retry& retry, kivftp::TKivFTP& session, const Reconnect& reconnect,
               const SegmentedDownload& download, const RetryEvent& onRetry)
{
    FileTransfer file = download.File;
    file.Start = StartAt::Beginning;
    DownloadFile(retry, session, reconnect, file, onRetry);
}

} // namespace

std::string PartName(const std::string& localFile)
{
    return localFile + ".part";
}

SegmentsRun DownloadInSegments(const Retry& retry, kivftp::TKivFTP& session, const Reconnect& reconnect,
                               const SegmentedDownload& download, const RetryEvent& onRetry)
{
    const std::int64_t size = session.FileSize(download.File.RemoteFile);
    const int count = static_cast<int>(
        std::clamp<std::int64_t>(size / kSmallestSegment, 1, std::max(download.Segments, 1)));
    if (size < 0 || count < 2) {
        OneStream(retry, session, reconnect, download, onRetry);
        return SegmentsRun::OneStream;
    }
    const std::vector<Range> ranges = RangesOf(size, count);
    const std::string part = PartName(download.File.LocalFile);
    std::vector<std::string> pieces;
    for (int i = 0; i < count; ++i)
        pieces.push_back(part + "." + std::to_string(i));

    // Sessions may run on threads of their own: the caller hears of their
    // retries one at a time.
    std::mutex noticeLock;
    const RetryEvent notice = [&noticeLock, &onRetry](const RetryNotice& retried) {
        const std::lock_guard<std::mutex> held(noticeLock);
        if (onRetry)
            onRetry(retried);
    };
    // Set by the segment whose server did not resume where asked.
    std::atomic<bool> restIgnored = false;
    std::vector<SessionPool::Job> jobs;
    for (int i = 0; i < count; ++i) {
        jobs.emplace_back([&, i](kivftp::TKivFTP& segmentSession) {
            try {
                FetchRange(retry, segmentSession, download, ranges[static_cast<std::size_t>(i)], size,
                           pieces[static_cast<std::size_t>(i)], notice);
            } catch (...) {
                if (segmentSession.ResumeRejected())
                    restIgnored = true;
                throw;
            }
            FileOutcome done;
            done.Name = download.File.Name;
            done.Done = true;
            done.Bytes = ranges[static_cast<std::size_t>(i)].end - ranges[static_cast<std::size_t>(i)].offset;
            return done;
        });
    }
    SessionPool pool(download.OpenSession, count);
    const std::vector<FileOutcome> outcomes = pool.Run(jobs);
    for (const FileOutcome& outcome : outcomes) {
        if (restIgnored || RefusesSegments(outcome)) {
            RemoveFiles(pieces);
            OneStream(retry, session, reconnect, download, onRetry);
            return SegmentsRun::OneStream;
        }
    }
    for (const FileOutcome& outcome : outcomes) {
        if (!outcome.Done) {
            RemoveFiles(pieces);
            throw kivftp::Exception(outcome.Reason, outcome.Kind, outcome.ReplyCode);
        }
    }

    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        RaiseLocal("create", part);
    try {
        for (int i = 0; i < count; ++i)
            CopyRange(pieces[static_cast<std::size_t>(i)], fd, part, ranges[static_cast<std::size_t>(i)]);
    } catch (...) {
        ::close(fd);
        RemoveFiles(pieces);
        throw;
    }
    const bool closed = ::close(fd) == 0;
    RemoveFiles(pieces);
    if (!closed)
        RaiseLocal("write", part);
    const std::int64_t got = LocalFileSize(part);
    if (got != size)
        throw kivftp::Exception("Segments do not make up the file: " + std::to_string(got) + " bytes where the server "
                                    + "holds " + std::to_string(size) + "; " + part + " is kept",
                                kivftp::FailureKind::Verification);
    if (std::rename(part.c_str(), download.File.LocalFile.c_str()) != 0)
        RaiseLocal("rename " + part + " to", download.File.LocalFile);
    return SegmentsRun::Segmented;
}

} // namespace transfer
