#pragma once

// A second session like a first one: for the sessions of a pool, of a
// retry and of segments, all made from the session the caller set up.

#include "ftp/KivFtp.h"

#include <memory>

namespace transfer {

// A session with the settings of `model` (host, port, mode, time-out,
// login, proxy, TLS, report level, name encoding, checksums, rate limit,
// idle NOOP), not connected; its
// events are the caller's to set.
std::unique_ptr<kivftp::TKivFTP> SessionLike(const kivftp::TKivFTP& model);

} // namespace transfer
