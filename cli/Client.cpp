#include "cli/Client.h"

#include "cli/Netrc.h"

#include "platform/Classes.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace taviroftp {

namespace {

std::string WithoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// "a/b.txt" -> "b.txt"
std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size of a local file; -1 when there is none.
std::int64_t LocalSize(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    return info.st_size;
}

// "213 1024\r\n" -> 1024; anything else -> -1.
std::int64_t ParseSizeReply(const std::string& reply)
{
    if (reply.compare(0, 4, "213 ") != 0)
        return -1;
    const std::string_view digits = std::string_view(reply).substr(4);
    const std::size_t run = platform::DecimalDigitRun(digits);
    if (run == 0 || run > 18)
        return -1;
    return platform::ParseDecimal(digits.substr(0, run)).value_or(-1);
}

constexpr const char* kAnonymousUser = "anonymous";
constexpr const char* kAnonymousPassword = "taviro-ftp@";

} // namespace

std::string ShownStatus(const std::string& status)
{
    std::string text = WithoutLineEnd(status);
    if (text.size() >= 4 && (text.size() == 4 || text[4] == ' ')) {
        std::string head = text.substr(0, 4);
        for (char& c : head)
            c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (head == "PASS")
            return "PASS ****";
    }
    return text;
}

Client::Client(const Options& options, const Console& console)
    : m_options(options)
    , m_console(console)
    , m_ftp(nullptr)
    , m_meter(console.Err)
{
}

int Client::Run()
{
    const Failure prepared = Prepare();
    if (prepared != Failure::None)
        return ExitCode(prepared);
    SetUpLogin();
    SetUpComponent();
    Failure failure = Failure::None;
    try {
        m_stage = Stage::Connect;
        m_ftp.Connect();
        Execute();
    } catch (const std::exception& e) {
        FinishProgress();
        failure = ClassifyFailure(m_stage, e);
        const std::string where = m_stage == Stage::Connect ? m_url.Host + ":" + std::to_string(m_url.Port) + ": "
                                                            : std::string();
        Fail(where + WithoutLineEnd(e.what()));
        // A refused certificate: the fingerprint lets the user trust it on
        // purpose once they have checked it.
        if (m_stage == Stage::Connect && !m_refusedFingerprint.empty() && !m_ftp.TlsActive())
            Fail("certificate SHA-256 fingerprint " + m_refusedFingerprint + " (--pin-sha256 trusts it)");
    }
    // The work is done or has failed: a QUIT that goes wrong changes neither.
    try {
        m_ftp.Disconnect();
    } catch (const std::exception&) {
    }
    return ExitCode(failure);
}

// Everything that can be checked before connecting: the URL, the names the
// command needs, a local file to send.
Failure Client::Prepare()
{
    const std::string& urlText = m_options.Operands[m_options.Cmd == Command::Put ? 1 : 0];
    const std::string urlError = ParseFtpUrl(urlText, m_url);
    if (!urlError.empty()) {
        Fail("bad URL '" + urlText + "': " + urlError);
        return Failure::Usage;
    }
    const Failure tls = CheckTls();
    if (tls != Failure::None)
        return tls;
    switch (m_options.Cmd) {
    case Command::Get:
        m_remoteName = m_url.File;
        m_localFile = m_options.Output.empty() ? BaseName(m_url.File) : m_options.Output;
        if (m_remoteName.empty() || m_localFile.empty() || m_localFile == "." || m_localFile == "..") {
            Fail("the URL names no file to get: " + urlText);
            return Failure::Usage;
        }
        break;
    case Command::Put: {
        m_localFile = m_options.Operands[0];
        m_remoteName = m_url.File.empty() ? BaseName(m_localFile) : m_url.File;
        struct stat info { };
        if (::stat(m_localFile.c_str(), &info) != 0) {
            Fail("cannot read " + m_localFile + ": " + std::strerror(errno));
            return Failure::LocalFile;
        }
        if (!S_ISREG(info.st_mode)) {
            Fail("cannot read " + m_localFile + ": not a regular file");
            return Failure::LocalFile;
        }
        if (m_remoteName.empty()) {
            Fail("no remote name for " + m_localFile);
            return Failure::Usage;
        }
        break;
    }
    case Command::MakeDir:
    case Command::RemoveDir:
        // "ftp://host/a/b/" names the directory b as well as ".../a/b" does.
        if (m_url.File.empty() && !m_url.Directories.empty()) {
            m_url.File = m_url.Directories.back();
            m_url.Directories.pop_back();
        }
        [[fallthrough]];
    case Command::Remove:
    case Command::Rename:
        m_remoteName = m_url.File;
        if (m_remoteName.empty()) {
            Fail("the URL names nothing to act on: " + urlText);
            return Failure::Usage;
        }
        break;
    case Command::List:
    case Command::NameList:
    case Command::Quote:
        break;
    }
    return Failure::None;
}

