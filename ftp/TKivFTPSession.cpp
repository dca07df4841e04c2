#include "ftp/KivFtp.h"

#include "ftp/ReplyCodes.h"
#include "socket/Events.h"

#include <exception>
#include <string>

namespace kivftp {

using doziz::EventPolicy;
using doziz::RaiseEvent;

namespace {

// How long Disconnect waits for the answer to QUIT when TimeOut is 0.
constexpr std::int32_t kQuitWaitMs = 3000;
// The port of FTP over TLS from the first byte.
constexpr std::int32_t kImplicitTlsPort = 990;
// How many preliminary replies a USER or PASS may get before its real one.
constexpr int kMaxPreliminaryReplies = 8;
// How many lines that do not answer QUIT may come before its reply.
constexpr int kMaxSkippedQuitReplies = 8;

} // namespace

void TKivFTP::Connect()
{
    Canceled = false;
    if (Connected)
        return;
    ClearInput();
    // A reply owed in an earlier session is not owed in this one.
    m_finalReplyPending = false;
    m_features.clear();
    m_featuresAsked = false;
    m_machineListRefused = false;
    m_names.reset(); // a new session's names are told afresh
    m_hashSelected.clear();
    m_peerFingerprint.clear();
    if (Security == TFTPSecurity::secImplicitTLS && Port == 21)
        Port = kImplicitTlsPort;
    // A failure to make the TCP connection leaves from here: nothing was sent.
    TVazadezuv::Connect();
    // A transfer keeps the control connection silent for as long as it
    // takes; without probes a NAT or firewall between may forget it, and
    // the final reply of an intact transfer would be lost.
    KeepConnectionAlive();
    try {
        Login();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        try {
            Disconnect();
        } catch (const FTPException&) {
            // A refused QUIT replaces the login's exception; the connection
            // is closed all the same.
            throw;
        } catch (const doziz::ESockError&) {
            // The connection is broken (reset, closed); Disconnect has closed
            // our end. The login's exception says more than this one.
        }
        StatusMessage(Report::Protocol, "Disconnected");
        std::rethrow_exception(failure);
    }
}

void TKivFTP::Login()
{
    if (Security == TFTPSecurity::secImplicitTLS)
        SecureControlConnection();
    ReadGreeting();
    // Before any USER, the firewall's and the proxy's included.
    if (Security == TFTPSecurity::secExplicitTLS || Security == TFTPSecurity::secExplicitTLSIfOffered)
        NegotiateExplicitTls();

    if (FWAuthenticate) {
        // The firewall's user name is not reported.
        LoginTransaction("USER " + FWUserID, LoginStep::User);
        if (ReplyNumber == reply::kNeedPassword) {
            StatusMessage(Report::Protocol, "PASS ");
            LoginTransaction("PASS " + FWPassword, LoginStep::Password);
        }
    }

    if (UserID.empty() || Password.empty()) {
        bool handled = false;
        RaiseEvent<EventPolicy::Propagate>(OnAuthenticationNeeded, handled); // may fill in UserID and Password
    }

    ProxyDialogue();

    if (Proxy.empty() || FirewallType != TFirewallType::FTUser) {
        StatusMessage(Report::Protocol, "USER " + UserID);
        LoginTransaction("USER " + UserID, LoginStep::User);
    }
    if (ReplyNumber == reply::kNeedPassword) {
        // Never the password itself, at any report level.
        StatusMessage(Report::Protocol, "PASS ");
        LoginTransaction("PASS " + Password, LoginStep::Password);
    }

    ProtectDataConnections();
    SetTransferTypeImage();
    StartIdleNoop();
    RaiseEvent<EventPolicy::Propagate>(OnConnect, this);
}

// "220-Welcome\r\n" " to the server\r\n" "220 Ready\r\n": the number and the
// text come from the first line, the rest is reported only.
//
// "120 Service ready in 2 minutes" is not the greeting yet: the real one
// follows, and nothing is sent before it.
void TKivFTP::ReadGreeting()
{
    do {
        ReadNextReply();
        CheckLoginReply(LastReply, reply::kGreetingRefused);
    } while (reply::kPreliminary.Holds(ReplyNumber));
}

// The first line of a reply that comes without a command of its own (a
// greeting, the reply after a preliminary one): it sets LastReply and
// ReplyNumber, as the first line of a Transaction does.
std::string TKivFTP::ReadNextReply()
{
    ReplyNumber = 0;
    LastReply = ReadLn();
    if (!LastReply.empty()) {
        StatusMessage(Report::Protocol, LastReply);
        ReplyNumber = doziz::ParseReplyNumber(LastReply);
    }
    return LastReply;
}

// A USER or PASS of the login. "125 Wait" is followed by the real reply,
// which is read and judged in its turn. Only a completion logs in; past a
// USER, "331 Password required" goes on to PASS. Anything else fails the
// login: a refusal, "332 Need account" (this component has no account to
// send), and a code such as 400 or 300 that logs nobody in.
void TKivFTP::LoginTransaction(const std::string& command, LoginStep step)
{
    std::string reply = TVazadezuv::Transaction(command);
    CheckLoginReply(reply, reply::kLoginRefused);
    for (int preliminary = 1; reply::kPreliminary.Holds(ReplyNumber); ++preliminary) {
        // A server that only ever says "wait" logs nobody in either.
        if (preliminary > kMaxPreliminaryReplies)
            FailLogin(reply);
        reply = ReadNextReply();
        CheckLoginReply(reply, reply::kLoginRefused);
    }
    const bool passwordNext = step == LoginStep::User && ReplyNumber == reply::kNeedPassword;
    if (!reply::kCompletion.Holds(ReplyNumber) && !passwordNext)
        FailLogin(reply);
}

// An empty line (the server closed) and a line that is no reply at all fail
// the login as a refusal does: going on would report a login that never
// happened as a success. A line without a reply code is judged before any
// continuation line is read, since "SSH-2.0-..." would otherwise count as
// the start of a multi-line reply and wait for a line that never comes.
void TKivFTP::CheckLoginReply(const std::string& reply, reply::Range refused)
{
    if (!IsReplyCode(reply))
        FailLogin(reply);
    ReadContinuationLines(reply);
    if (m_replyCutShort)
        FailLogin({});
    if (refused.Holds(ReplyNumber))
        FailLogin(reply);
}

// The proxy is told where to go; its reply is not tested, but a proxy that
// closed the connection instead of answering ends the login.
void TKivFTP::ProxyDialogue()
{
    if (Proxy.empty())
        return;
    std::string reply;
    switch (FirewallType) {
    case TFirewallType::FTUser:
        reply = Transaction("USER " + UserID + "@" + Host);
        break;
    case TFirewallType::FtOpen:
        reply = Transaction("OPEN " + Host);
        break;
    case TFirewallType::FtSite:
        reply = Transaction("SITE " + Host);
        break;
    }
    if (reply.empty() || m_replyCutShort)
        FailLogin({});
}

void TKivFTP::FailLogin(const std::string& reply)
{
    RaiseEvent<EventPolicy::Propagate>(OnConnectionFailed, this);
    if (reply.empty())
        throw doziz::ESockError(text::kConnectionClosed);
    // "421 Service not available": the server is going, whatever was asked.
    throw FTPException(reply, doziz::ParseReplyNumber(reply) == reply::kClosing ? FailureKind::ConnectionLost
                                                                                : FailureKind::LoginRefused);
}

// Transfers run in image type: in the default ASCII type a server that
// translates line ends corrupts every binary file. The reply is not tested;
// a server that refuses keeps its default, and the login stands.
void TKivFTP::SetTransferTypeImage()
{
    StatusMessage(Report::Protocol, "TYPE I");
    const std::string reply = Transaction("TYPE I");
    // ...but a server that closes, or says it is closing, ends the login.
    if (reply.empty() || m_replyCutShort)
        FailLogin({});
    // "125 Wait" or "331 Password required" to TYPE I belongs to another
    // command: the session is out of step, and closed.
    if (ReplyNumber == reply::kClosing || CloseIfOutOfStep("TYPE I"))
        FailLogin(reply);
}

void TKivFTP::Disconnect()
{
    Canceled = false;
    if (!Connected)
        return;
    StatusMessage(Report::Protocol, "QUIT");
    // A server that never answers QUIT keeps nobody waiting: with TimeOut 0
    // the wait is bounded all the same, and a time-out is the close asked for.
    const std::int32_t timeOut = TimeOut;
    if (TimeOut <= 0)
        TimeOut = kQuitWaitMs;
    try {
        m_directoryList.reset();
        Vendor = kVendorUnknown;
        DiscardStaleInput();
        const std::string reply = QuitTransaction();
        TimeOut = timeOut;
        if (reply::kAboveIntermediate.Holds(ReplyNumber))
            throw FTPException(reply);
    } catch (const doziz::ETimeOutError&) {
        TimeOut = timeOut; // the time-out has closed the connection already
        return;
    } catch (...) {
        TimeOut = timeOut;
        // A server that closed first has been seen closing: its close
        // raised OnDisconnect already, and once is all.
        if (Connected)
            TVazadezuv::Disconnect();
        throw;
    }
    if (Connected)
        TVazadezuv::Disconnect();
}

// QUIT's answer is "221 Goodbye". Before it may come a reply that answers
// something else: "150 ..." is never a final answer, and after a transfer
// that failed on this side the server's late "426 Connection closed;
// transfer aborted" is still owed. Such a line is reported and skipped, and
// the next one answers QUIT; when none comes within TimeOut the close goes
// on without a complaint. Without a reply owed, the first final reply is
// QUIT's own.
std::string TKivFTP::QuitTransaction()
{
    std::string reply = Transaction("QUIT");
    for (int skipped = 0; skipped < kMaxSkippedQuitReplies && !reply.empty(); ++skipped) {
        const bool preliminary = reply::kPreliminary.Holds(ReplyNumber);
        if (!preliminary && !(m_finalReplyPending && ReplyNumber != reply::kGoodbye))
            break;
        if (!preliminary)
            m_finalReplyPending = false;
        reply = ReadNextReply();
        ReadContinuationLines(reply);
    }
    m_finalReplyPending = false;
    return reply;
}

void TKivFTP::Abort()
{
    // Only the data connection: a user's Abort never cancels a wait for a
    // reply on the control connection. A time-out ends that wait all the
    // same, in ReadLn, which then closes the connection.
    if (DataSocket())
        DataSocket()->Cancel();
}

} // namespace kivftp
