#pragma once

// Internal to the ftp layer: how the nine data operations differ. Every
// listing and transfer runs through one frame (TKivFTPDataFrame.cpp); its
// row in kDataOperations is the one place that says what the frame does
// differently for it.

#include "ftp/Checksum.h"
#include "ftp/KivFtp.h"
#include "ftp/ReplyCodes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivftp {

enum class DataOp : std::uint8_t {
    List,
    Nlist,
    Download,
    DownloadRestore,
    Upload,
    UploadRestore,
    UploadAppend,
    UploadUnique,
    Entries, // MLSD or LIST, its lines kept for the entries they name
};

// Whether the operation holds the component's lock while it runs.
enum class Locking : std::uint8_t { Take, Skip };
// What follows a Cancel of the component, after the data socket is gone:
// ABOR before the outcome is raised, or a glance at a late reply after a
// success (a failure has collected it already).
enum class AfterCancel : std::uint8_t { SendAbort, ReadLateReply, Nothing };
// Whether the PORT command is shown as a status text when it is sent.
enum class PortStatus : std::uint8_t { Show, Hide };
// How a refused PASV, PORT or transfer command ends the operation: through
// the failure report (OnFailure, which may handle it), or by FTPException at
// once. RaiseAll raises at once for a refused final reply as well and offers
// nothing to OnFailure: an operation that returns what it read must never
// return normally with a part of it. Every operation follows Passive for
// its data connection.
enum class Refusal : std::uint8_t { Report, RaiseAtOnce, RaiseAll };
// Whether an exception that ends the operation is offered to OnFailure once more.
enum class SecondOffer : std::uint8_t { Offer, Skip };
// A sender lets its queued data go out when it closes; a receiver closes abortively.
enum class Direction : std::uint8_t { Receive, Send };
// Whether the bytes received are reported ("Received N Bytes") once the data
// connection is closed.
enum class ByteReport : std::uint8_t { Received, Skip };
// What the status shows once the final reply is read: that reply, or the
// reply to the transfer command again (STOU's names the file stored).
enum class FinalReply : std::uint8_t { Read, RepeatCommandReply };
// Whether OnTransactionStop is raised once more after the final reply.
enum class StopEvents : std::uint8_t { Once, Twice };

struct DataOperation {
    DataOp op;
    TCmdType code;
    Locking locking;
    AfterCancel afterCancel;
    PortStatus portStatus;
    Refusal refusal;
    reply::Range commandRefused; // the transfer command's failure test
    Unsupported unsupported;
    SecondOffer secondOffer;
    Direction direction;
    ByteReport byteReport;
    FinalReply finalReply;
    StopEvents stopEvents;
};