// The TLS options against the URL: an ftps:// URL runs TLS from the first
// byte, so it takes neither way of asking for it after the greeting, and a
// certificate to trust means nothing without TLS.
Failure Client::CheckTls()
{
    if (m_url.ImplicitTls && m_options.Tls != TlsRequest::Off) {
        Fail(std::string(m_options.Tls == TlsRequest::Required ? "--tls" : "--tls-if-offered")
             + " is for ftp:// URLs; an ftps:// URL runs TLS from the first byte");
        return Failure::Usage;
    }
    const bool tls = m_url.ImplicitTls || m_options.Tls != TlsRequest::Off;
    if (!tls && (!m_options.PinSha256.empty() || !m_options.CaCert.empty())) {
        Fail(std::string(m_options.PinSha256.empty() ? "--cacert" : "--pin-sha256")
             + " needs TLS: --tls, --tls-if-offered or an ftps:// URL");
        return Failure::Usage;
    }
    if (!m_options.CaCert.empty() && ::access(m_options.CaCert.c_str(), R_OK) != 0) {
        Fail("cannot read " + m_options.CaCert + ": " + std::strerror(errno));
        return Failure::LocalFile;
    }
    return Failure::None;
}

// The URL's user and password; what the URL lacks comes from the netrc, and
// without any user the login is anonymous.
void Client::SetUpLogin()
{
    m_ftp.UserID = m_url.User;
    m_ftp.Password = m_url.Password;
    if (m_url.HasPassword)
        return;
    if (!m_console.NetrcPath.empty()) {
        std::string warning;
        const std::vector<NetrcEntry> entries = LoadNetrc(m_console.NetrcPath, warning);
        if (!warning.empty())
            std::fprintf(m_console.Err, "taviro-ftp: warning: %s\n", warning.c_str());
        if (const NetrcEntry* entry = FindNetrcEntry(entries, m_url.Host, m_url.User)) {
            if (!m_url.HasUser)
                m_ftp.UserID = entry->Login;
            m_ftp.Password = entry->Password;
            if (!m_ftp.UserID.empty())
                return;
        }
    }
    if (!m_url.HasUser) {
        m_ftp.UserID = kAnonymousUser;
        m_ftp.Password = kAnonymousPassword;
    }
}

void Client::SetUpComponent()
{
    m_ftp.Host = m_url.Host;
    m_ftp.Port = m_url.Port;
    m_ftp.Passive = !m_options.Active;
    m_ftp.TimeOut = m_options.TimeOutSeconds * 1000;
    m_ftp.ReportLevel = 1;
    if (m_url.ImplicitTls)
        m_ftp.Security = kivftp::TFTPSecurity::secImplicitTLS;
    else if (m_options.Tls == TlsRequest::Required)
        m_ftp.Security = kivftp::TFTPSecurity::secExplicitTLS;
    else if (m_options.Tls == TlsRequest::IfOffered)
        m_ftp.Security = kivftp::TFTPSecurity::secExplicitTLSIfOffered;
    m_ftp.TrustFile = m_options.CaCert;
    m_ftp.TrustedFingerprint = m_options.PinSha256;
    m_ftp.OnStatus = [this](platform::TComponent*, const std::string& status) { ShowStatus(status); };
    if (!m_options.ProxyHost.empty()) {
        m_ftp.Proxy = m_options.ProxyHost;
        m_ftp.ProxyPort = m_options.ProxyPort;
        m_ftp.FirewallType = m_options.ProxyType;
        m_ftp.FWAuthenticate = m_options.HasProxyUser;
        m_ftp.FWUserID = m_options.ProxyUser;
        m_ftp.FWPassword = m_options.ProxyPassword;
    }
    if (m_console.ShowProgress) {
        const auto update = [this](platform::TComponent* sender) {
            auto* socket = static_cast<doziz::TVazadezuv*>(sender);
            m_moved = m_options.Cmd == Command::Put ? socket->BytesSent : socket->BytesRecvd;
            m_meter.Update(m_moved);
        };
        m_ftp.OnPacketRecvd = update;
        m_ftp.OnPacketSent = update;
    }
}

