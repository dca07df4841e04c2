#include "ftp/DataOperations.h"
#include "ftp/KivFtp.h"

#include "platform/Classes.h"

#include <cstdint>
#include <string>

namespace kivftp {

namespace {

// The size of an existing local file, the offset a resumed download starts
// from; 0 when the file cannot be opened.
std::int64_t LocalFileSize(const std::string& fileName)
{
    try {
        platform::TFileStream file(fileName, platform::FileMode::OpenRead);
        return file.Size();
    } catch (const platform::Exception&) {
        return 0;
    }
}

} // namespace

void TKivFTP::Download(const std::string& RemoteFile, const std::string& LocalFile)
{
    RunDataOperation(DataOp::Download, { RemoteFile, RemoteFile, LocalFile.empty() ? RemoteFile : LocalFile, 0 });
}

void TKivFTP::DownloadRestore(const std::string& RemoteFile, const std::string& LocalFile)
{
    RunDataOperation(DataOp::DownloadRestore,
                     { RemoteFile, RemoteFile, LocalFile.empty() ? RemoteFile : LocalFile, 0 });
}

// A resumed download tests the reply to REST: a server that refuses it would
// send the file from its first byte, and appending that to the local data
// would corrupt the file. The refusal goes to the failure report (with the
// unsupported test) and nothing is transferred. Returns the last line of
// the RETR reply.
bool TKivFTP::SendRetrieveCommand(const DataOperation& op, const DataRequest& request, std::string& reply)
{
    const bool restore = op.op == DataOp::DownloadRestore;
    const std::int64_t offset = restore ? LocalFileSize(request.localFile) : 0;
    StatusMessage(Report::Protocol, (restore ? "REST RETR " : "RETR ") + request.shownName);
    BytesTotal = 0;
    if (restore) {
        const std::string restReply = TVazadezuv::Transaction("REST " + std::to_string(offset));
        RequireReply(restReply);
        if (FailsTest(reply::kRefused, op.code, restReply, Unsupported::Test))
            return false;
    }

    // Only the first line here: the continuation lines are read below, each
    // looked at for the announced size.
    reply = TVazadezuv::Transaction("RETR " + request.remoteFile);
    if (RefusedByReply(op, reply))
        return false;
    BytesTotal = ParseByteCount(reply);
    const std::string first = reply;
    while (ContinuesReply(reply, first)) {
        reply = ReadLn();
        if (reply.empty())
            RequireReply(reply); // closed in the middle of the reply
        StatusMessage(Report::Protocol, reply);
        if (BytesTotal == 0)
            BytesTotal = ParseByteCount(reply);
    }
    BytesTotal = ParseByteCount(reply);
    return true;
}

// A resumed download appends to the local file, and TimeOut bounds the
// silence between blocks; a fresh one creates the file and bounds the
// silence itself.
void TKivFTP::ReceiveFile(const DataOperation& op, const DataRequest& request)
{
    if (op.op == DataOp::Download) {
        m_dataSocket->CaptureFile(request.localFile);
        return;
    }
    const TVazadezuv::TimeOutScope timeOut(*m_dataSocket, TVazadezuv::TimeOutScope::Start::Afresh,
                                           TVazadezuv::TimeOutScope::Bound::Silence);
    m_dataSocket->AppendFile(request.localFile);
}

} // namespace kivftp
