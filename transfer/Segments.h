#pragma once

// One large file fetched over several sessions at once, each from its own
// offset (REST) to the start of the next, so that a server that throttles
// each connection gives the sum of their rates. Each segment lands in a
// sparse file of its own, at its place; the pieces are then put together
// in the ".part" file, whose size is checked against the server's before it
// takes the file's name. A segment that fails in a way that may pass is
// retried on a fresh login and resumes where it stopped.
//
// One stream does the work instead when the server gives no size, when the
// file is too small to share out, or when it refuses what segments need
// (REST, or a login beside the first).

#include "transfer/Retry.h"
#include "transfer/SessionPool.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace transfer {

// How a segmented download went.
enum class SegmentsRun : std::uint8_t {
    Segmented, // the file came in segments
    OneStream, // it came over one stream on the caller's session
};

struct SegmentedDownload {
    FileTransfer File; // its Start is ignored: a segmented download starts afresh
    int Segments = 4;
    // Makes a session like the caller's, connected, logged in and in the
    // file's directory.
    SessionPool::Factory OpenSession;
    // Logs a session that the factory made in again on a fresh connection,
    // in the file's directory: what a segment's retry needs.
    std::function<void(kivftp::TKivFTP&)> ReopenSession;
};

// The smallest segment worth its own session.
inline constexpr std::int64_t kSmallestSegment = 1 << 20;

// The name of the file the pieces are put together in.
std::string PartName(const std::string& localFile);

// Fetches `download.File` as the header says; `session` is the caller's,
// which asks the size and carries the one stream when segments cannot be
// used (with `reconnect` for its retries). Raises the failure that ends it;
// the ".part" file then stays. `onRetry` hears of every segment's retries,
// one call at a time, on the thread that runs the segment.
SegmentsRun DownloadInSegments(const Retry& retry, kivftp::TKivFTP& session, const Reconnect& reconnect,
                               const SegmentedDownload& download, const RetryEvent& onRetry = {});

} // namespace transfer
