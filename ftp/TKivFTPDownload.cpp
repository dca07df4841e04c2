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
std::int64_t SizeAnnouncedBy(const std::string& reply)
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
                                + " bytes received",
                            FailureKind::Incomplete);
}

} // namespace

void TKivFTP::Download(const std::string& RemoteFile, const std::string& LocalFile)
{
    RunDataOperation(DataOp::Download,
                     { NameOnWire(RemoteFile), RemoteFile, LocalFile.empty() ? RemoteFile : LocalFile, 0 });
}

void TKivFTP::DownloadRestore(const std::string& RemoteFile, const std::string& LocalFile)
{
    RunDataOperation(DataOp::DownloadRestore,
                     { NameOnWire(RemoteFile), RemoteFile, LocalFile.empty() ? RemoteFile : LocalFile, 0 });
}

// A resumed download tests the reply to REST: a server that refuses it would
// send the file from its first byte, and appending that to the local data
// would corrupt the file. The refusal goes to the failure report (with the
// unsupported test) and nothing is transferred. A server may also accept
// REST and send the whole file all the same; the size SIZE gives before
// REST, or else the size the 150 reply announces, tells how much may come
// (CheckResumedDownload). Returns the last line
// of the RETR reply.
bool TKivFTP::SendRetrieveCommand(const DataOperation& op, const DataRequest& request, std::string& reply)
{
    const bool restore = op.op == DataOp::DownloadRestore;
    m_operation->resume = { restore ? LocalFileSize(request.localFile) : 0, -1 };
    StatusMessage(Report::Protocol, (restore ? "REST RETR " : "RETR ") + request.shownName);
    BytesTotal = 0;
    if (restore) {
        if (m_operation->resume.offset > 0)
            m_operation->resume.remoteSize = RemoteSize(request.remoteFile);
        const std::string restReply = TVazadezuv::Transaction("REST " + std::to_string(m_operation->resume.offset));
        RequireReply(restReply);
        if (FailsOutOfStep(op, "REST", restReply))
            return false;
        if (FailsTest(reply::kRefused, op.code, restReply, Unsupported::Test))
            return false;
    }

    // Only the first line here: the continuation lines are read below, each
    // looked at for the announced size.
    reply = TVazadezuv::Transaction("RETR " + request.remoteFile);
    if (RefusedByReply(op, reply))
        return false;
    BytesTotal = ParseByteCount(reply);
    m_operation->announcedSize = SizeAnnouncedBy(reply);
    m_lastAnnouncedSize = m_operation->announcedSize;
    const std::string first = reply;
    while (ContinuesReply(reply, first)) {
        reply = ReadLn();
        if (reply.empty())
            RequireReply(reply); // closed in the middle of the reply
        StatusMessage(Report::Protocol, reply);
        if (BytesTotal == 0)
            BytesTotal = ParseByteCount(reply);
        if (m_operation->announcedSize < 0) {
            m_operation->announcedSize = SizeAnnouncedBy(reply);
            m_lastAnnouncedSize = m_operation->announcedSize;
        }
    }
    BytesTotal = ParseByteCount(reply);
    return true;
}

// A resumed download appends to the local file, and TimeOut bounds the
// silence between blocks; a fresh one creates the file and bounds the
// silence itself. A silence longer than TimeOut is a receive time-out,
// not the socket's own word for every cancelled transfer.
//
// A server that gives up on the download says so on the control
// connection and may leave the data connection open:
//
//     451 Local error in processing.
//
// Such a refusal ends the data phase at once, once nothing waits on the
// data connection, and the download fails with it.
void TKivFTP::ReceiveFile(const DataOperation& op, const DataRequest& request)
{
    const TNotifyEvent userReadReady = OnReadReady;
    OnReadReady = [this, userReadReady](platform::TComponent* sender) {
        if (userReadReady)
            userReadReady(sender);
        EndDataPhaseOnRefusal();
    };
    try {
        EndDataPhaseOnRefusal(); // it may have come with the 150 reply
        if (op.op == DataOp::DownloadRestore)
            AddLocalPart(request.localFile, m_operation->resume.offset);
        ReceiveInto(op, request);
        OnReadReady = userReadReady;
    } catch (const doziz::EAbortError&) {
        OnReadReady = userReadReady;
        if (DataSocket()->TimedOut)
            throw doziz::ETimeOutError(doziz::text::kReceiveTimedOut);
        if (m_operation->refusalEndedData)
            throw FTPException(ReadOwedReply());
        throw;
    } catch (const doziz::ESockError& e) {
        OnReadReady = userReadReady;
        // "10054:Connection reset by peer" from a receive that met the reset
        // before its close notice did: the same reset, told the same way.
        if (e.Kind() == FailureKind::ConnectionLost && DataSocket()->ConnectionReset())
            throw doziz::ESockError(text::kDataConnectionReset, FailureKind::Incomplete);
        throw;
    } catch (...) {
        OnReadReady = userReadReady;
        throw;
    }
    if (op.op == DataOp::DownloadRestore)
        CheckResumedDownload(request);
}

