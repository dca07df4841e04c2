#include "ftp/KivFtp.h"

#include "ftp/ReplyCodes.h"
#include "platform/SysUtils.h"
#include "socket/Events.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace kivftp {

using doziz::EventPolicy;
using doziz::RaiseEvent;

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Position of the first "BYTE" in `text`, ASCII letters compared without
// regard to case; std::string::npos when there is none.
std::size_t FindByteWord(const std::string& text)
{
    static constexpr char kWord[] = "BYTE";
    constexpr std::size_t kWordLength = sizeof kWord - 1;
    if (text.size() < kWordLength)
        return std::string::npos;
    for (std::size_t i = 0; i + kWordLength <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < kWordLength && AsciiUpper(text[i + k]) == kWord[k])
            ++k;
        if (k == kWordLength)
            return i;
    }
    return std::string::npos;
}

} // namespace

TKivFTP::TKivFTP(TComponent* owner)
    : TVazadezuv(owner)
{
    Port = 21;
    m_directoryList.reset();
    Vendor = kVendorUnknown;
    // The lock is a member: it exists from here to the end of the destructor.
}

TKivFTP::~TKivFTP()
{
    // The base destructor calls TVazadezuv::Abort, not ours, so the data
    // socket is cancelled here. No QUIT is sent. Nothing may leave a
    // destructor.
    try {
        Cancel();
    } catch (...) {
    }
    try {
        m_lock.Enter();
        m_directoryList.reset();
        m_lock.Leave();
    } catch (...) {
    }
    try {
        Abort();
    } catch (...) {
    }
}

FTPException::FTPException(std::string reply)
    : FTPException(reply, IsReplyCode(reply) ? FailureKind::Refused : FailureKind::Protocol)
{
}

FTPException::FTPException(std::string reply, FailureKind kind)
    : platform::Exception(reply, kind, IsReplyCode(reply) ? std::stoi(reply.substr(0, 3)) : 0)
{
}

// Replies.

std::string TKivFTP::Transaction(const std::string& Command)
{
    const std::string reply = TVazadezuv::Transaction(Command);
    ReadContinuationLines(reply);
    return reply;
}

// "226 Transfer complete\r\n" -> true; "150-Opening\r\n" -> true; "226\r\n" -> true
// "70000 ok\r\n", "22 ok\r\n", " 226 ok\r\n", "099 low\r\n", "600 high\r\n" -> false
bool IsReplyCode(const std::string& line)
{
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]))
        return false;
    if (line[0] < '1' || line[0] > '5')
        return false;
    return line.size() == 3 || line[3] == ' ' || line[3] == '-' || line[3] == '\r' || line[3] == '\n';
}

// "230-Welcome\r\n"    -> continues (fourth character "-")
// " indented text\r\n" -> continues (leading blank)
// "230 Done\r\n"       -> ends the reply
// "ok\r\n", ""         -> end it: a missing position is neither blank nor "-"
bool IsContinuationLine(const std::string& line)
{
    if (line.empty())
        return false;
    return line[0] == ' ' || (line.size() >= 4 && line[3] == '-');
}

// "230-Welcome\r\n" then "230 Done\r\n": a reply that begins with its code
// and "-" ends only at a line that begins with the same code and a blank (or
// the line's end); the lines between may be anything, "230-" and "123 "
// included. The first line of any other reply is the whole reply.
bool ContinuesReply(const std::string& line, const std::string& firstLine)
{
    if (!IsReplyCode(firstLine) || firstLine.size() < 4 || firstLine[3] != '-')
        return false;
    return !(IsReplyCode(line) && line.compare(0, 3, firstLine, 0, 3) == 0 && (line.size() == 3 || line[3] != '-'));
}

void TKivFTP::ReadContinuationLines(std::string Line)
{
    m_replyCutShort = false;
    m_lastReplyText = Line;
    const std::string first = Line;
    if (!ContinuesReply(first, first))
        return;
    for (;;) {
        Line = ReadLn();
        // An empty line means the server closed the connection: nothing to
        // report, and the loop ends.
        if (Line.empty()) {
            m_replyCutShort = true;
            return;
        }
        StatusMessage(Report::Protocol, Line);
        m_lastReplyText += Line;
        if (!ContinuesReply(Line, first))
            return;
    }
}

void TKivFTP::ReadLateReply()
{
    Canceled = false;
    std::string received;
    // A connection the server has closed owes nothing more.
    WaitFor(
        [&] {
            if (!Connected)
                return Pass::Closed;
            received = Read(0);
            return received.empty() ? Pass::Pump : Pass::Done;
        },
        WaitEnds::None, Pace::Pump, kLateReplyWaitMs);
    StatusMessage(Report::Protocol, received);
}

void TKivFTP::DiscardStaleInput()
{
    if (DataAvailable())
        Read(0);
}

