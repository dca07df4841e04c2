#include "ftp/DataOperations.h"
#include "ftp/KivFtp.h"

#include "platform/Classes.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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

// The size a 150 reply announces in the usual form, "... (1234 bytes)";
// -1 when it announces none. Unlike ParseByteCount it never takes the reply
// code or a number from a file name for a size.
// "150 Opening BINARY mode data connection for a.zip (1234 bytes).\r\n" -> 1234
// "150 Opening data connection (size in bytes not sent)\r\n"           -> -1
std::int64_t AnnouncedSize(const std::string& reply)
{
    for (std::size_t open = reply.find('('); open != std::string::npos; open = reply.find('(', open + 1)) {
        const std::string_view rest = std::string_view(reply).substr(open + 1);
        const std::size_t run = platform::DecimalDigitRun(rest);
        if (run > 0 && run <= 18 && rest.substr(run).starts_with(" bytes"))
            return platform::ParseDecimal(rest.substr(0, run)).value_or(-1);
    }
    return -1;
}

// The failure of a transfer that ended before all of its bytes came.
[[noreturn]] void RaiseIncomplete(std::int64_t received, std::int64_t expected)
{
    throw doziz::ESockError("Transfer incomplete: " + std::to_string(received) + " of " + std::to_string(expected)
                            + " bytes received");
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
// unsupported test) and nothing is transferred. A server may also accept
// REST and send the whole file all the same; the size SIZE gives before
// REST tells how much may come (CheckResumedDownload). Returns the last line
// of the RETR reply.
bool TKivFTP::SendRetrieveCommand(const DataOperation& op, const DataRequest& request, std::string& reply)
{
    const bool restore = op.op == DataOp::DownloadRestore;
    m_resume = { restore ? LocalFileSize(request.localFile) : 0, -1 };
    StatusMessage(Report::Protocol, (restore ? "REST RETR " : "RETR ") + request.shownName);
    BytesTotal = 0;
    if (restore) {
        if (m_resume.offset > 0)
            m_resume.remoteSize = RemoteSize(request.remoteFile);
        const std::string restReply = TVazadezuv::Transaction("REST " + std::to_string(m_resume.offset));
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
    m_announcedSize = AnnouncedSize(reply);
    const std::string first = reply;
    while (ContinuesReply(reply, first)) {
        reply = ReadLn();
        if (reply.empty())
            RequireReply(reply); // closed in the middle of the reply
        StatusMessage(Report::Protocol, reply);
        if (BytesTotal == 0)
            BytesTotal = ParseByteCount(reply);
        if (m_announcedSize < 0)
            m_announcedSize = AnnouncedSize(reply);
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
        // The server announced the size and closed the data connection
        // before all of it came: the file is not whole, whatever it says.
        const std::int64_t received = m_dataSocket->BytesRecvd;
        if (m_announcedSize >= 0 && received < m_announcedSize && m_dataSocket->LastEventOk)
            RaiseIncomplete(received, m_announcedSize);
        return;
    }
    {
        const TVazadezuv::TimeOutScope timeOut(*m_dataSocket, TVazadezuv::TimeOutScope::Start::Afresh,
                                               TVazadezuv::TimeOutScope::Bound::Silence);
        m_dataSocket->AppendFile(request.localFile);
    }
    CheckResumedDownload(request);
}

// What a resumed download appended, against what was left of the remote
// file. More than that means the server sent from an earlier byte than
// asked, whatever it said to REST: the local file is cut back to the bytes
// it had before, and the download fails. Less, on a connection the server
// closed in good order, is an incomplete transfer, whose bytes stay: they
// are the right bytes in the right place. Without a size from SIZE there is
// nothing to check against.
void TKivFTP::CheckResumedDownload(const DataRequest& request)
{
    if (m_resume.remoteSize < 0)
        return;
    const std::int64_t received = m_dataSocket->BytesRecvd;
    const std::int64_t left = std::max<std::int64_t>(m_resume.remoteSize - m_resume.offset, 0);
    if (received > left) {
        std::error_code error;
        std::filesystem::resize_file(request.localFile, static_cast<std::uintmax_t>(m_resume.offset), error);
        const std::string kept = error ? "the local file could not be cut back to its "
                                       : "the local file is cut back to its ";
        throw doziz::ESockError("Resume failed: " + std::to_string(received) + " bytes came where "
                                + std::to_string(left) + " were left; " + kept + std::to_string(m_resume.offset)
                                + " bytes");
    }
    if (received < left && m_dataSocket->LastEventOk)
        RaiseIncomplete(received, left);
}

} // namespace kivftp