void Client::Execute()
{
    m_stage = Stage::Command;
    switch (m_options.Cmd) {
    case Command::Get:
        EnterDirectories(m_url.Directories.size());
        return Get();
    case Command::Put:
        EnterDirectories(m_url.Directories.size());
        return Put();
    case Command::List:
    case Command::NameList: {
        const std::vector<std::string> segments = AllSegments(m_url);
        for (const std::string& directory : segments)
            m_ftp.ChangeDir(directory);
        m_ftp.OnListItem = [this](const std::string& line) { std::fprintf(m_console.Out, "%s\n", line.c_str()); };
        m_stage = Stage::Transfer;
        if (m_options.Cmd == Command::List)
            m_ftp.List();
        else
            m_ftp.Nlist();
        std::fflush(m_console.Out);
        return;
    }
    case Command::MakeDir:
        EnterDirectories(m_url.Directories.size());
        return m_ftp.MakeDirectory(m_remoteName);
    case Command::RemoveDir:
        EnterDirectories(m_url.Directories.size());
        return m_ftp.RemoveDir(m_remoteName);
    case Command::Remove:
        EnterDirectories(m_url.Directories.size());
        return m_ftp.Delete(m_remoteName);
    case Command::Rename:
        EnterDirectories(m_url.Directories.size());
        return m_ftp.Rename(m_remoteName, m_options.Operands[1]);
    case Command::Quote:
        return Quote();
    }
}

void Client::EnterDirectories(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        m_ftp.ChangeDir(m_url.Directories[i]);
}

// The size is asked for only when something shows or needs it: a script
// on a pipe pays no extra round trip.
void Client::Get()
{
    const std::int64_t startAt = m_options.Resume ? std::max<std::int64_t>(LocalSize(m_localFile), 0) : 0;
    const std::int64_t size = m_console.ShowProgress ? RemoteSize(m_remoteName) : -1;
    m_ftp.OnTransactionStart = [this, size, startAt](platform::TComponent*) {
        // A fresh download's 150 reply may announce the size itself.
        const std::int64_t announced = m_options.Resume ? -1 : m_ftp.AnnouncedSize();
        StartProgress(announced >= 0 ? announced : size, startAt);
    };
    m_stage = Stage::Transfer;
    if (m_options.Resume)
        m_ftp.DownloadRestore(m_remoteName, m_localFile);
    else
        m_ftp.Download(m_remoteName, m_localFile);
    FinishProgress();
}

void Client::Put()
{
    const std::int64_t localSize = LocalSize(m_localFile);
    const std::int64_t startAt = m_options.Resume ? std::max<std::int64_t>(RemoteSize(m_remoteName), 0) : 0;
    m_ftp.OnTransactionStart = [this, localSize, startAt](platform::TComponent*) { StartProgress(localSize, startAt); };
    m_stage = Stage::Transfer;
    if (m_options.Resume)
        m_ftp.UploadRestore(m_localFile, m_remoteName, startAt);
    else if (m_options.Append)
        m_ftp.UploadAppend(m_localFile, m_remoteName);
    else
        m_ftp.Upload(m_localFile, m_remoteName);
    FinishProgress();
}

// Each command's reply goes to standard output, the refused one included.
void Client::Quote()
{
    for (const std::string& directory : AllSegments(m_url))
        m_ftp.ChangeDir(directory);
    for (std::size_t i = 1; i < m_options.Operands.size(); ++i) {
        m_quote = QuoteState::AwaitEcho;
        try {
            m_ftp.DoCommand(m_options.Operands[i]);
        } catch (...) {
            m_quote = QuoteState::Off;
            std::fflush(m_console.Out);
            throw;
        }
        m_quote = QuoteState::Off;
    }
    std::fflush(m_console.Out);
}

std::int64_t Client::RemoteSize(const std::string& file)
{
    try {
        m_ftp.DoCommand("SIZE " + file);
    } catch (const kivftp::FTPException&) {
        return -1; // no such file yet, or no SIZE command
    }
    return ParseSizeReply(m_ftp.LastReply);
}

void Client::StartProgress(std::int64_t total, std::int64_t startAt)
{
    if (!m_console.ShowProgress)
        return;
    m_moved = 0;
    m_meter.Start(total, startAt);
    m_meter.Update(0);
    m_progressRunning = true;
}

void Client::FinishProgress()
{
    if (!m_progressRunning)
        return;
    m_progressRunning = false;
    m_meter.Finish(m_moved);
}

void Client::ShowStatus(const std::string& status)
{
    const std::string text = ShownStatus(status);
    if (text.empty())
        return;
    // Shown by the component only when the handshake failed.
    static const std::string refused = "Certificate SHA-256 ";
    if (text.rfind(refused, 0) == 0)
        m_refusedFingerprint = text.substr(refused.size());
    if (m_quote == QuoteState::AwaitEcho) {
        m_quote = QuoteState::Reply;
    } else if (m_quote == QuoteState::Reply) {
        std::fprintf(m_console.Out, "%s\n", text.c_str());
        return;
    }
    if (!m_options.Verbose)
        return;
    m_meter.Clear();
    std::fprintf(m_console.Err, "%s\n", text.c_str());
}

void Client::Fail(const std::string& message)
{
    std::fprintf(m_console.Err, "taviro-ftp: %s\n", message.c_str());
}

} // namespace taviroftp
