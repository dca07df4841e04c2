#include "ftp/DataOperations.h"
#include "ftp/KivFtp.h"

#include "platform/Classes.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace kivftp {

namespace {

// The remote name is the local file's name when none is given; the status
// text then shows the local path. The name goes out in the server's bytes.
DataRequest UploadRequest(TKivFTP& ftp, const std::string& LocalFile, const std::string& RemoteFile,
                          std::int64_t StartPos)
{
    return { ftp.NameOnWire(RemoteFile.empty() ? platform::ExtractFileName(LocalFile) : RemoteFile),
             RemoteFile.empty() ? LocalFile : RemoteFile, LocalFile, StartPos };
}

} // namespace

void TKivFTP::Upload(const std::string& LocalFile, const std::string& RemoteFile)
{
    RunDataOperation(DataOp::Upload, UploadRequest(*this, LocalFile, RemoteFile, 0));
}

void TKivFTP::UploadRestore(const std::string& LocalFile, const std::string& RemoteFile, std::int64_t StartPos)
{
    RunDataOperation(DataOp::UploadRestore, UploadRequest(*this, LocalFile, RemoteFile, StartPos));
}

void TKivFTP::UploadAppend(const std::string& LocalFile, const std::string& RemoteFile)
{
    RunDataOperation(DataOp::UploadAppend, UploadRequest(*this, LocalFile, RemoteFile, 0));
}

void TKivFTP::UploadUnique(const std::string& LocalFile)
{
    // STOU names no file: the server chooses the name, so none is converted.
    RunDataOperation(DataOp::UploadUnique, { platform::ExtractFileName(LocalFile), LocalFile, LocalFile, 0 });
}

// STOR, APPE or STOU; a resumed upload sends REST first. Returns the first
// line of the reply.
bool TKivFTP::SendStoreCommand(const DataOperation& op, const DataRequest& request, std::string& reply)
{
    switch (op.op) {
    case DataOp::UploadRestore: {
        const std::string rest = "REST " + std::to_string(request.startPos);
        StatusMessage(Report::Protocol, rest + "STOR ");
        // A remote file shorter than the resume point would keep a gap that
        // no byte sent fills: nothing is sent then.
        m_operation->resume = { request.startPos, request.startPos > 0 ? RemoteSize(request.remoteFile) : -1 };
        if (m_operation->resume.remoteSize >= 0 && m_operation->resume.remoteSize < request.startPos) {
            m_resumeRejected = true;
            throw doziz::ESockError("Resume refused: the remote file has "
                                        + std::to_string(m_operation->resume.remoteSize) + " bytes, fewer than the "
                                        + std::to_string(request.startPos) + " to resume after",
                                    FailureKind::Incomplete);
        }
        // A server that refuses REST would store what follows as the whole
        // file: the tail of the local file must not end up stored so.
        const std::string restReply = Transaction(rest);
        RequireReply(restReply);
        if (FailsOutOfStep(op, "REST", restReply))
            return false;
        if (FailsTest(reply::kRefused, op.code, restReply, Unsupported::Test))
            return false;
        reply = Transaction("STOR " + request.remoteFile);
        break;
    }
    case DataOp::UploadAppend:
        StatusMessage(Report::Protocol, "APPE " + request.shownName);
        reply = Transaction("APPE " + request.remoteFile);
        break;
    case DataOp::UploadUnique:
        StatusMessage(Report::Protocol, "STOU");
        reply = Transaction("STOU");
        break;
    default:
        StatusMessage(Report::Protocol, "STOR " + request.shownName);
        reply = Transaction("STOR " + request.remoteFile);
        break;
    }
    return !RefusedByReply(op, reply);
}

// TimeOut bounds the silence between blocks. A resumed upload opens and
// positions its file also when the data phase is skipped.
void TKivFTP::SendLocalFile(const DataOperation& op, const DataRequest& request)
{
    const bool allowed = DataPhaseAllowed();
    using Scope = TVazadezuv::TimeOutScope;
    if (op.op == DataOp::UploadRestore) {
        platform::TFileStream file(request.localFile, platform::FileMode::OpenRead);
        file.SetPosition(request.startPos);
        AddLocalPart(request.localFile, std::min(request.startPos, file.Size()));
        if (allowed) {
            const Scope timeOut(*DataSocket(), Scope::Start::Afresh, Scope::Bound::Silence);
            DataSocket()->SendStream(file);
        }
    } else if (allowed) {
        const Scope timeOut(*DataSocket(), Scope::Start::Afresh, Scope::Bound::Silence);
        DataSocket()->SendFile(request.localFile);
    }
}

// A resumed upload is whole when the remote file has as many bytes as the
// local one. A server that took REST and stored the tail as the whole file,
// or kept bytes past the local file's end, fails it. Without a size from
// SIZE before the upload nothing is checked.
void TKivFTP::CheckResumedUpload(const DataRequest& request)
{
    if (m_operation->resume.remoteSize < 0)
        return;
    const std::int64_t local = platform::TFileStream(request.localFile, platform::FileMode::OpenRead).Size();
    const std::int64_t stored = RemoteSize(request.remoteFile);
    if (stored >= 0 && stored != local) {
        m_resumeRejected = true;
        throw doziz::ESockError("Resumed upload does not match: the server holds " + std::to_string(stored)
                                    + " bytes, the local file has " + std::to_string(local),
                                FailureKind::Incomplete);
    }
}

} // namespace kivftp