bool TKivFTP::ReportFailure(TCmdType code, const std::string& reply, Unsupported unsupported)
{
    if (unsupported == Unsupported::Test && reply::kUnsupported.Holds(ReplyNumber))
        RaiseEvent<EventPolicy::Propagate>(OnUnSupportedFunction, code);
    bool handled = false;
    RaiseEvent<EventPolicy::Propagate>(OnFailure, handled, code);
    if (!handled) {
        // A 4xx or 5xx is a refusal; a 1xx, 2xx or 3xx failing here is a reply
        // out of step with the commands ("331" to MKD), a protocol error.
        // The reply as text: a name in it reads right in a message.
        FTPException failure(TextOf(reply));
        if (failure.Kind() == FailureKind::Refused && !reply::kRefused.Holds(doziz::ParseReplyNumber(reply)))
            failure.SetKind(FailureKind::Protocol);
        throw failure;
    }
    return true;
}

void TKivFTP::RequireReply(const std::string& reply)
{
    if (reply.empty()) {
        // ReadLn gives an empty line only when the server has closed the
        // connection; close our end too, so the component is cleanly down.
        // When the close was seen first it has done so (and raised
        // OnDisconnect) already.
        if (Connected)
            TVazadezuv::Disconnect();
        throw doziz::ESockError(text::kConnectionClosed);
    }
    if (!IsReplyCode(reply)) {
        // "SSH-2.0-OpenSSH", "70000 ok": no FTP reply, so nothing said after
        // it can be trusted to answer what was asked.
        if (Connected)
            TVazadezuv::Disconnect();
        throw FTPException(reply);
    }
    // "421 Service not available, closing control connection": whatever
    // the command, the server is going; the refusal is reported as usual.
    if (ReplyNumber == reply::kClosing && Connected)
        TVazadezuv::Disconnect();
}

bool TKivFTP::CloseIfOutOfStep(const std::string& command)
{
    if (!reply::OutOfStep(ReplyNumber, ExpectedReply(command)))
        return false;
    // "MKD new" answered "331 Password required": the reply belongs to
    // another command, and whatever comes next would be taken for the
    // answer to the command after this one.
    StatusMessage(Report::Protocol, "Reply out of step with the commands: the connection is closed");
    if (Connected)
        TVazadezuv::Disconnect();
    return true;
}

// Progress.

std::int64_t TKivFTP::BytesRecvd() const
{
    return DataSocket() ? DataSocket()->BytesRecvd : 0;
}

std::int64_t TKivFTP::BytesSent() const
{
    return DataSocket() ? DataSocket()->BytesSent : 0;
}

// "150 Opening BINARY mode data connection for a.zip (1234 bytes).\r\n" -> 1234
// "150 Opening data connection (size in bytes not sent)\r\n"          -> 150
// "150 Opening data connection for BYTES.TXT (100 bytes)\r\n"           -> 150
// The digits nearest before the first "BYTE" are taken even when they are
// the reply code: that is what the servers' wording makes of it. A run that
// does not fit 64 bits, or no digit at all before "BYTE", gives 0.
std::int64_t ParseByteCount(const std::string& reply)
{
    const std::size_t word = FindByteWord(reply);
    if (word == std::string::npos)
        return 0;
    std::size_t end = word; // one past the last digit of the run
    while (end > 0 && !IsDigit(reply[end - 1]))
        --end;
    if (end == 0)
        return 0;
    std::size_t begin = end;
    while (begin > 0 && IsDigit(reply[begin - 1]))
        --begin;
    return platform::ParseDecimal(std::string_view(reply).substr(begin, end - begin)).value_or(0);
}

// "MKD new" -> 257, "cwd /pub" -> 250, "Rest 100" -> 350, "TYPE I" -> 200,
// "RETR a" -> 0, "" -> 0, "MKDIR x" -> 0.
std::int16_t ExpectedReply(const std::string& command)
{
    struct Answer {
        const char* verb;
        std::int16_t code;
    };
    static constexpr Answer kAnswers[] = {
        { "MKD", 257 },  { "CWD", 250 },  { "DELE", 250 }, { "RMD", 250 },  { "RNTO", 250 }, { "RNFR", 350 },
        { "REST", 350 }, { "PASV", 227 }, { "EPSV", 229 }, { "SIZE", 213 }, { "MDTM", 213 }, { "TYPE", 200 },
        { "PORT", 200 }, { "EPRT", 200 }, { "PBSZ", 200 }, { "PROT", 200 }, { "AUTH", 234 }, { "MFMT", 213 },
    };
    std::string verb;
    for (std::size_t i = 0; i < command.size() && command[i] != ' ' && verb.size() < 5; ++i)
        verb.push_back(AsciiUpper(command[i]));
    for (const Answer& answer : kAnswers)
        if (verb == answer.verb)
            return answer.code;
    return 0;
}

// "CWD /pub" -> ctChangeDir, "PWD" -> ctCurrentDir, "PWD " -> ctDoCommand,
// "cwd /pub" -> ctDoCommand (case counts), " CWD a" -> ctDoCommand.
TCmdType CommandCode(const std::string& command)
{
    const std::string firstWord = command.substr(0, command.find(' ')) + " ";
    if (firstWord == "CWD ")
        return TCmdType::ctChangeDir;
    if (firstWord == "DELE ")
        return TCmdType::ctDelete;
    if (firstWord == "MKD ")
        return TCmdType::ctMakeDir;
    if (firstWord == "RMD ")
        return TCmdType::ctRemoveDir;
    if (command == "PWD")
        return TCmdType::ctCurrentDir;
    return TCmdType::ctDoCommand;
}

} // namespace kivftp
