#include "ftp/DataOperations.h"
#include "ftp/KivFtp.h"

#include "platform/SysUtils.h"
#include "socket/Events.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// The frame every listing and transfer runs through: the guards, the lock,
// the DataSocket, passive or active set-up, the transfer command and its
// test, the accept, the data phase, closing, the final reply, the follow-up
// of a Cancel and the outcome. What differs between the eight operations is
// read from their row in kDataOperations.

namespace kivftp {

using doziz::EventPolicy;
using doziz::RaiseEvent;

namespace {

// Holds the component's lock for the scope when the operation takes it.
class OptionalLock {
public:
    OptionalLock(platform::TCriticalSection& lock, Locking locking)
        : m_lock(locking == Locking::Take ? &lock : nullptr)
    {
        if (m_lock)
            m_lock->Enter();
    }
    ~OptionalLock()
    {
        if (m_lock)
            m_lock->Leave();
    }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

private:
    platform::TCriticalSection* m_lock;
};

// Gives a variable another value for the scope.
template <typename T>
class ValueScope {
public:
    ValueScope(T& variable, T value)
        : m_variable(variable)
        , m_saved(variable)
    {
        m_variable = value;
    }
    ~ValueScope() { m_variable = m_saved; }
    ValueScope(const ValueScope&) = delete;
    ValueScope& operator=(const ValueScope&) = delete;

private:
    T& m_variable;
    T m_saved;
};

} // namespace

// The running operation's state for the scope: the component's queries and
// every step of the frame reach it through m_operation. An operation started
// from a handler of another runs with a state of its own and gives the
// other's back when it ends; a List's counts as still running in it.
class OperationScope {
public:
    OperationScope(TKivFTP& ftp, DataOperationState& state, DataOp op)
        : m_ftp(ftp)
        , m_outer(ftp.m_operation)
    {
        state.listing = op == DataOp::List || (m_outer && m_outer->listing);
        m_ftp.m_operation = &state;
    }
    ~OperationScope() { m_ftp.m_operation = m_outer; }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

private:
    TKivFTP& m_ftp;
    DataOperationState* m_outer;
};

// The DataSocket of one operation: made with the component's TimeOut,
// freed when the scope ends, however it ends; whether its timer fired stays
// in the operation's state.
class DataSocketScope {
public:
    explicit DataSocketScope(DataOperationState& state, TKivFTP& ftp)
        : m_state(state)
    {
        m_state.dataSocket = new TVazadezuv(&ftp);
        m_state.dataSocket->OneConnection = true;
        m_state.dataSocket->TimeOut = ftp.TimeOut;
        m_state.dataSocket->RateLimit = ftp.RateLimit;
    }
    ~DataSocketScope()
    {
        TVazadezuv* socket = m_state.dataSocket;
        m_state.dataTimedOut = socket->TimedOut;
        m_state.dataSocket = nullptr;
        delete socket;
    }
    DataSocketScope(const DataSocketScope&) = delete;
    DataSocketScope& operator=(const DataSocketScope&) = delete;

private:
    DataOperationState& m_state;
};

TVazadezuv* TKivFTP::DataSocket() const
{
    return m_operation ? m_operation->dataSocket : nullptr;
}

// An exception that ends an operation whose row says Offer is offered to
// OnFailure once more, with the row's code; a handler that sets Handled
// makes the operation return normally.
void TKivFTP::RunDataOperation(DataOp which, const DataRequest& request)
{
    const DataOperation& op = RowOf(which);
    if (op.secondOffer == SecondOffer::Skip)
        return RunFramedOperation(op, request);
    try {
        RunFramedOperation(op, request);
    } catch (...) {
        // The handler's own exception replaces the operation's.
        bool handled = false;
        RaiseEvent<EventPolicy::Propagate>(OnFailure, handled, op.code);
        if (!handled)
            throw;
    }
}

void TKivFTP::RunFramedOperation(const DataOperation& op, const DataRequest& request)
{
    RefuseSecondTransfer(op);
    m_resumeRejected = false;
    DataOperationState state;
    const OperationScope running(*this, state, op.op);
    Canceled = false;
    CheckConnection();
    bool passed = false;
    std::exception_ptr failure;
    {
        const OptionalLock lock(m_lock, op.locking);
        m_finalReplyPending = false;
        try {
            DiscardStaleInput();
            const DataSocketScope dataSocket(state, *this);
            PrepareDataOperation(op, request);
            passed = RunDataStages(op, request);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            try {
                if (state.dataTimedOut)
                    CloseAfterDataTimeOut();
                else
                    DropPendingFinalReply();
            } catch (...) {
                // The operation's own failure says more.
            }
            failure = WithServersReason(failure);
        }
        // The DataSocket is gone; ABOR's own failure replaces the operation's.
        if (op.afterCancel == AfterCancel::SendAbort)
            SendAbortIfCanceled();
    }
    if (failure) {
        if (state.transferBegun)
            failure = AsTransferFailure(failure);
        // The drop above has collected the late reply a Cancel leaves.
        if (op.afterCancel == AfterCancel::ReadLateReply)
            Canceled = false;
        std::rethrow_exception(failure);
    }
    if (passed)
        RaiseEvent<EventPolicy::Propagate>(OnSuccess, op.code);
    if (op.afterCancel == AfterCancel::ReadLateReply && Canceled)
        ReadLateReply();
}

// One DataSocket serves one listing or transfer; a second one started from
// an event handler of the first would replace or free it under the first.
void TKivFTP::RefuseSecondTransfer(const DataOperation& op) const
{
    if (op.op == DataOp::List && m_operation && m_operation->listing)
        throw platform::Exception(text::kListBusy, FailureKind::Busy);
    if (DataSocket())
        throw platform::Exception(text::kTransferBusy, FailureKind::Busy);
}

void TKivFTP::PrepareDataOperation(const DataOperation& op, const DataRequest& request)
{
    switch (op.op) {
    case DataOp::List:
        if (ParseList)
            PrepareListParser();
        break;
    case DataOp::Nlist:
        break;
    case DataOp::Entries:
        // Taken by this operation only, not by one a handler starts.
        m_operation->entryLines = m_entryLines;
        m_entryLines = nullptr;
        break;
    case DataOp::Download:
    case DataOp::DownloadRestore:
        if (OnPacketRecvd)
            DataSocket()->OnPacketRecvd = OnPacketRecvd;
        break;
    case DataOp::Upload:
    case DataOp::UploadRestore:
    case DataOp::UploadAppend:
    case DataOp::UploadUnique: {
        // Measured before anything is sent: a missing file sends nothing.
        platform::TFileStream file(request.localFile, platform::FileMode::OpenRead);
        BytesTotal = file.Size();
        if (OnPacketSent)
            DataSocket()->OnPacketSent = OnPacketSent;
        break;
    }
    }
    PrepareChecksum(op);
}

bool TKivFTP::RunDataStages(const DataOperation& op, const DataRequest& request)
{
    if (!OpenDataChannel(op))
        return false;
    std::string last;
    if (!SendTransferCommand(op, request, last))
        return false;
    // From here the server owes the transfer command a final reply.
    m_finalReplyPending = true;
    m_operation->transferBegun = true;
    if (!AcceptDataConnection(op))
        return false;
    RaiseEvent<EventPolicy::Propagate>(OnTransactionStart, this);
    last = RunDataPhase(op, request, last);
    CountReceived();
    RaiseEvent<EventPolicy::Propagate>(OnTransactionStop, this);
    CloseDataConnection(op.direction);
    if (op.byteReport == ByteReport::Received) {
        BytesTotal = DataSocket()->BytesRecvd;
        StatusMessage(Report::Protocol, "Received " + std::to_string(BytesTotal) + " Bytes");
    }
    if (!ReadFinalReply(op, last))
        return false;
    CheckStoredResult(op, request);
    if (op.stopEvents == StopEvents::Twice)
        RaiseEvent<EventPolicy::Propagate>(OnTransactionStop, this);
    return true;
}

bool TKivFTP::SendTransferCommand(const DataOperation& op, const DataRequest& request, std::string& reply)
{
    switch (op.op) {
    case DataOp::List:
        StatusMessage(Report::Protocol, "LIST");
        reply = Transaction("LIST");
        break;
    case DataOp::Nlist:
        // A name listing of a named directory is the component's own look-up
        // of a typed name (TKivFTPNames.cpp); Nlist lists the current one.
        StatusMessage(Report::Protocol, request.shownName.empty() ? "NLST" : "NLST " + request.shownName);
        reply = Transaction(request.remoteFile.empty() ? "NLST" : "NLST " + request.remoteFile);
        break;
    case DataOp::Download:
    case DataOp::DownloadRestore:
        return SendRetrieveCommand(op, request, reply);
    case DataOp::Upload:
    case DataOp::UploadRestore:
    case DataOp::UploadAppend:
    case DataOp::UploadUnique:
        return SendStoreCommand(op, request, reply);
    case DataOp::Entries:
        StatusMessage(Report::Protocol, request.shownName);
        reply = Transaction(request.remoteFile);
        RequireReply(reply);
        NoteMachineListRefusal(request.remoteFile);
        break;
    }
    if (RefusedByReply(op, reply))
        return false;
    if (op.op == DataOp::Nlist)
        BytesTotal = ParseByteCount(reply);
    return true;
}

// The test of the transfer command's reply: a refusal raises at once or
// goes to the failure report. True when a handler took the failure.
bool TKivFTP::RefusedByReply(const DataOperation& op, const std::string& reply)
{
    RequireReply(reply);
    if (op.refusal != Refusal::Report && op.commandRefused.Holds(ReplyNumber))
        throw FTPException(reply);
    return FailsTest(op.commandRefused, op.code, reply, op.unsupported);
}

bool TKivFTP::FailsTest(reply::Range range, TCmdType code, const std::string& reply, Unsupported unsupported)
{
    if (!range.Holds(ReplyNumber))
        return false;
    ReportFailure(code, reply, unsupported); // raises unless a handler took it
    return true;
}

// A reply of another class than `command`'s one right answer closes the
// control connection and fails the operation as a refusal of the command
// would. True when a handler took the failure.
bool TKivFTP::FailsOutOfStep(const DataOperation& op, const std::string& command, const std::string& reply)
{
    if (!CloseIfOutOfStep(command))
        return false;
    if (op.refusal != Refusal::Report)
        throw FTPException(reply);
    ReportFailure(op.code, reply, Unsupported::Skip); // raises unless a handler took it
    return true;
}

// Runs the data phase unless a Cancel or a time-out came first. Returns the
// last line read on the way (a listing's last line), else `lastLine`.
std::string TKivFTP::RunDataPhase(const DataOperation& op, const DataRequest& request, const std::string& lastLine)
{
    const bool allowed = DataPhaseAllowed();
    std::string last = lastLine;
    switch (op.op) {
    case DataOp::List:
    case DataOp::Nlist:
        if (allowed)
            last = ReceiveListing(lastLine, op.op == DataOp::List ? Listing::Long : Listing::Names);
        break;
    case DataOp::Entries:
        if (allowed)
            last = ReceiveListing(lastLine, Listing::Entries);
        break;
    case DataOp::Download:
    case DataOp::DownloadRestore:
        if (allowed)
            ReceiveFile(op, request);
        break;
    case DataOp::Upload:
    case DataOp::UploadRestore:
    case DataOp::UploadAppend:
    case DataOp::UploadUnique:
        SendLocalFile(op, request); // tests DataPhaseAllowed itself
        break;
    }
    if (allowed)
        RaiseIfDataConnectionReset();
    return last;
}

bool TKivFTP::DataPhaseAllowed() const
{
    return !Canceled && !TimedOut;
}

// A reset of the data connection arrives as its close notification with an
// error; the socket layer then ends the transfer as if the data had come to
// its end. The data is incomplete, so it ends the operation as the socket
// error it is, instead of passing for a completed transfer. A TLS stream
// that ended without the server's close-notify is no reset: it was cut, by
// the server or by someone between, and the failure says that.
void TKivFTP::RaiseIfDataConnectionReset()
{
    if (!DataSocket() || DataSocket()->LastEventOk)
        return;
    if (DataSocket()->TlsStreamCut())
        throw doziz::ESockError(doziz::ErrorMessageText(DataSocket()->LastEventError()), FailureKind::Incomplete);
    throw doziz::ESockError(text::kDataConnectionReset, FailureKind::Incomplete);
}

// The data socket starts with an abortive close (linger on, 0 seconds); a
// sender switches that off first so that queued data still goes out, and
// over TLS waits for the server's close-notify.
void TKivFTP::CloseDataConnection(Direction direction)
{
    if (direction == Direction::Send && DataSocket()->SocketHandle != doziz::kNoSocket) {
        DataSocket()->DrainOnClose();
        DataSocket()->ShutdownTls(true); // the server has read it all once it answers
    }
    DataSocket()->RequestCloseSocket();
}

// The reply that ends a transfer. Only a completion (2xx) says the data
// arrived whole; "426 Connection closed; transfer aborted", "451 Local
// error" or "552 Storage exceeded" fail the operation with that reply, and a
// server that closes instead of answering fails it too. STOU's status then
// repeats the STOU reply, which names the file the server chose. A Cancel
// that stopped the data phase fails the operation, and so does a listing
// whose final reply did not come within its bound after the data: neither
// transfer happened as asked. Returns false when a handler took the failure.
bool TKivFTP::ReadFinalReply(const DataOperation& op, const std::string& lastLine)
{
    if (Canceled) {
        StatusMessage(Report::Protocol, lastLine);
        throw doziz::EAbortError(text::kTransferCanceled);
    }
    if (TimedOut) {
        // The reply the listing waited for is as late as a reply ReadLn
        // gives up on, and ends the same way.
        TimedOut = false;
        RequestCloseSocket();
        throw doziz::ETimeOutError(doziz::text::kReadLnTimedOut);
    }
    const std::string line = ReadOwedReply();
    if (!reply::kCompletion.Holds(ReplyNumber)) {
        if (op.refusal == Refusal::RaiseAll)
            throw FTPException(line);
        ReportFailure(op.code, line, Unsupported::Skip); // raises unless a handler took it
        return false;
    }
    if (op.finalReply == FinalReply::RepeatCommandReply)
        StatusMessage(Report::Protocol, lastLine);
    return true;
}

// What a transfer left on the server, where it can be checked.
void TKivFTP::CheckStoredResult(const DataOperation& op, const DataRequest& request)
{
    if (op.op == DataOp::UploadRestore)
        CheckResumedUpload(request);
    VerifyTransferred(request);
}

// "213 1234" -> 1234. A refusal, a reply in another form or a size that
// does not fit 64 bits gives -1: nothing known.
std::int64_t TKivFTP::FileSize(const std::string& RemoteFile)
{
    CheckConnection();
    const std::string onWire = NameOnWire(RemoteFile);
    StatusMessage(Report::Protocol, "SIZE " + RemoteFile);
    return RemoteSize(onWire);
}

std::int64_t TKivFTP::RemoteSize(const std::string& remoteFile)
{
    const std::string reply = Transaction("SIZE " + remoteFile);
    RequireReply(reply);
    if (CloseIfOutOfStep("SIZE"))
        throw FTPException(reply);
    if (ReplyNumber != reply::kFileStatus || reply.size() < 5 || reply[3] != ' ')
        return -1;
    const std::string_view digits = std::string_view(reply).substr(4);
    const std::size_t run = platform::DecimalDigitRun(digits);
    if (run == 0 || run > 18)
        return -1;
    return platform::ParseDecimal(digits.substr(0, run)).value_or(-1);
}

// After a transfer that ended early (an abort, a reset, a time-out, a line
// too long) the server still answers the transfer command, a moment later:
// "426 Connection closed; transfer aborted". That reply is read and dropped
// here, within a bound, so the next command gets its own reply. The bound
// holds for the whole reply, also when TimeOut is 0: a reply begun and never
// ended closes the connection as a time-out. Canceled is kept for what
// follows (ABOR).
void TKivFTP::DropPendingFinalReply()
{
    if (!m_finalReplyPending)
        return;
    m_finalReplyPending = false;
    const std::int32_t bound = TimeOut > 0 ? std::min(TimeOut, kLateReplyWaitMs) : kLateReplyWaitMs;
    if (!Connected)
        return;
    if (!WaitForControlData(bound)) {
        // Still owed, unless the server has closed: QUIT skips it if it
        // comes before QUIT's own reply.
        m_finalReplyPending = Connected;
        return;
    }
    const ValueScope<std::int32_t> timeOut(TimeOut, bound);
    // A Cancel ended the transfer; it must not end the reading of its reply.
    const ValueScope<bool> notCanceled(Canceled, false);
    const std::string line = ReadLn();
    if (line.empty())
        return;
    m_operation->lateReply = line;
    StatusMessage(Report::Protocol, line);
    ReadContinuationLines(line);
}

// The data connection timed out (the server never connected, never read
// the upload, fell silent in a download) after the transfer command: the
// server answers that command whenever it gives up on its side, perhaps
// long after any bound for a late reply, and that "425" or "426" would be
// taken for the answer to the next command. The session cannot be trusted
// to be in step any more, so it is closed, as a reply that never came
// closes it.
void TKivFTP::CloseAfterDataTimeOut()
{
    if (!m_finalReplyPending)
        return;
    m_finalReplyPending = false;
    RequestCloseSocket();
}

// Over TLS a server that will not go on with a data connection it has
// accepted closes it and says why on the control connection:
//
//     522 SSL connection failed: session reuse required
//
// The data connection's own error only says that the data stopped, so the
// server's refusal (4xx or 5xx) takes its place. A failure of the client's
// own (a time-out, a Cancel, a refused certificate, a local file) keeps its
// text, and plain FTP keeps every error as it was.
std::exception_ptr TKivFTP::WithServersReason(std::exception_ptr failure) const
{
    if (!m_operation->dataTlsUp || m_operation->lateReply.empty()
        || !reply::kRefused.Holds(doziz::ParseReplyNumber(m_operation->lateReply)))
        return failure;
    try {
        std::rethrow_exception(failure);
    } catch (const doziz::ETimeOutError&) {
        return failure;
    } catch (const doziz::EAbortError&) {
        return failure;
    } catch (const doziz::ESockError&) {
        return std::make_exception_ptr(FTPException(m_operation->lateReply));
    } catch (...) {
        return failure;
    }
}

// Once the transfer command has been taken, a lost connection, on either
// channel, and "426 Connection closed; transfer aborted" mean the same: the
// transfer ended before all of it moved.
std::exception_ptr TKivFTP::AsTransferFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (platform::Exception& e) {
        if (e.Kind() == FailureKind::ConnectionLost
            || (e.Kind() == FailureKind::Refused && e.ReplyCode() == reply::kTransferAborted))
            e.SetKind(FailureKind::Incomplete);
    } catch (...) {
    }
    return failure;
}

void TKivFTP::SendAbortIfCanceled()
{
    if (!Canceled)
        return;
    Canceled = false;
    Transaction("ABOR");
}

// Pumps until something waits on the control connection or `boundMs` have
// passed. True when something waits. A connection the server has closed
// meanwhile ends the wait at once: nothing more comes on it.
bool TKivFTP::WaitForControlData(std::int64_t boundMs)
{
    const auto step = [this] {
        if (!Connected)
            return Pass::Closed;
        return DataAvailable() ? Pass::Done : Pass::Pump;
    };
    return WaitFor(step, WaitEnds::None, Pace::Pump, boundMs) == WaitEnd::Goal;
}

} // namespace kivftp
