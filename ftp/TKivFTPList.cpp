#include "ftp/DataOperations.h"
#include "ftp/KivFtp.h"
#include "socket/Events.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivftp {

using doziz::EventPolicy;
using doziz::RaiseEvent;

namespace {

// How long List waits for the final reply once the data connection has
// closed, when TimeOut is 0 and so names no bound of its own.
constexpr std::int64_t kFinalReplyWaitMs = 30000;

// The longest listing line handed on; the rest of a longer one is skipped.
constexpr int kMaxListingLine = 65536;

struct VendorName {
    const char* text;
    std::int32_t vendor;
};

// Searched in this order; "VMS" comes before "VM" so that VMS is not taken
// for VM.
constexpr VendorName kVendorNames[] = {
    { "UNIX", 2400 }, { "NETWARE", 2416 }, { "DOS", 2401 },   { "VMS", 2406 },
    { "MVS", 2408 },  { "VM", 2402 },      { "MACOS", 2404 }, { "OS/400", 2414 },
};

constexpr std::int32_t kVendorOther = 2410;

// The Vendor values that select a listing parser.
bool HasParser(std::int32_t vendor)
{
    if (vendor == kVendorOther)
        return true;
    for (const VendorName& v : kVendorNames)
        if (v.vendor == vendor)
            return true;
    return false;
}

// "drwxr-xr-x 2 u g 512 Mar 3 09:15 docs\r\n" -> "drwxr-xr-x 2 u g 512 Mar 3 09:15 docs"
// "a.txt\n"                                  -> "a.txt"
// "\r\n", "x\n"                              -> unchanged: lines of one or two characters pass as they are
std::string WithoutLineEnd(const std::string& line)
{
    if (line.size() <= 2)
        return line;
    const std::size_t drop = line[line.size() - 2] == '\r' ? 2 : 1;
    return line.substr(0, line.size() - drop);
}

} // namespace

// "215 UNIX Type: L8\r\n" -> 2400; "215 Windows_NT\r\n" -> 2410;
// "215 Unix\r\n" -> 2410 (the search is case-sensitive).
std::int32_t VendorFromSystReply(const std::string& reply)
{
    for (const VendorName& v : kVendorNames)
        if (reply.find(v.text) != std::string::npos)
            return v.vendor;
    return kVendorOther;
}

void TKivFTP::List()
{
    RunDataOperation(DataOp::List, {});
}

void TKivFTP::Nlist()
{
    RunDataOperation(DataOp::Nlist, {});
}

// Creates the parser on the first List after a connect, asking the server
// for its system when Vendor is not known yet. A Vendor that selects no
// parser leaves List without one: it then lists without parsing.
void TKivFTP::PrepareListParser()
{
    if (!m_directoryList) {
        if (Vendor == kVendorUnknown) {
            try {
                DoCommand("SYST");
            } catch (...) {
                // A refused or failed SYST never ends the listing.
            }
            Vendor = VendorFromSystReply(LastReply);
        }
        if (HasParser(Vendor))
            m_directoryList = std::make_unique<TFTPUnixList>();
    }
    if (m_directoryList)
        m_directoryList->Clear();
}

