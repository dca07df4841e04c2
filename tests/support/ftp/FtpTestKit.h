#pragma once

// What the FTP component's tests share, above the base support: the code of
// an operation as a number, event logs (the session's and the transfers'),
// the outcome of a call as "type: message", the plain login as the component
// makes it, a watchdog that frees a client stuck in a wait, and the fixture of
// the data-connection wire tests.

#include "ftp/KivFtp.h"
#include "platform/Messages.h"
#include "platform/Windows.h"
#include "support/Files.h"
#include "support/ScriptedPeer.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ftptest {

using kivftp::FTPException;
using kivftp::TCmdType;
using kivftp::TKivFTP;
using testsupport::BinaryBytes;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::SameBytes;
using testsupport::ScriptedPeer;
using testsupport::TempDir;
using testsupport::WriteFile;

inline int Code(kivftp::TCmdType code)
{
    return static_cast<int>(code);
}

// Events and status texts in the order raised: status texts as "S:<text>",
// events by name with their code ("OnFailure(5)"). The logs below attach
// the events their tests follow.
struct EventRecord {
    std::vector<std::string> entries;

    // Entries that are not status texts.
    std::vector<std::string> Events() const
    {
        std::vector<std::string> out;
        for (const auto& e : entries)
            if (e.rfind("S:", 0) != 0)
                out.push_back(e);
        return out;
    }

    std::vector<std::string> Statuses() const
    {
        std::vector<std::string> out;
        for (const auto& e : entries)
            if (e.rfind("S:", 0) == 0)
                out.push_back(e.substr(2));
        return out;
    }

    bool Has(const std::string& entry) const { return IndexOf(entry) >= 0; }

    // Index of the first entry equal to `entry`, or -1.
    int IndexOf(const std::string& entry) const
    {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i] == entry)
                return static_cast<int>(i);
        return -1;
    }

protected:
    // The outcome events every log follows.
    void AttachOutcomes(TKivFTP& ftp)
    {
        ftp.OnStatus = [this](platform::TComponent*, const std::string& s) { entries.push_back("S:" + s); };
        ftp.OnSuccess = [this](TCmdType c) { entries.push_back("OnSuccess(" + std::to_string(Code(c)) + ")"); };
        ftp.OnUnSupportedFunction = [this](TCmdType c) {
            entries.push_back("OnUnSupportedFunction(" + std::to_string(Code(c)) + ")");
        };
        ftp.OnFailure = [this](bool&, TCmdType c) { entries.push_back("OnFailure(" + std::to_string(Code(c)) + ")"); };
    }
};

// The log of the session tests: outcomes and the connection's events.
struct SessionLog : EventRecord {
    void Attach(TKivFTP& ftp)
    {
        AttachOutcomes(ftp);
        ftp.OnConnect = [this](platform::TComponent*) { entries.push_back("OnConnect"); };
        ftp.OnConnectionFailed = [this](platform::TComponent*) { entries.push_back("OnConnectionFailed"); };
        ftp.OnDisconnect = [this](platform::TComponent*) { entries.push_back("OnDisconnect"); };
    }
};

// The log of the transfer tests: outcomes, the transaction's start and stop,
// listing lines as "L:<line>"; progress events are counted, not listed.
struct TransferLog : EventRecord {
    int packetsRecvd = 0;
    int packetsSent = 0;

    void Attach(TKivFTP& ftp)
    {
        AttachOutcomes(ftp);
        ftp.OnTransactionStart = [this](platform::TComponent*) { entries.push_back("OnTransactionStart"); };
        ftp.OnTransactionStop = [this](platform::TComponent*) { entries.push_back("OnTransactionStop"); };
        ftp.OnListItem = [this](const std::string& line) { entries.push_back("L:" + line); };
        ftp.OnPacketRecvd = [this](platform::TComponent*) { ++packetsRecvd; };
        ftp.OnPacketSent = [this](platform::TComponent*) { ++packetsSent; };
    }

    void Clear()
    {
        entries.clear();
        packetsRecvd = packetsSent = 0;
    }
};

