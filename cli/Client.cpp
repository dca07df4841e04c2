#include "cli/Client.h"

#include "cli/EntryFormat.h"
#include "cli/Netrc.h"
#include "cli/Streams.h"
#include "cli/Terminal.h"

#include "transfer/Globs.h"
#include "transfer/LocalFiles.h"
#include "transfer/PartFile.h"
#include "transfer/RemotePath.h"
#include "transfer/Segments.h"
#include "transfer/SessionLike.h"
#include "transfer/Times.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace taviroftp {

namespace {

// {"a", "b"} -> "a/b"
std::string JoinedPath(const std::vector<std::string>& segments)
{
    std::string path;
    for (const std::string& segment : segments)
        path += (path.empty() ? "" : "/") + segment;
    return path;
}

// "a/b.txt" -> "b.txt"
std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// How often the progress line is redrawn while no block comes.
constexpr std::uint32_t kProgressTickMs = 250;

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
    , m_progressTimer(nullptr)
{
    m_progressTimer.SetEnabled(false);
    m_progressTimer.SetInterval(kProgressTickMs);
    m_progressTimer.SetOnTimer([this](kivftp::TComponent*) {
        if (!m_progressRunning)
            return;
        const std::int64_t moved = m_options.Cmd == Command::Put ? m_ftp.BytesSent() : m_ftp.BytesRecvd();
        if (moved > m_moved)
            m_moved = moved;
        m_meter.Update(m_moved);
    });
}

Client::~Client() = default;

// Every URL in turn; the first failure decides the exit code, and a later
// URL is still tried: a missing file does not keep the others from coming.
int Client::Run()
{
    if (m_options.Cmd == Command::Mirror || m_options.Recursive)
        return RunMirror();
    const Failure prepared = Prepare();
    if (prepared != Failure::None)
        return ExitCode(prepared);
    Failure first = Failure::None;
    for (std::size_t i = 0; i < m_jobs.size(); ++i) {
        const Failure failure = RunJob(i);
        if (first == Failure::None)
            first = failure;
    }
    CloseSession();
    if (m_standardOutput) {
        const std::string error = m_standardOutput->Finish();
        if (!error.empty()) {
            Fail("cannot write to standard output: " + error);
            if (first == Failure::None)
                first = Failure::LocalFile;
        }
    }
    return ExitCode(first);
}

// Everything that can be checked before connecting: the URLs, the names the
// command needs, a local file to send.
Failure Client::Prepare()
{
    if (m_options.Cmd == Command::Get) {
        for (const std::string& text : m_options.Operands) {
            Job job;
            const Failure failure = PrepareJob(text, job);
            if (failure != Failure::None)
                return failure;
            m_jobs.push_back(job);
        }
    } else {
        Job job;
        const Failure failure = PrepareJob(m_options.Operands[m_options.Cmd == Command::Put ? 1 : 0], job);
        if (failure != Failure::None)
            return failure;
        m_jobs.push_back(job);
    }
    if (!m_options.NetrcFile.empty() && ::access(m_options.NetrcFile.c_str(), R_OK) != 0) {
        Fail("cannot read " + m_options.NetrcFile + ": " + std::strerror(errno));
        return Failure::LocalFile;
    }
    if (m_options.Output == kStandardStream) {
        m_standardOutput = std::make_unique<StandardOutputCopy>(::fileno(m_console.Out));
        if (m_standardOutput->Path().empty()) {
            Fail(std::string("cannot write to standard output: ") + std::strerror(errno));
            return Failure::LocalFile;
        }
        for (Job& job : m_jobs)
            job.localFile = m_standardOutput->Path();
    }
    if (m_options.Cmd == Command::Put && m_options.Operands[0] == kStandardStream) {
        m_standardInput = std::make_unique<StandardInputCopy>(STDIN_FILENO);
        if (m_standardInput->Path().empty()) {
            Fail("cannot read standard input: " + m_standardInput->Error());
            return Failure::LocalFile;
        }
        m_jobs[0].localFile = m_standardInput->Path();
    }
    return Failure::None;
}

Failure Client::PrepareJob(const std::string& urlText, Job& job)
{
    job.shownUrl = MaskedUrl(urlText);
    const std::string urlError = ParseFtpUrl(urlText, job.url);
    if (!urlError.empty()) {
        Fail("bad URL '" + job.shownUrl + "': " + urlError);
        return Failure::Usage;
    }
    if (m_options.HasUser && job.url.HasUser) {
        Fail("-u gives the user; the URL names one as well: " + job.shownUrl);
        return Failure::Usage;
    }
    const Failure tls = CheckTls(job.url);
    if (tls != Failure::None)
        return tls;
    FtpUrl& url = job.url;
    switch (m_options.Cmd) {
    case Command::Get:
        job.remoteName = url.File;
        job.localFile = m_options.Output.empty()         ? BaseName(url.File)
                      : NamesDirectory(m_options.Output) ? m_options.Output + BaseName(url.File)
                                                         : m_options.Output;
        if (job.remoteName.empty() || job.localFile.empty() || job.localFile == "." || job.localFile == "..") {
            Fail("the URL names no file to get: " + job.shownUrl);
            return Failure::Usage;
        }
        job.glob = transfer::HasGlob(job.remoteName);
        if (job.glob && !m_options.Output.empty() && m_options.Output != kStandardStream
            && !NamesDirectory(m_options.Output)) {
            Fail("a glob gets every matching file: -o takes a directory (DIR/) or -, not a file name: " + job.shownUrl);
            return Failure::Usage;
        }
        break;
    case Command::Put: {
        job.localFile = m_options.Operands[0];
        const bool fromInput = job.localFile == kStandardStream;
        job.remoteName = url.File.empty() && !fromInput ? BaseName(job.localFile) : url.File;
        if (job.remoteName.empty()) {
            Fail("no remote name for " + std::string(fromInput ? "standard input" : job.localFile)
                 + ": end the URL with one");
            return Failure::Usage;
        }
        if (fromInput)
            break;
        struct stat info { };
        if (::stat(job.localFile.c_str(), &info) != 0) {
            Fail("cannot read " + job.localFile + ": " + std::strerror(errno));
            return Failure::LocalFile;
        }
        if (!S_ISREG(info.st_mode)) {
            Fail("cannot read " + job.localFile + ": not a regular file");
            return Failure::LocalFile;
        }
        break;
    }
    case Command::MakeDir:
    case Command::RemoveDir:
        // "ftp://host/a/b/" names the directory b as well as ".../a/b" does.
        if (url.File.empty() && !url.Directories.empty()) {
            url.File = url.Directories.back();
            url.Directories.pop_back();
        }
        [[fallthrough]];
    case Command::Remove:
    case Command::Rename:
        job.remoteName = url.File;
        if (job.remoteName.empty()) {
            Fail("the URL names nothing to act on: " + job.shownUrl);
            return Failure::Usage;
        }
        break;
    case Command::List:
    case Command::NameList:
    case Command::Quote:
    case Command::Mirror:
        break;
    }
    return Failure::None;
}

// The TLS options against the URL: an ftps:// URL runs TLS from the first
// byte, so it takes neither way of asking for it after the greeting, and a
// certificate to trust means nothing without TLS.
Failure Client::CheckTls(const FtpUrl& url)
{
    if (url.ImplicitTls && m_options.Tls != TlsRequest::Off) {
        Fail(std::string(m_options.Tls == TlsRequest::Required ? "--tls" : "--tls-if-offered")
             + " is for ftp:// URLs; an ftps:// URL runs TLS from the first byte");
        return Failure::Usage;
    }
    const bool tls = url.ImplicitTls || m_options.Tls != TlsRequest::Off;
    const char* trustOption = !m_options.PinSha256.empty()   ? "--pin-sha256"
                            : !m_options.TrustSha256.empty() ? "--trust-sha256"
                            : !m_options.CaCert.empty()      ? "--cacert"
                                                             : nullptr;
    if (!tls && trustOption) {
        Fail(std::string(trustOption) + " needs TLS: --tls, --tls-if-offered or an ftps:// URL");
        return Failure::Usage;
    }
    if (!m_options.CaCert.empty() && ::access(m_options.CaCert.c_str(), R_OK) != 0) {
        Fail("cannot read " + m_options.CaCert + ": " + std::strerror(errno));
        return Failure::LocalFile;
    }
    return Failure::None;
}

// URLs share a session when they name the same server with the same login.
bool Client::SharesSession(const Job& a, const Job& b) const
{
    const FtpUrl& x = a.url;
    const FtpUrl& y = b.url;
    return x.Host == y.Host && x.Port == y.Port && x.ImplicitTls == y.ImplicitTls && x.HasUser == y.HasUser
        && x.User == y.User && x.HasPassword == y.HasPassword && x.Password == y.Password;
}

Failure Client::RunJob(std::size_t index)
{
    const Job& job = m_jobs[index];
    const bool moreFollow = index + 1 < m_jobs.size() && SharesSession(job, m_jobs[index + 1]);
    m_acting.clear();
    try {
        // Another server or login; or this one, but away from the login
        // directory without knowing it (PWD gave no name): a fresh login.
        if (m_sessionOpen && (!SharesSession(m_jobs[m_sessionJob], job) || (m_awayFromHome && m_home.empty())))
            CloseSession();
        if (!m_sessionOpen) {
            // A login that failed is not tried again for the later URLs:
            // repeated refused logins can lock an account.
            for (const auto& [failedJob, failure] : m_failedLogins) {
                if (SharesSession(m_jobs[failedJob], job)) {
                    Fail("skipped " + job.shownUrl + ": no login to " + HostText(job.url.Host));
                    return failure;
                }
            }
            m_sessionJob = index;
            m_stage = Stage::Connect;
            const Failure login = SetUpLogin(job.url);
            if (login != Failure::None) {
                m_failedLogins.emplace_back(index, login);
                return login;
            }
            OpenSession(job);
        }
        Execute(job, moreFollow);
        return std::exchange(m_fileFailure, Failure::None);
    } catch (const std::exception& e) {
        FinishProgress();
        const Failure failure = ClassifyFailure(e);
        Fail(DescribeFailure(e, ContextOf(job)));
        // A refused certificate: the fingerprint lets the user trust it on
        // purpose once they have checked it.
        if (m_stage == Stage::Connect && !m_ftp.PeerCertificateFingerprint().empty() && !m_ftp.TlsActive())
            Fail("certificate SHA-256 fingerprint " + m_ftp.PeerCertificateFingerprint()
                 + " (--pin-sha256 takes only it, --trust-sha256 trusts it besides)");
        if (m_stage == Stage::Connect)
            m_failedLogins.emplace_back(index, failure);
        // A refused command leaves the session as it was; after anything
        // else the next URL starts afresh.
        if (failure != Failure::Refused)
            CloseSession();
        return failure;
    }
}

FailureContext Client::ContextOf(const Job& job) const
{
    FailureContext context;
    context.stage = m_stage;
    context.host = job.url.Host;
    context.port = job.url.Port;
    if (!m_options.ProxyHost.empty()) {
        context.host = m_options.ProxyHost;
        context.port = m_options.ProxyPort;
    }
    context.timeOutSeconds = m_options.TimeOutSeconds;
    context.resolved = m_resolved;
    context.remoteName = m_acting;
    return context;
}

void Client::OpenSession(const Job& job)
{
    SetUpComponent(job.url);
    m_stage = Stage::Connect;
    m_resolved = false;
    m_home.clear();
    m_awayFromHome = false;
    m_plainNoticeGiven = false;
    m_ftp.Connect();
    m_sessionOpen = true;
    if (m_ftp.Security == kivftp::TFTPSecurity::secExplicitTLSIfOffered && !m_ftp.TlsActive())
        NoteNoTls();
}

// Once a session, as soon as it is known: before the login goes out when
// the component tells it then.
void Client::NoteNoTls()
{
    const std::lock_guard<std::recursive_mutex> hold(m_consoleLock);
    if (m_plainNoticeGiven)
        return;
    m_plainNoticeGiven = true;
    m_meter.Clear();
    std::fprintf(m_console.Err, "taviro-ftp: warning: %s offers no TLS: going on without it, unencrypted\n",
                 HostText(m_ftp.Host).c_str());
}

// The work is done or has failed: a QUIT that goes wrong changes neither.
void Client::CloseSession()
{
    m_sessionOpen = false;
    if (m_options.Verbose && !m_ftp.NameEncodingInUse().empty()) {
        m_meter.Clear();
        std::fprintf(m_console.Err, "Names in %s%s\n", m_ftp.NameEncodingInUse().c_str(),
                     m_ftp.Utf8Negotiated() ? " (OPTS UTF8 ON taken)" : "");
    }
    try {
        m_ftp.Disconnect();
    } catch (const std::exception&) {
    }
}

// The URL's (or -u's) user and password; what they lack comes from the
// netrc, then from the terminal; without any user the login is anonymous.
Failure Client::SetUpLogin(const FtpUrl& url)
{
    bool hasUser = m_options.HasUser || url.HasUser;
    const bool hasPassword = m_options.HasUser ? m_options.HasPassword : url.HasPassword;
    m_ftp.UserID = m_options.HasUser ? m_options.User : url.User;
    m_ftp.Password = m_options.HasUser ? m_options.Password : url.Password;
    if (hasPassword)
        return Failure::None;
    const std::string netrcPath = m_options.NetrcFile.empty() ? m_console.NetrcPath : m_options.NetrcFile;
    if (!netrcPath.empty()) {
        std::string warning;
        const std::vector<NetrcEntry> entries = LoadNetrc(netrcPath, warning);
        if (!warning.empty())
            std::fprintf(m_console.Err, "taviro-ftp: warning: %s\n", warning.c_str());
        if (const NetrcEntry* entry = FindNetrcEntry(entries, url.Host, m_ftp.UserID)) {
            if (!hasUser && !entry->Login.empty()) {
                m_ftp.UserID = entry->Login;
                hasUser = true;
            }
            if (hasUser && entry->HasPassword) {
                m_ftp.Password = entry->Password;
                return Failure::None;
            }
        }
    }
    if (!hasUser) {
        m_ftp.UserID = kAnonymousUser;
        m_ftp.Password = kAnonymousPassword;
        return Failure::None;
    }
    // A user without a password: asked for, never an empty PASS by mistake.
    const std::string who = m_ftp.UserID + "@" + HostText(url.Host);
    const std::string key = who + ":" + std::to_string(url.Port);
    if (const auto typed = m_typedPasswords.find(key); typed != m_typedPasswords.end()) {
        m_ftp.Password = typed->second;
        return Failure::None;
    }
    m_meter.Clear();
    std::string password;
    switch (ReadPassword("Password for " + who + ": ", password)) {
    case PasswordRead::Read:
        m_ftp.Password = password;
        m_typedPasswords[key] = password;
        return Failure::None;
    case PasswordRead::NoTerminal:
        Fail("no password for " + who + " and no terminal to ask for one: give it with -u USER:PASSWORD, in the URL"
             + " or in the netrc file (USER: for an empty one)");
        return Failure::Usage;
    case PasswordRead::Ended:
        break;
    }
    Fail("no password for " + who + ": the terminal gave none");
    return Failure::Usage;
}

void Client::SetUpComponent(const FtpUrl& url)
{
    m_ftp.Host = url.Host;
    m_ftp.Port = url.Port;
    m_ftp.Passive = !m_options.Active;
    m_ftp.TimeOut = m_options.TimeOutSeconds * 1000;
    m_ftp.ReportLevel = 1;
    m_ftp.Security = kivftp::TFTPSecurity::secNone;
    if (url.ImplicitTls)
        m_ftp.Security = kivftp::TFTPSecurity::secImplicitTLS;
    else if (m_options.Tls == TlsRequest::Required)
        m_ftp.Security = kivftp::TFTPSecurity::secExplicitTLS;
    else if (m_options.Tls == TlsRequest::IfOffered)
        m_ftp.Security = kivftp::TFTPSecurity::secExplicitTLSIfOffered;
    // A transfer is compared with the server's checksum wherever it offers
    // one (one FEAT a session, one command a transfer), else with its size.
    m_ftp.Checksums = m_options.Verify ? kivftp::TChecksumUse::Required : kivftp::TChecksumUse::WhereOffered;
    m_ftp.RateLimit = m_options.LimitRate;
    m_ftp.TrustFile = m_options.CaCert;
    m_ftp.TrustedFingerprint = m_options.TrustSha256;
    m_ftp.PinnedFingerprint = m_options.PinSha256;
    m_ftp.NameEncoding = m_options.Charset;
    m_ftp.OnStatus = [this](kivftp::TComponent*, const std::string& status) { ShowStatus(status); };
    m_ftp.OnHostResolved = [this](kivftp::TComponent*) { m_resolved = true; };
    m_ftp.OnTlsNotOffered = [this](kivftp::TComponent*) { NoteNoTls(); };
    if (!m_options.ProxyHost.empty()) {
        m_ftp.Proxy = m_options.ProxyHost;
        m_ftp.ProxyPort = m_options.ProxyPort;
        m_ftp.FirewallType = m_options.ProxyType;
        m_ftp.FWAuthenticate = m_options.HasProxyUser;
        m_ftp.FWUserID = m_options.ProxyUser;
        m_ftp.FWPassword = m_options.ProxyPassword;
    }
    if (m_console.ShowProgress) {
        const auto update = [this](kivftp::TComponent*) {
            m_moved = m_options.Cmd == Command::Put ? m_ftp.BytesSent() : m_ftp.BytesRecvd();
            m_meter.Update(m_moved);
        };
        m_ftp.OnPacketRecvd = update;
        m_ftp.OnPacketSent = update;
    }
}

void Client::Execute(const Job& job, bool moreFollow)
{
    m_stage = Stage::Command;
    const FtpUrl& url = job.url;
    switch (m_options.Cmd) {
    case Command::Get:
        EnterDirectories(job, url.Directories.size(), moreFollow);
        return Get(job, moreFollow);
    case Command::Put:
        if (m_options.CreateDirs) {
            EnterDirectories(job, 0, moreFollow);
            m_acting = JoinedPath(url.Directories);
            m_awayFromHome = true;
            transfer::MakeRemotePath(m_ftp, url.Directories);
        } else {
            EnterDirectories(job, url.Directories.size(), moreFollow);
        }
        return Put(job, moreFollow);
    case Command::List:
    case Command::NameList: {
        for (const std::string& directory : AllSegments(url))
            EnterDirectory(directory);
        m_acting.clear();
        if (m_options.Cmd == Command::List && m_options.Listing != ListStyle::Lines)
            return ListEntries();
        // A line may hold any byte, NUL included: written by its length.
        m_ftp.OnListItem = [this](const std::string& line) {
            std::fwrite(line.data(), 1, line.size(), m_console.Out);
            std::fputc('\n', m_console.Out);
        };
        m_stage = Stage::Transfer;
        if (m_options.Cmd == Command::List)
            m_ftp.List();
        else
            m_ftp.Nlist();
        std::fflush(m_console.Out);
        return;
    }
    case Command::MakeDir:
        if (m_options.Parents) {
            // Every level from the login directory on, each entered once made.
            EnterDirectories(job, 0, false);
            m_acting = JoinedPath(AllSegments(url));
            m_awayFromHome = true;
            return transfer::MakeRemotePath(m_ftp, AllSegments(url));
        }
        EnterDirectories(job, url.Directories.size(), false);
        m_acting = job.remoteName;
        return m_ftp.MakeDirectory(job.remoteName);
    case Command::RemoveDir:
        EnterDirectories(job, url.Directories.size(), false);
        m_acting = job.remoteName;
        return m_ftp.RemoveDir(job.remoteName);
    case Command::Remove:
        EnterDirectories(job, url.Directories.size(), false);
        m_acting = job.remoteName;
        return m_ftp.Delete(job.remoteName);
    case Command::Rename:
        EnterDirectories(job, url.Directories.size(), false);
        m_acting = job.remoteName;
        return m_ftp.Rename(job.remoteName, m_options.Operands[1]);
    case Command::Quote:
        return Quote(job);
    case Command::Mirror:
        return; // RunMirror
    }
}

void Client::EnterDirectory(const std::string& directory)
{
    m_acting = directory;
    m_ftp.ChangeDir(directory);
    m_awayFromHome = true;
}

// Each URL's path starts at the login directory. When more URLs follow on
// the session, that directory is asked for (PWD) before the first CWD
// leaves it, and each later URL goes back to it first (RunJob logs in
// afresh when PWD gave no name).
void Client::EnterDirectories(const Job& job, std::size_t count, bool moreFollow)
{
    if (m_awayFromHome) {
        EnterDirectory(m_home);
        m_awayFromHome = false;
    }
    if (count > 0 && moreFollow && m_home.empty()) {
        m_acting.clear();
        m_home = m_ftp.CurrentDirectory();
    }
    for (std::size_t i = 0; i < count; ++i)
        EnterDirectory(job.url.Directories[i]);
}

void Client::Get(const Job& job, bool moreFollow)
{
    if (job.glob)
        return GetMatches(job, moreFollow);
    if (m_options.Segments > 1) {
        m_acting = job.remoteName;
        return GetInSegments(job, moreFollow);
    }
    GetFile(job, job.remoteName, job.localFile, moreFollow);
}

// Every file of the directory that the glob matches, from one name listing,
// into the current directory or -o DIR/. A file the server refuses is told
// and the others still come; a lost session ends them all.
void Client::GetMatches(const Job& job, bool moreFollow)
{
    m_acting.clear();
    m_stage = Stage::Transfer;
    const std::vector<std::string> names = transfer::ExpandGlob(m_ftp, job.remoteName);
    if (names.empty())
        throw kivftp::Exception("no file in the directory matches " + job.remoteName, kivftp::FailureKind::Refused);
    const std::string directory = NamesDirectory(m_options.Output) ? m_options.Output : std::string();
    for (const std::string& name : names) {
        try {
            GetFile(job, name, m_standardOutput ? m_standardOutput->Path() : directory + name, moreFollow);
        } catch (const kivftp::Exception& e) {
            if (e.Kind() != kivftp::FailureKind::Refused || !m_ftp.Connected)
                throw;
            FinishProgress();
            Fail(DescribeFailure(e, ContextOf(job)));
            if (m_fileFailure == Failure::None)
                m_fileFailure = ClassifyFailure(e);
        }
    }
}

// The size is asked for only when something shows or needs it: a script
// on a pipe pays no extra round trip. A file goes into its part file first
// (transfer/PartFile.h); standard output is written as it comes. With
// --retry a transfer that breaks off goes on from where it stopped, on a
// fresh login.
void Client::GetFile(const Job& job, const std::string& remoteName, const std::string& localFile, bool moreFollow)
{
    m_acting = remoteName;
    const bool toStandardOutput = m_standardOutput && localFile == m_standardOutput->Path();
    const transfer::Resume resume = m_options.Resume ? transfer::Resume::Continue : transfer::Resume::Afresh;
    const std::string written = toStandardOutput ? localFile : transfer::DownloadFileFor(localFile, resume);
    m_stage = Stage::Command;
    const std::int64_t size = m_console.ShowProgress ? m_ftp.FileSize(remoteName) : -1;
    const auto onStart = [this, size](kivftp::TKivFTP& session, std::int64_t startAt) {
        session.OnTransactionStart = [this, size, startAt](kivftp::TComponent*) {
            // A fresh download's 150 reply may announce the size itself.
            const std::int64_t announced = m_options.Resume || startAt > 0 ? -1 : m_ftp.AnnouncedSize();
            StartProgress(announced >= 0 ? announced : size, startAt);
        };
    };
    m_stage = Stage::Transfer;
    if (toStandardOutput) {
        onStart(m_ftp, 0);
        m_ftp.Download(remoteName, localFile);
        FinishProgress();
        ShowCheck();
        return;
    }
    const transfer::FileTransfer file { remoteName, remoteName, written,
                                        m_options.Resume ? transfer::StartAt::Resume : transfer::StartAt::Beginning };
    transfer::DownloadFile(
        MakeRetry(), m_ftp, [this, &job, moreFollow]() -> kivftp::TKivFTP& { return Reconnect(job, moreFollow); }, file,
        [this, &job](const transfer::RetryNotice& notice) { NoteRetry(job, notice, OnRetry::CloseSession); }, onStart);
    transfer::CompletePart(written, localFile);
    FinishProgress();
    ShowCheck();
    KeepTime([&] { transfer::KeepRemoteTime(m_ftp, remoteName, localFile); });
}

// The file is whole: a time the server cannot give or take, or a session
// lost while asking for it, does not undo that. A lost session is closed,
// so that the next URL logs in afresh.
void Client::KeepTime(const std::function<void()>& exchange)
{
    m_stage = Stage::Command;
    try {
        exchange();
    } catch (const std::exception&) {
        if (!m_ftp.Connected)
            CloseSession();
    }
}

void Client::Put(const Job& job, bool moreFollow)
{
    m_acting = job.remoteName;
    const std::int64_t localSize = transfer::LocalFileSize(job.localFile);
    const auto onStart = [this, localSize](kivftp::TKivFTP& session, std::int64_t startAt) {
        session.OnTransactionStart = [this, localSize, startAt](kivftp::TComponent*) {
            StartProgress(localSize, startAt);
        };
    };
    m_stage = Stage::Transfer;
    if (m_options.Append) {
        onStart(m_ftp, 0);
        m_ftp.UploadAppend(job.localFile, job.remoteName);
    } else {
        const transfer::FileTransfer file { job.remoteName, job.remoteName, job.localFile,
                                            m_options.Resume ? transfer::StartAt::Resume
                                                             : transfer::StartAt::Beginning };
        transfer::UploadFile(
            MakeRetry(), m_ftp, [this, &job, moreFollow]() -> kivftp::TKivFTP& { return Reconnect(job, moreFollow); },
            file, [this, &job](const transfer::RetryNotice& notice) { NoteRetry(job, notice, OnRetry::CloseSession); },
            onStart);
    }
    FinishProgress();
    ShowCheck();
    // The remote file is now a copy of the local one: it takes its time, as
    // a download's file takes the server's. Not after an append, nor from
    // standard input, which has no time of its own.
    if (!m_options.Append && !m_standardInput)
        KeepTime([&] { transfer::SendLocalTime(m_ftp, job.localFile, job.remoteName); });
}

transfer::Retry Client::MakeRetry() const
{
    transfer::RetryPolicy policy;
    policy.Retries = m_options.Retries;
    policy.MaxTime = std::chrono::seconds(m_options.RetryMaxSeconds);
    return transfer::Retry(policy);
}

// A retry starts on a fresh login, in the file's directory.
kivftp::TKivFTP& Client::Reconnect(const Job& job, bool moreFollow)
{
    CloseSession();
    OpenSession(job);
    EnterDirectories(job, job.url.Directories.size(), moreFollow);
    m_acting = job.remoteName;
    m_stage = Stage::Transfer;
    return m_ftp;
}

// Each segment on a login of its own, made like this one; this session asks
// the size and carries the one stream where segments cannot be used.
void Client::GetInSegments(const Job& job, bool moreFollow)
{
    const auto enter = [&job](kivftp::TKivFTP& session) {
        for (const std::string& directory : job.url.Directories)
            session.ChangeDir(directory);
    };
    transfer::SegmentedDownload download;
    download.File = { job.remoteName, job.remoteName, job.localFile, transfer::StartAt::Beginning };
    download.Segments = m_options.Segments;
    download.OpenSession = [this, enter]() {
        std::unique_ptr<kivftp::TKivFTP> session = transfer::SessionLike(m_ftp);
        session->OnStatus = m_ftp.OnStatus;
        session->Connect();
        enter(*session);
        return session;
    };
    download.ReopenSession = [enter](kivftp::TKivFTP& session) {
        session.Disconnect();
        session.Connect();
        enter(session);
    };
    m_stage = Stage::Transfer;
    // A segment's retry leaves this session alone: it may still carry the
    // one stream.
    transfer::DownloadInSegments(
        MakeRetry(), m_ftp, [this, &job, moreFollow]() -> kivftp::TKivFTP& { return Reconnect(job, moreFollow); },
        download, [this, &job](const transfer::RetryNotice& notice) { NoteRetry(job, notice, OnRetry::KeepSession); });
}

// Said before the wait; the session is closed meanwhile, so that the server
// holds nothing for us while we wait.
void Client::NoteRetry(const Job& job, const transfer::RetryNotice& notice, OnRetry session)
{
    FinishProgress();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(notice.Wait).count();
    Fail(job.remoteName + ": " + notice.Failure.Reason + "; retry " + std::to_string(notice.Retry) + " of "
         + std::to_string(notice.Retries) + " in " + std::to_string(seconds) + " s");
    if (session == OnRetry::CloseSession)
        CloseSession();
}

// With -v, which check the transfer had.
void Client::ShowCheck()
{
    if (!m_options.Verbose)
        return;
    const std::lock_guard<std::recursive_mutex> hold(m_consoleLock);
    m_meter.Clear();
    std::fprintf(m_console.Err, "%s\n", CheckText(m_ftp.LastCheck()).c_str());
}

// Each command's reply goes to standard output, the refused one included.
void Client::Quote(const Job& job)
{
    for (const std::string& directory : AllSegments(job.url))
        EnterDirectory(directory);
    m_acting.clear();
    for (std::size_t i = 1; i < m_options.Operands.size(); ++i) {
        try {
            m_ftp.DoCommand(m_options.Operands[i]);
        } catch (...) {
            PrintLastReply();
            std::fflush(m_console.Out);
            throw;
        }
        PrintLastReply();
    }
    std::fflush(m_console.Out);
}

// ls -l and ls --json: the entries of the current directory, printed once
// the listing has ended whole, so that a failed listing prints nothing.
// With -v the traffic shows whether MLSD or LIST gave them.
void Client::ListEntries()
{
    m_stage = Stage::Transfer;
    const std::vector<kivftp::RemoteEntry> entries = m_ftp.ListEntries();
    std::vector<std::string> lines;
    if (m_options.Listing == ListStyle::Json) {
        for (const kivftp::RemoteEntry& entry : entries)
            lines.push_back(JsonLine(entry));
    } else {
        lines = AlignedLines(entries);
    }
    for (const std::string& line : lines) {
        std::fwrite(line.data(), 1, line.size(), m_console.Out);
        std::fputc('\n', m_console.Out);
    }
    std::fflush(m_console.Out);
}

// Each line of the last reply, without its line end.
void Client::PrintLastReply()
{
    const std::string& reply = m_ftp.LastReplyText();
    std::size_t begin = 0;
    while (begin < reply.size()) {
        std::size_t end = reply.find('\n', begin);
        end = end == std::string::npos ? reply.size() : end + 1;
        const std::string line = WithoutLineEnd(reply.substr(begin, end - begin));
        std::fwrite(line.data(), 1, line.size(), m_console.Out);
        std::fputc('\n', m_console.Out);
        begin = end;
    }
}

void Client::StartProgress(std::int64_t total, std::int64_t startAt)
{
    if (!m_console.ShowProgress)
        return;
    m_moved = 0;
    m_meter.Start(total, startAt);
    m_meter.Update(0);
    m_progressRunning = true;
    m_progressTimer.SetEnabled(true);
}

void Client::FinishProgress()
{
    if (!m_progressRunning)
        return;
    m_progressRunning = false;
    m_progressTimer.SetEnabled(false);
    m_meter.Finish(m_moved);
}

void Client::ShowStatus(const std::string& status)
{
    const std::string text = ShownStatus(status);
    if (text.empty())
        return;
    if (!m_options.Verbose)
        return;
    const std::lock_guard<std::recursive_mutex> hold(m_consoleLock);
    m_meter.Clear();
    std::fprintf(m_console.Err, "%s\n", text.c_str());
}

void Client::Fail(const std::string& message)
{
    const std::lock_guard<std::recursive_mutex> hold(m_consoleLock);
    m_meter.Clear();
    std::fprintf(m_console.Err, "taviro-ftp: %s\n", message.c_str());
}

} // namespace taviroftp
