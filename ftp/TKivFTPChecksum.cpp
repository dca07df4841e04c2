#include "ftp/Checksum.h"
#include "ftp/DataOperations.h"
#include "ftp/KivFtp.h"

#include <cctype>
#include <cstdint>
#include <string>

// The check of a transfer's data against the server's word on the file:
// its checksum where it offers one, else its size.

namespace kivftp {

namespace {

bool Checked(DataOp op)
{
    return op == DataOp::Download || op == DataOp::DownloadRestore || op == DataOp::Upload
        || op == DataOp::UploadRestore;
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

[[noreturn]] void RaiseMismatch(const std::string& message)
{
    throw platform::Exception(message, FailureKind::Verification);
}

} // namespace

// Before the data channel opens: FEAT (once a session), the choice of the
// checksum, and the digest that takes every byte as it moves. A server that
// offers none fails here under Required, before anything has moved.
void TKivFTP::PrepareChecksum(const DataOperation& op)
{
    m_lastCheck = {};
    if (Checksums == TChecksumUse::Off || !Checked(op.op))
        return;
    DataOperationState::Check& check = m_operation->check;
    check.asked = true;
    check.plan = ChooseHash(NegotiateFeatures());
    SelectHash(check.plan);
    if (check.plan.via == HashPlan::Via::None && Checksums == TChecksumUse::Required)
        RaiseMismatch("Verification impossible: the server offers no checksum");
    if (check.plan.via != HashPlan::Via::None)
        check.digest = std::make_unique<Digest>(check.plan.algorithm);
    // The hook makes every byte pass through user space. A download checked
    // by its size alone counts what the data socket received instead
    // (CountReceived), so that its bytes may go straight into the file.
    if (!check.digest && op.direction == Direction::Receive)
        return;
    check.hooked = true;
    DataSocket()->OnBytesMoved = [&check](const char* data, std::size_t size) {
        if (check.digest)
            check.digest->Add(data, size);
        check.bytes += static_cast<std::int64_t>(size);
    };
}

// HASH gives the server's current algorithm; another one is chosen first
// with "OPTS HASH SHA-256", once a session. A refusal leaves the current
// one, when the component computes it.
void TKivFTP::SelectHash(HashPlan& plan)
{
    if (plan.via != HashPlan::Via::Hash || !plan.selectFirst)
        return;
    const std::string name = HashName(plan.algorithm);
    if (m_hashSelected == name)
        return;
    StatusMessage(Report::Protocol, "OPTS HASH " + name);
    const std::string reply = Transaction("OPTS HASH " + name);
    RequireReply(reply);
    if (reply::kCompletion.Holds(ReplyNumber)) {
        m_hashSelected = name;
        return;
    }
    if (plan.current) {
        plan.algorithm = *plan.current;
        plan.selectFirst = false;
        return;
    }
    plan = HashPlan {};
}

// After the data phase of a download that no hook counted: the bytes the
// data socket received.
void TKivFTP::CountReceived()
{
    DataOperationState::Check& check = m_operation->check;
    if (check.asked && !check.hooked && DataSocket())
        check.bytes += DataSocket()->BytesRecvd;
}

// A resumed transfer is compared as a whole file: the local part that stays
// goes into the digest before the bytes that move. A local part that cannot
// be read leaves only the size to compare.
void TKivFTP::AddLocalPart(const std::string& localFile, std::int64_t bytes)
{
    DataOperationState::Check& check = m_operation->check;
    if (!check.asked || bytes <= 0)
        return;
    if (check.digest && !AddFilePart(*check.digest, localFile, bytes)) {
        check.digest.reset();
        check.plan = HashPlan {};
    }
    check.bytes += bytes;
}

// After the final reply: the checksum where one was chosen and given, else
// the size (unless only a checksum is asked for). Either differing fails the transfer as Verification; the caller
// decides what becomes of the local file.
void TKivFTP::VerifyTransferred(const DataRequest& request)
{
    if (!m_operation->check.asked)
        return;
    const std::int64_t total = m_operation->check.bytes;
    if (m_operation->check.digest && CompareHash(request, total))
        return;
    if (Checksums == TChecksumUse::HashWhereOffered)
        return;
    if (Checksums == TChecksumUse::Required)
        RaiseMismatch("Verification impossible: the server gave no "
                      + std::string(HashName(m_operation->check.plan.algorithm)) + " of " + request.shownName);
    CompareSize(request, total);
}

// "HASH f" -> "213 SHA-256 0-1234 <hex> f"; "XSHA256 f" -> "213 <hex>".
// True when the checksums were compared (and matched); false when the
// server gave none that can be read. A HASH reply for another algorithm or
// another range than the whole file is no match either: the server holds
// something else.
bool TKivFTP::CompareHash(const DataRequest& request, std::int64_t total)
{
    DataOperationState::Check& check = m_operation->check;
    const std::string name = HashName(check.plan.algorithm);
    const std::string command = check.plan.command + " " + request.remoteFile;
    StatusMessage(Report::Protocol, check.plan.command + " " + request.shownName);
    const std::string reply = Transaction(command);
    RequireReply(reply);
    std::string theirs;
    if (check.plan.via == HashPlan::Via::Hash) {
        const std::optional<HashReply> parsed = ParseHashReply(reply);
        if (!parsed)
            return false;
        // The range's end is the last byte's offset or the one after it,
        // as servers differ.
        if (!SameName(parsed->algorithm, name) || parsed->rangeStart != 0
            || (parsed->rangeEnd != total && parsed->rangeEnd + 1 != total))
            RaiseMismatch("Checksum mismatch: the server gives " + parsed->algorithm + " of bytes "
                          + std::to_string(parsed->rangeStart) + "-" + std::to_string(parsed->rangeEnd) + " of "
                          + request.shownName + ", the transfer moved " + std::to_string(total) + " bytes of " + name);
        theirs = parsed->hex;
        // CRC32 may come without its leading zeros.
        if (theirs.size() < HexLength(check.plan.algorithm))
            theirs.insert(0, HexLength(check.plan.algorithm) - theirs.size(), '0');
    } else {
        theirs = HexInXReply(reply, HexLength(check.plan.algorithm));
        if (theirs.empty())
            return false;
    }
    const std::string ours = check.digest->Hex();
    check.digest.reset();
    if (theirs != ours)
        RaiseMismatch("Checksum mismatch: the server's " + name + " of " + request.shownName + " is " + theirs
                      + ", the data's is " + ours);
    m_lastCheck = { TCheckKind::Hash, name };
    StatusMessage(Report::Protocol, name + " verified");
    return true;
}

// "SIZE f" -> "213 1234" against the bytes of the whole file. A server
// that gives no size leaves the transfer unchecked.
bool TKivFTP::CompareSize(const DataRequest& request, std::int64_t total)
{
    const std::int64_t size = RemoteSize(request.remoteFile);
    if (size < 0)
        return false;
    if (size != total)
        RaiseMismatch("Size mismatch: the server holds " + std::to_string(size) + " bytes of " + request.shownName
                      + ", the transfer gives " + std::to_string(total));
    m_lastCheck = { TCheckKind::Size, {} };
    StatusMessage(Report::Protocol, "Size verified");
    return true;
}

} // namespace kivftp