// Only a data connection that is open and idle is given up: bytes still
// waiting are taken first, and a connection that has ended or was reset
// ends the receive loop by itself, as what it is.
void TKivFTP::EndDataPhaseOnRefusal()
{
    if (m_operation->refusalEndedData || !DataSocket() || !DataSocket()->Connected || DataSocket()->BufferedBytes() > 0
        || !RefusalWaiting() || !DataSocket()->NothingWaiting())
        return;
    m_operation->refusalEndedData = true;
    DataSocket()->Cancel();
}

void TKivFTP::ReceiveInto(const DataOperation& op, const DataRequest& request)
{
    if (op.op == DataOp::Download) {
        DataSocket()->CaptureFile(request.localFile);
        // The server announced the size and closed the data connection
        // before all of it came: the file is not whole, whatever it says.
        const std::int64_t received = DataSocket()->BytesRecvd;
        if (m_operation->announcedSize >= 0 && received < m_operation->announcedSize && DataSocket()->LastEventOk)
            RaiseIncomplete(received, m_operation->announcedSize);
        return;
    }
    // Neither SIZE nor the 150 reply gave a size: whatever came could not
    // be told from the whole file sent despite REST, so nothing is appended.
    if (m_operation->resume.offset > 0 && m_operation->resume.remoteSize < 0 && m_operation->announcedSize < 0) {
        m_resumeRejected = true;
        throw doziz::ESockError("Resume cannot be checked: the server gives no size; the local file keeps its "
                                    + std::to_string(m_operation->resume.offset) + " bytes",
                                FailureKind::Incomplete);
    }
    {
        const TVazadezuv::TimeOutScope timeOut(*DataSocket(), TVazadezuv::TimeOutScope::Start::Afresh,
                                               TVazadezuv::TimeOutScope::Bound::Silence);
        DataSocket()->AppendFile(request.localFile);
    }
}

// What a resumed download appended, against what was left of the remote
// file. More than that means the server sent from an earlier byte than
// asked, whatever it said to REST: the local file is cut back to the bytes
// it had before, and the download fails. Less, on a connection the server
// closed in good order, is an incomplete transfer, whose bytes stay: they
// are the right bytes in the right place.
//
// Without a size from SIZE the 150 reply's size is all there is, and it
// may name the whole file or what is left of it:
//
//     150 Opening BINARY mode data connection for f (3500 bytes).
//
// After REST 1000, 2500 bytes are the rest of a file of 3500; 3500 bytes
// may be the rest of a file of 4500 or the whole file sent from its first
// byte, and fewer than 2500 may be a rest or a whole file cut short. Only
// the old part and what came making up the announced size tell that REST
// was honoured; anything else cuts the local file back and fails.
void TKivFTP::CheckResumedDownload(const DataRequest& request)
{
    const std::int64_t received = DataSocket()->BytesRecvd;
    if (m_operation->resume.remoteSize < 0) {
        if (m_operation->resume.offset == 0 || m_operation->announcedSize < 0
            || received == m_operation->announcedSize - m_operation->resume.offset)
            return;
        RestoreLocalPart(request, "Resume cannot be checked: " + std::to_string(received) + " bytes came after REST "
                                      + std::to_string(m_operation->resume.offset) + ", and the server announced "
                                      + std::to_string(m_operation->announcedSize) + " without a size from SIZE");
    }
    const std::int64_t left = std::max<std::int64_t>(m_operation->resume.remoteSize - m_operation->resume.offset, 0);
    if (received > left)
        RestoreLocalPart(request, "Resume failed: " + std::to_string(received) + " bytes came where "
                                      + std::to_string(left) + " were left");
    if (received < left && DataSocket()->LastEventOk)
        RaiseIncomplete(received, left);
}

// Cuts the local file back to the bytes it had before the resumed download
// and fails with `reason`.
void TKivFTP::RestoreLocalPart(const DataRequest& request, const std::string& reason)
{
    m_resumeRejected = true;
    std::error_code error;
    std::filesystem::resize_file(request.localFile, static_cast<std::uintmax_t>(m_operation->resume.offset), error);
    const std::string kept = error ? "the local file could not be cut back to its "
                                   : "the local file is cut back to its ";
    throw doziz::ESockError(reason + "; " + kept + std::to_string(m_operation->resume.offset) + " bytes",
                            FailureKind::Incomplete);
}

} // namespace kivftp
