#include "ftp/DataOperations.h"
#include "ftp/KivFtp.h"

#include "ftp/ReplyCodes.h"
#include "socket/Events.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// TLS for the control connection and the data connections: AUTH TLS or TLS
// from the first byte, the certificate's fingerprint in the status texts,
// PBSZ and PROT after the login, and the handshake of every data connection
// with the control connection's session offered for resumption.

namespace kivftp {

using doziz::EventPolicy;
using doziz::RaiseEvent;

namespace {

char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// " AUTH TLS\r\n" -> "AUTH TLS"
std::string FeatureName(const std::string& line)
{
    const std::size_t begin = line.find_first_not_of(' ');
    std::size_t end = line.find_last_not_of(" \r\n");
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return {};
    return line.substr(begin, end - begin + 1);
}

} // namespace

// "211-Features:" " AUTH TLS;TLS-C;SSL" " PBSZ" "211 End": a feature line
// begins with a blank, and AUTH lists its mechanisms separated by blanks or
// semicolons. Only the mechanism TLS counts.
bool FeatureOffersTls(const std::string& line)
{
    std::string upper;
    for (const char c : line)
        upper.push_back(AsciiUpper(c));
    const std::size_t start = upper.find_first_not_of(' ');
    if (start == std::string::npos || start == 0 || upper.compare(start, 5, "AUTH ") != 0)
        return false;
    std::string token;
    for (std::size_t i = start + 5; i <= upper.size(); ++i) {
        const char c = i < upper.size() ? upper[i] : ';';
        if (c == ' ' || c == ';' || c == '\r' || c == '\n') {
            if (token == "TLS")
                return true;
            token.clear();
        } else {
            token.push_back(c);
        }
    }
    return false;
}

std::string NormalizeFingerprint(const std::string& text)
{
    return doziz::NormalizeFingerprint(text);
}

std::string TKivFTP::CertificateFingerprint() const
{
    return TlsActive() ? TlsPeerFingerprint() : std::string();
}

doziz::TlsClientOptions TKivFTP::TlsOptions(bool resumeControlSession) const
{
    doziz::TlsClientOptions options;
    // The name connected to is the name the certificate must carry.
    options.ServerName = Proxy.empty() ? Host : Proxy;
    options.TrustFile = TrustFile;
    options.TrustedSha256 = TrustedFingerprint;
    options.PinnedSha256 = PinnedFingerprint;
    if (resumeControlSession)
        options.ResumeFrom = SocketHandle;
    return options;
}

// "AUTH TLS" -> "234 AUTH TLS successful": anything else fails the login
// before a user name or password is sent, unless Security only asks for TLS
// where the server offers it and FEAT did not list it.
void TKivFTP::NegotiateExplicitTls()
{
    if (Security == TFTPSecurity::secExplicitTLSIfOffered && !ServerOffersTls()) {
        StatusMessage(Report::Protocol, "TLS not offered: the session is not encrypted");
        RaiseEvent<EventPolicy::Propagate>(OnTlsNotOffered, this);
        return;
    }
    StatusMessage(Report::Protocol, "AUTH TLS");
    const std::string reply = Transaction("AUTH TLS");
    if (reply.empty() || m_replyCutShort)
        FailLogin({});
    if (CloseIfOutOfStep("AUTH TLS") || ReplyNumber != reply::kTlsAccepted)
        FailLogin(reply);
    SecureControlConnection();
}

// FEAT's reply, line by line: whether a 2xx reply lists AUTH with TLS. A
// server that does not know FEAT offers nothing.
bool TKivFTP::ServerOffersTls()
{
    const std::string first = ReadFeatures();
    if (first.empty())
        FailLogin({});
    if (!IsReplyCode(first))
        FailLogin(first);
    for (const std::string& feature : m_features)
        if (FeatureOffersTls(" " + feature))
            return true;
    return false;
}

// Sends FEAT and keeps the features of a 2xx reply (none for a refusal).
// Returns the reply's first line; "" when the server closed the connection
// before the reply ended.
std::string TKivFTP::ReadFeatures()
{
    StatusMessage(Report::Protocol, "FEAT");
    std::string line = TVazadezuv::Transaction("FEAT");
    m_features.clear();
    m_featuresAsked = true;
    if (line.empty() || !IsReplyCode(line))
        return line;
    const std::string first = line;
    std::vector<std::string> features;
    while (ContinuesReply(line, first)) {
        line = ReadLn();
        if (line.empty())
            return {};
        StatusMessage(Report::Protocol, line);
        // " MDTM\r\n": a feature line begins with a blank; the last line,
        // "211 End", is none.
        if (line.size() > 1 && line[0] == ' ' && ContinuesReply(line, first))
            features.push_back(FeatureName(line));
    }
    if (reply::kCompletion.Holds(ReplyNumber))
        m_features = std::move(features);
    return first;
}

const std::vector<std::string>& TKivFTP::NegotiateFeatures()
{
    if (m_featuresAsked)
        return m_features;
    CheckConnection();
    DiscardStaleInput();
    const std::string first = ReadFeatures();
    RequireReply(first);
    if (!IsReplyCode(first))
        throw FTPException(first, FailureKind::Protocol);
    return m_features;
}

bool TKivFTP::Offers(const std::string& feature) const
{
    return FeatureArguments(feature) != nullptr;
}

const std::string* TKivFTP::FeatureArguments(const std::string& feature) const
{
    for (const std::string& line : m_features) {
        const std::size_t end = std::min(line.find(' '), line.size());
        if (end != feature.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < end && same; ++i)
            same = AsciiUpper(line[i]) == AsciiUpper(feature[i]);
        if (same)
            return &line;
    }
    return nullptr;
}

// The handshake of the control connection. Its outcome names the
// certificate by its fingerprint, a refused one too, so that a user can
// decide to trust it on purpose.
void TKivFTP::SecureControlConnection()
{
    m_peerFingerprint.clear();
    try {
        StartTls(TlsOptions(false));
    } catch (const doziz::ESockError&) {
        const std::string fingerprint = TlsPeerFingerprint();
        m_peerFingerprint = fingerprint;
        if (!fingerprint.empty())
            StatusMessage(Report::Protocol, "Certificate SHA-256 " + fingerprint);
        RaiseEvent<EventPolicy::Propagate>(OnConnectionFailed, this);
        throw;
    }
    m_peerFingerprint = TlsPeerFingerprint();
    StatusMessage(Report::Protocol, TlsVersion() + ", certificate SHA-256 " + m_peerFingerprint);
    // Features listed before the handshake came in clear text, where anyone
    // on the path could have added or removed one: they are asked again,
    // protected, when something needs them.
    m_features.clear();
    m_featuresAsked = false;
}

// "PBSZ 0" -> "200 PBSZ=0", "PROT P" -> "200 Protection level set to P":
// from here every data connection runs TLS. A refusal fails the login, as
// data in clear text is not what was asked for.
void TKivFTP::ProtectDataConnections()
{
    if (!TlsActive())
        return;
    for (const char* command : { "PBSZ 0", "PROT P" }) {
        StatusMessage(Report::Protocol, command);
        const std::string reply = Transaction(command);
        if (reply.empty() || m_replyCutShort)
            FailLogin({});
        if (CloseIfOutOfStep(command) || !reply::kCompletion.Holds(ReplyNumber))
            FailLogin(reply);
    }
}

// On a protected session, the data connection's handshake, offering the
// control connection's session: vsftpd, by default, refuses a data
// connection that does not resume it ("522 SSL connection failed: session
// reuse required").
void TKivFTP::SecureDataConnection()
{
    if (!TlsActive())
        return;
    DataSocket()->StartTls(TlsOptions(ResumeTlsSession));
    m_operation->dataTlsUp = true;
    StatusMessage(Report::Socket, DataSocket()->TlsSessionReused() ? "Data connection: TLS session resumed"
                                                                   : "Data connection: new TLS session");
}

} // namespace kivftp