// What a call ended with: "ok", or the most derived known exception type and
// its message, e.g. "FTPException: 530 Login incorrect.\r\n".
inline std::string Outcome(const std::function<void()>& call)
{
    try {
        call();
    } catch (const kivftp::FTPException& e) {
        return "FTPException: " + e.Message;
    } catch (const doziz::EAbortError& e) {
        return "EAbortError: " + e.Message;
    } catch (const doziz::ETimeOutError& e) {
        return "ETimeOutError: " + e.Message;
    } catch (const doziz::ESockError& e) {
        return "ESockError: " + e.Message;
    } catch (const platform::EConvertError& e) {
        return "EConvertError: " + e.Message;
    } catch (const platform::EStreamError& e) {
        return "EStreamError: " + e.Message;
    } catch (const platform::Exception& e) {
        return "Exception: " + e.Message;
    } catch (const std::exception& e) {
        return std::string("std::exception: ") + e.what();
    }
    return "ok";
}

// Points the component at the peer with a user and password.
inline void PointAt(TKivFTP& ftp, const ScriptedPeer& peer, const std::string& user = "bob",
                    const std::string& password = "s3cret", std::int32_t timeOut = 5000)
{
    ftp.Host = "127.0.0.1";
    ftp.Port = peer.Port();
    ftp.TimeOut = timeOut;
    ftp.UserID = user;
    ftp.Password = password;
}

inline void ConnectTo(TKivFTP& ftp, const ScriptedPeer& peer, std::int32_t timeOut = 5000)
{
    PointAt(ftp, peer, "bob", "s3cret", timeOut);
    ftp.Connect();
}

// The steps of a plain login as the component makes it.
inline ScriptedPeer& ScriptLogin(ScriptedPeer& peer, const std::string& user = "bob",
                                 const std::string& password = "s3cret")
{
    return peer.Send("220 Service ready\r\n")
        .ExpectAndReply("USER " + user + "\r\n", "331 Password required\r\n")
        .ExpectAndReply("PASS " + password + "\r\n", "230 Logged in\r\n")
        .ExpectAndReply("TYPE I\r\n", "200 Type set to I\r\n");
}

// The bytes that login sends.
inline std::string LoginBytes(const std::string& user = "bob", const std::string& password = "s3cret")
{
    return "USER " + user + "\r\nPASS " + password + "\r\nTYPE I\r\n";
}

inline const std::string kLoginBytes = LoginBytes();

// The watchdog for a client call: it aborts the data connection, cancels
// the control connection's wait and reports the control connection closed,
// so whatever the client waits for, the wait ends.
class ClientWatchdog : public testsupport::Watchdog {
public:
    explicit ClientWatchdog(TKivFTP& ftp, unsigned limitMs = DefaultLimitMs)
        : Watchdog(
            [&ftp] {
                ftp.Abort();
                ftp.Cancel();
                platform::PostMessage(ftp.WindowHandle, platform::WM_SOCKETEVENT, 0,
                                      platform::MakeSelectReply(platform::FD_CLOSE, 0));
            },
            limitMs)
    {
    }
};

// A scripted peer, a component that logs in to it, its event log and a
// scratch directory.
class WireTest : public testing::Test {
protected:
    // Scripts the data connection's set-up as the client makes it: PASV and
    // the peer's accept, or PORT with the client's control address.
    void ScriptSetUp(bool passive)
    {
        if (passive) {
            peer.PassiveListen();
            peer.Expect("PASV\r\n").SendPassiveReply().AcceptData();
        } else {
            peer.ExpectPrefixAndReply("PORT 127,0,0,1,", "200 PORT command successful\r\n");
        }
    }
    // After the reply to the transfer command: in active mode the peer
    // connects to the client's listener now.
    void ScriptDataOpen(bool passive)
    {
        if (!passive)
            peer.ConnectData();
    }

    void Connect(std::int32_t timeOut = 5000)
    {
        peer.Start();
        ftp.ReportLevel = 1;
        ConnectTo(ftp, peer, timeOut);
        log.Attach(ftp);
    }

    void ExpectScriptRan()
    {
        EXPECT_TRUE(peer.Finish());
        std::string errors;
        for (const auto& e : peer.Errors())
            errors += e + "\n";
        EXPECT_TRUE(errors.empty()) << errors;
    }

    // What the client sent after the login.
    std::string Sent() const
    {
        const std::string all = peer.Received();
        EXPECT_EQ(all.substr(0, kLoginBytes.size()), kLoginBytes);
        return all.size() > kLoginBytes.size() ? all.substr(kLoginBytes.size()) : std::string();
    }

    ScriptedPeer peer;
    TKivFTP ftp { nullptr };
    TransferLog log;
    TempDir dir;
};

} // namespace ftptest