// Hands a line on without its line end (a last line that had none, as it
// is) and returns it so.
std::string TKivFTP::TakeListingLine(const std::string& raw, Listing listing, LineEnd end)
{
    if (listing == Listing::Entries) {
        // Kept whole, for the entries read once the listing has ended; the
        // line end goes, whatever the line's length.
        std::string_view line = raw;
        if (end == LineEnd::Present && !line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        if (end == LineEnd::Present && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (m_operation->entryLines)
            m_operation->entryLines->emplace_back(line);
        return raw;
    }
    const std::string bytes = end == LineEnd::Present ? WithoutLineEnd(raw) : raw;
    // Handed on as text; a name keeps its bytes for the operations on it.
    if (listing == Listing::Long)
        RememberListedName(bytes);
    const std::string line = listing == Listing::Names ? NameAsText(bytes) : TextOf(bytes);
    // The parser may be missing (a Vendor without one, or ParseList switched
    // on by a handler in the middle of a listing) or gone (a handler that
    // disconnected): then the line is not parsed.
    if (listing == Listing::Long && ParseList && m_directoryList)
        m_directoryList->ParseLine(line);
    RaiseEvent<EventPolicy::Propagate>(OnListItem, line);
    return line;
}

// Reads the listing line by line while it arrives, watching the data socket
// and the control connection. Returns the last line handed on.
//
// Each pass takes what waits on the data connection up to the next line end
// and otherwise waits for messages; then it decides whether the listing has
// ended. A long listing ends when the data connection has closed with
// nothing left to read and a reply waits; a name listing as soon as a reply
// waits and no data does. A last line without a line end is handed on when
// the listing ends; a line of more than 65,536 bytes is skipped with a
// status text, and the lines after it still come.
//
// Bounds added to the plain polling loop: an Abort ends the loop at once,
// also while no data arrives; with TimeOut set, an open data connection that
// stays silent for TimeOut milliseconds is cancelled the same way; and once
// the data connection has closed, List waits for the final reply at most
// TimeOut milliseconds (30 s when TimeOut is 0), then gives it up as timed
// out, so that the final reply is not waited for.
std::string TKivFTP::ReceiveListing(std::string lastLine, Listing listing)
{
    TVazadezuv& data = *DataSocket();
    const std::int64_t silenceMs = TimeOut > 0 ? TimeOut : 0;
    const std::int64_t replyWaitMs = TimeOut > 0 ? TimeOut : kFinalReplyWaitMs;
    auto lastProgress = doziz::MonotonicClock::now();
    std::optional<doziz::Deadline> replyDeadline;
    bool firstPass = true;
    std::string tail;      // a line begun, its end not come yet
    bool skipping = false; // in the rest of a line too long to hand on

    // True when the listing has ended, after the line read or the wait.
    const auto ended = [&] {
        // While data waits the listing goes on, whatever the control
        // connection holds: it is looked at only when no data waits.
        if (data.DataAvailable())
            return false;
        const bool dataOpen = data.Connected;
        // A control connection the server has closed holds all it will
        // ever say: nothing more is waited for on it.
        const bool replyWaiting = !Connected || DataAvailable();
        // A name listing ends as soon as a reply waits; a long one once
        // its data connection has closed as well.
        if (listing == Listing::Names ? (!dataOpen || replyWaiting) : (!dataOpen && replyWaiting))
            return true;
        if (dataOpen) {
            if (silenceMs > 0 && doziz::MonotonicClock::now() - lastProgress > std::chrono::milliseconds(silenceMs)) {
                data.TimedOut = true; // a time-out, which closes the session
                data.Cancel();
            }
        } else if (!replyDeadline) {
            replyDeadline.emplace(replyWaitMs);
        } else if (replyDeadline->Passed()) {
            TimedOut = true;
            return true;
        }
        return false;
    };

    // Takes what waits, up to and with the next line end.
    const auto takeWaiting = [&] {
        const std::string_view piece = data.TakeLinePiece();
        if (piece.empty())
            return false;
        data.BytesRecvd += static_cast<std::int64_t>(piece.size());
        lastProgress = doziz::MonotonicClock::now();
        const bool lineEnds = piece.back() == '\n';
        if (skipping) {
            skipping = !lineEnds;
            return true;
        }
        tail.append(piece);
        // However the line arrived, in one piece or in many.
        if (tail.size() > static_cast<std::size_t>(kMaxListingLine)) {
            StatusMessage(Report::Protocol, "Listing line of more than 65536 bytes skipped");
            tail.clear();
            skipping = !lineEnds;
        } else if (lineEnds) {
            lastLine = TakeListingLine(tail, listing, LineEnd::Present);
            tail.clear();
        }
        return true;
    };

    WaitFor(
        [&] {
            if (!firstPass && ended()) {
                if (!tail.empty() && !skipping)
                    lastLine = TakeListingLine(tail, listing, LineEnd::Missing);
                return Pass::Done;
            }
            firstPass = false;
            data.RaiseIfCanceled(doziz::text::kReadLnAborted);
            return takeWaiting() ? Pass::Again : Pass::Pump;
        },
        WaitEnds::None, Pace::Pump);
    return lastLine;
}

} // namespace kivftp
