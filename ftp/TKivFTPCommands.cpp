#include "ftp/KivFtp.h"

#include "ftp/ReplyCodes.h"
#include "socket/Events.h"

#include <string>

namespace kivftp {

using doziz::EventPolicy;
using doziz::RaiseEvent;

namespace {

char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The status text for a command: the command itself, except that a PASS
// (any case) is shown without its argument, as the login shows it.
std::string CommandStatusText(const std::string& command)
{
    const std::size_t blank = command.find(' ');
    if (blank != 4)
        return command;
    for (std::size_t i = 0; i < 4; ++i)
        if (AsciiUpper(command[i]) != "PASS"[i])
            return command;
    return command.substr(0, 5);
}

} // namespace

void TKivFTP::DoCommand(const std::string& Command)
{
    DoCommandShown(Command, CommandStatusText(Command));
}

void TKivFTP::DoCommandShown(const std::string& Command, const std::string& shown)
{
    const TCmdType code = CommandCode(Command);
    Canceled = false;
    CheckConnection();
    StatusMessage(Report::Protocol, shown);
    DiscardStaleInput();
    const std::string reply = Transaction(Command);
    RequireReply(reply);
    // A refusal fails, and so does a reply of another class than the
    // command's one right answer ("150" or "331" to MKD), which closes the
    // session; a 2xx other than 257 to MKD still passes.
    if (reply::kRefused.Holds(ReplyNumber) || CloseIfOutOfStep(Command)) {
        ReportFailure(code, reply, Unsupported::Test);
        return; // handled: no OnSuccess
    }
    RaiseEvent<EventPolicy::Propagate>(OnSuccess, code);
}

// "257 \"/pub\" is the current directory": the name between the quotes.
std::string TKivFTP::CurrentDirectory()
{
    DoCommand("PWD");
    return NameAsText(QuotedDirectory(LastReply));
}

std::string QuotedDirectory(const std::string& reply)
{
    const std::size_t open = reply.find('"');
    if (open == std::string::npos)
        return {};
    std::string name;
    for (std::size_t at = open + 1; at < reply.size(); ++at) {
        if (reply[at] != '"') {
            name += reply[at];
            continue;
        }
        if (at + 1 < reply.size() && reply[at + 1] == '"') {
            name += '"';
            ++at;
            continue;
        }
        return name;
    }
    return {}; // no closing quote
}

void TKivFTP::ChangeDir(const std::string& Directory)
{
    DoNameCommand("CWD", Directory);
}

void TKivFTP::MakeDirectory(const std::string& Directory)
{
    DoNameCommand("MKD", Directory);
}

void TKivFTP::Delete(const std::string& FileName)
{
    DoNameCommand("DELE", FileName);
}

void TKivFTP::RemoveDir(const std::string& Directory)
{
    DoNameCommand("RMD", Directory);
}

void TKivFTP::Reinitialize()
{
    DoCommand("REIN");
}

void TKivFTP::Rename(const std::string& FromName, const std::string& ToName)
{
    Canceled = false;
    CheckConnection();
    const std::string fromOnWire = NameOnWire(FromName);
    const std::string toOnWire = NameOnWire(ToName);
    DiscardStaleInput();

    StatusMessage(Report::Protocol, "RNFR " + FromName);
    std::string reply = Transaction("RNFR " + fromOnWire);
    RequireReply(reply);
    // 350 asks for RNTO; 351 passes as well. A handled refusal still goes on
    // to RNTO; a reply out of step has closed the session, and ends it here.
    if (CloseIfOutOfStep("RNFR")) {
        ReportFailure(TCmdType::ctRename, reply, Unsupported::Skip);
        return;
    }
    if (reply::kRenameFromRefused.Holds(ReplyNumber))
        ReportFailure(TCmdType::ctRename, reply, Unsupported::Skip);

    StatusMessage(Report::Protocol, "RNTO " + ToName);
    reply = Transaction("RNTO " + toOnWire);
    RequireReply(reply);
    if (CloseIfOutOfStep("RNTO") || reply::kAboveIntermediate.Holds(ReplyNumber)) {
        ReportFailure(TCmdType::ctRename, reply, Unsupported::Test);
        return;
    }
    RaiseEvent<EventPolicy::Propagate>(OnSuccess, TCmdType::ctRename);
}

} // namespace kivftp
