#pragma once

// Fixtures of the socket-level tests: a component connected to a scripted
// loopback peer, the text of an exception and a bounded pump loop.

#include "platform/EventLoop.h"
#include "socket/Doziz.h"
#include "support/ScriptedPeer.h"

#include <chrono>
#include <functional>
#include <string>

namespace sockettest {

using testsupport::ScriptedPeer;

// Pumps messages until `done` holds or `timeoutMs` pass; returns `done()`.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int pass = 0; pass < 100000 && !done() && std::chrono::steady_clock::now() < deadline; ++pass)
        platform::loop::ProcessMessages();
    return done();
}

// The text of the exception `f` raises, or "(no exception)".
inline std::string ExceptionText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// A component connected to a peer that runs `script` (started before the
// component connects). The component goes first when the two are destroyed,
// so a peer waiting for the client's close sees it.
struct Connection {
    explicit Connection(const std::function<void(ScriptedPeer&)>& script)
        : sock(nullptr)
    {
        script(peer);
        peer.Start();
        sock.Host = "127.0.0.1";
        sock.Port = peer.Port();
        sock.Connect();
    }
    ScriptedPeer peer;
    doziz::TVazadezuv sock;
};

} // namespace sockettest
