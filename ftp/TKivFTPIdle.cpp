#include "ftp/DataOperations.h"
#include "ftp/KivFtp.h"

#include <memory>

// A NOOP now and then while the session is idle between commands, so that
// a server or a firewall that ends quiet sessions keeps it.

namespace kivftp {

void TKivFTP::StartIdleNoop()
{
    if (IdleNoopMs <= 0) {
        if (m_idleTimer)
            m_idleTimer->SetEnabled(false);
        return;
    }
    if (!m_idleTimer)
        m_idleTimer = std::make_unique<TThreadTimer>(nullptr);
    m_idleTimer->SetInterval(static_cast<std::uint32_t>(IdleNoopMs));
    m_idleTimer->SetOnTimer([this](TComponent*) { IdleNoop(); });
    m_idleTimer->SetEnabled(true);
}

// The timer runs from whatever pump dispatches it. Only a session that is
// connected and idle gets the NOOP: no wait of this component runs (a
// command's reply may be on its way), no listing or transfer runs, and no
// final reply of a failed transfer is still owed, which the NOOP's reply
// would be taken for.
void TKivFTP::IdleNoop()
{
    if (IdleNoopMs <= 0 || !Connected || Waiting() || m_operation || m_finalReplyPending || m_idleNoopRunning)
        return;
    m_idleNoopRunning = true;
    try {
        StatusMessage(Report::Protocol, "NOOP");
        RequireReply(Transaction("NOOP"));
    } catch (...) {
        // The next command finds the session as the NOOP left it.
    }
    m_idleNoopRunning = false;
}

} // namespace kivftp
