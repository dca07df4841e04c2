// Folders: mirror, mirror --reverse, get -r and put -r. The work is the
// transfer layer's Mirror; here the command line becomes a MirrorJob, every
// session gets the login and settings of the first, and the outcomes are
// printed.

#include "cli/Client.h"

#include "transfer/Mirror.h"
#include "transfer/SessionLike.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include <unistd.h>

namespace taviroftp {

namespace {

// "a/b/" -> "b"; "/" -> "".
std::string LastPart(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::unique_ptr<kivftp::TKivFTP> Client::NewSession()
{
    // Its events are the client's own; they may run on a pool's thread.
    std::unique_ptr<kivftp::TKivFTP> session = transfer::SessionLike(m_ftp);
    session->OnStatus = m_ftp.OnStatus;
    session->OnTlsNotOffered = m_ftp.OnTlsNotOffered;
    // A folder's download is held against the size its listing gave, so the
    // server is asked only for a checksum, not for a SIZE of every file once
    // more; an upload, which no listing describes, keeps the size check.
    const bool upload = m_options.Reverse || (m_options.Recursive && m_options.Cmd == Command::Put);
    if (!upload && session->Checksums == kivftp::TChecksumUse::WhereOffered)
        session->Checksums = kivftp::TChecksumUse::HashWhereOffered;
    session->Connect();
    if (session->Security == kivftp::TFTPSecurity::secExplicitTLSIfOffered && !session->TlsActive())
        NoteNoTls();
    return session;
}

// The folder, the sessions and the summary; the exit code is that of the
// first failed file's kind.
int Client::RunMirror()
{
    const bool upload = m_options.Reverse || (m_options.Recursive && m_options.Cmd == Command::Put);
    const std::vector<std::string>& operands = m_options.Operands;
    const std::string& urlText = upload ? operands[1] : operands[0];
    Job job;
    job.shownUrl = MaskedUrl(urlText);
    if (const std::string urlError = ParseFtpUrl(urlText, job.url); !urlError.empty()) {
        Fail("bad URL '" + job.shownUrl + "': " + urlError);
        return ExitCode(Failure::Usage);
    }
    if (m_options.HasUser && job.url.HasUser) {
        Fail("-u gives the user; the URL names one as well: " + job.shownUrl);
        return ExitCode(Failure::Usage);
    }
    if (const Failure tls = CheckTls(job.url); tls != Failure::None)
        return ExitCode(tls);
    if (!m_options.NetrcFile.empty() && ::access(m_options.NetrcFile.c_str(), R_OK) != 0) {
        Fail("cannot read " + m_options.NetrcFile + ": " + std::strerror(errno));
        return ExitCode(Failure::LocalFile);
    }

    transfer::MirrorJob mirrorJob;
    mirrorJob.Direction = upload ? transfer::MirrorDirection::Upload : transfer::MirrorDirection::Download;
    mirrorJob.RemoteSegments = AllSegments(job.url);
    if (m_options.Cmd == Command::Mirror) {
        mirrorJob.LocalRoot = upload ? operands[0] : operands[1];
    } else if (upload) {
        // put -r DIR ftp://host/x/ puts DIR as x/DIR, as put FILE does a file.
        mirrorJob.LocalRoot = operands[0];
        const std::string name = LastPart(operands[0]);
        if (job.url.File.empty() && !name.empty() && name != "." && name != "..")
            mirrorJob.RemoteSegments.push_back(name);
    } else {
        const std::string name = mirrorJob.RemoteSegments.empty() ? std::string()
                                                                  : LastPart(mirrorJob.RemoteSegments.back());
        mirrorJob.LocalRoot = !m_options.Output.empty() ? m_options.Output : name.empty() || name == ".." ? "." : name;
    }
    mirrorJob.Options.OnlyNewer = m_options.OnlyNewer;
    mirrorJob.Options.Continue = m_options.Continue;
    mirrorJob.Options.Delete = m_options.Delete;
    mirrorJob.Options.Include = m_options.Include;
    mirrorJob.Options.Exclude = m_options.Exclude;
    mirrorJob.Sessions = m_options.Parallel;
    m_jobs.push_back(job);

    m_stage = Stage::Connect;
    if (const Failure login = SetUpLogin(job.url); login != Failure::None)
        return ExitCode(login);
    SetUpComponent(job.url);
    m_ftp.OnPacketRecvd = nullptr;
    m_ftp.OnPacketSent = nullptr;

    // The first session is made before any other, on this thread: from then
    // on a failure is no longer the login's.
    transfer::Mirror mirror(
        [this] {
            std::unique_ptr<kivftp::TKivFTP> session = NewSession();
            if (!m_sessionOpen) {
                m_sessionOpen = true;
                m_stage = Stage::Command;
            }
            return session;
        },
        mirrorJob);
    try {
        const transfer::MirrorPlan& plan = mirror.Plan();
        if (m_options.DryRun) {
            for (const transfer::PlannedStep& step : plan.Steps)
                if (step.What != transfer::Action::Unchanged)
                    std::fprintf(m_console.Out, "%s\n", transfer::DescribeStep(step, mirrorJob.Direction).c_str());
        }
    } catch (const std::exception& e) {
        m_acting = mirror.RemoteRoot(); // the folder the failure concerns, once known
        Fail(DescribeFailure(e, ContextOf(job)));
        return ExitCode(ClassifyFailure(e));
    }
    m_stage = Stage::Transfer;
    const transfer::MirrorSummary summary = mirror.Execute(m_options.DryRun ? transfer::Mirror::Run::Dry
                                                                            : transfer::Mirror::Run::Real,
                                                           [this](const transfer::FileOutcome& outcome) {
                                                               if (!outcome.Done)
                                                                   Fail(outcome.Name + ": " + outcome.Reason);
                                                           });
    std::fprintf(m_console.Out, "%s\n", transfer::SummaryLine(summary).c_str());
    std::fflush(m_console.Out);
    if (summary.Failures.empty())
        return ExitCode(Failure::None);
    return ExitCode(ClassifyKind(summary.Failures.front().Kind));
}

} // namespace taviroftp