// Download and Upload report code ctUpload; so do UploadRestore and
// UploadUnique. DownloadRestore reports ctDownload, UploadAppend ctAppend.
// A resumed upload's STOR is refused only from 400 on, so a 350 passes.
inline constexpr DataOperation kDataOperations[] = {
    { DataOp::List, TCmdType::ctList, Locking::Take, AfterCancel::SendAbort, PortStatus::Hide, Refusal::Report,
      reply::kAboveIntermediate, Unsupported::Test, SecondOffer::Skip, Direction::Receive, ByteReport::Skip,
      FinalReply::Read, StopEvents::Once },
    { DataOp::Nlist, TCmdType::ctNameList, Locking::Skip, AfterCancel::ReadLateReply, PortStatus::Show,
      Refusal::RaiseAtOnce, reply::kAboveIntermediate, Unsupported::Skip, SecondOffer::Skip, Direction::Receive,
      ByteReport::Received, FinalReply::Read, StopEvents::Once },
    { DataOp::Download, TCmdType::ctUpload, Locking::Take, AfterCancel::SendAbort, PortStatus::Hide, Refusal::Report,
      reply::kAboveIntermediate, Unsupported::Skip, SecondOffer::Offer, Direction::Receive, ByteReport::Received,
      FinalReply::Read, StopEvents::Twice },
    { DataOp::DownloadRestore, TCmdType::ctDownload, Locking::Skip, AfterCancel::SendAbort, PortStatus::Hide,
      Refusal::Report, reply::kAboveIntermediate, Unsupported::Skip, SecondOffer::Skip, Direction::Receive,
      ByteReport::Received, FinalReply::Read, StopEvents::Twice },
    { DataOp::Upload, TCmdType::ctUpload, Locking::Take, AfterCancel::Nothing, PortStatus::Hide, Refusal::Report,
      reply::kAboveIntermediate, Unsupported::Test, SecondOffer::Offer, Direction::Send, ByteReport::Skip,
      FinalReply::Read, StopEvents::Once },
    { DataOp::UploadRestore, TCmdType::ctUpload, Locking::Skip, AfterCancel::Nothing, PortStatus::Hide, Refusal::Report,
      reply::kRefused, Unsupported::Test, SecondOffer::Skip, Direction::Send, ByteReport::Skip, FinalReply::Read,
      StopEvents::Once },
    { DataOp::UploadAppend, TCmdType::ctAppend, Locking::Skip, AfterCancel::Nothing, PortStatus::Hide, Refusal::Report,
      reply::kAboveIntermediate, Unsupported::Test, SecondOffer::Skip, Direction::Send, ByteReport::Skip,
      FinalReply::Read, StopEvents::Once },
    { DataOp::UploadUnique, TCmdType::ctUpload, Locking::Skip, AfterCancel::Nothing, PortStatus::Show, Refusal::Report,
      reply::kAboveIntermediate, Unsupported::Test, SecondOffer::Skip, Direction::Send, ByteReport::Skip,
      FinalReply::RepeatCommandReply, StopEvents::Once },
    { DataOp::Entries, TCmdType::ctList, Locking::Take, AfterCancel::SendAbort, PortStatus::Hide, Refusal::RaiseAll,
      reply::kAboveIntermediate, Unsupported::Skip, SecondOffer::Skip, Direction::Receive, ByteReport::Skip,
      FinalReply::Read, StopEvents::Once },
};

constexpr const DataOperation& RowOf(DataOp op)
{
    return kDataOperations[static_cast<std::size_t>(op)];
}

constexpr bool RowsInOrder()
{
    for (std::size_t i = 0; i < std::size(kDataOperations); ++i)
        if (static_cast<std::size_t>(kDataOperations[i].op) != i)
            return false;
    return true;
}
static_assert(std::size(kDataOperations) == 9 && RowsInOrder(), "one row per DataOp, in its order");

// What one listing or transfer knows while it runs. The frame makes it when
// the operation starts and drops it when the operation ends, so nothing of
// one operation is left over for the next to reset.
struct DataOperationState {
    // The DataSocket, made when the operation has passed its guards and
    // freed before its outcome is raised; null outside that span.
    TVazadezuv* dataSocket = nullptr;
    bool listing = false;            // a List runs: this one, or the one that started it from a handler
    bool transferBegun = false;      // the server has taken the transfer command
    std::string lateReply;           // the final reply, read after the operation failed; "" for none
    bool dataTlsUp = false;          // the data connection's TLS handshake has succeeded
    bool dataTimedOut = false;       // the DataSocket's timer fired
    bool refusalEndedData = false;   // a refusal on the control connection ended the data phase
    std::int64_t announcedSize = -1; // the size the 150 reply announced, -1 when none
    // What a resumed transfer is checked against: where it resumes and the
    // remote file's size before it, -1 when the server gives none.
    struct ResumePoint {
        std::int64_t offset = 0;
        std::int64_t remoteSize = -1;
    };
    ResumePoint resume;
    // Entries: where the listing's lines go, as the server sent them.
    std::vector<std::string>* entryLines = nullptr;
    // The check of the data, when Checksums asks for one: how, the digest
    // computed as the data moves, and the bytes it has taken (the local part
    // of a resumed transfer and what moved).
    struct Check {
        bool asked = false;
        HashPlan plan;
        std::unique_ptr<Digest> digest;
        std::int64_t bytes = 0;
        bool hooked = false; // OnBytesMoved counts the bytes as they move
    };
    Check check;
};

// What one call of a data operation names.
struct DataRequest {
    std::string remoteFile; // as sent in the command; Entries: the whole command ("MLSD", "LIST pub")
    std::string shownName;  // as shown in the status text of the command
    std::string localFile;
    std::int64_t startPos = 0; // UploadRestore: where the upload resumes
};

} // namespace kivftp
