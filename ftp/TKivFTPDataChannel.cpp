#include "ftp/DataOperations.h"
#include "ftp/KivFtp.h"

#include "platform/SysUtils.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

// The data channel of a listing or transfer: PASV (EPSV on IPv6) and the
// connect in passive mode; in active mode the listener on the control
// connection's local address, PORT (EPRT on IPv6), and the accept of the
// server's connection.

namespace kivftp {

// "227 Entering Passive Mode (192,168,1,2,19,136).\r\n" -> 5000 (19 * 256 + 136)
// "227 Entering Passive Mode (127,0,0,1,1,300)\r\n"     -> 556: bytes above 255 are taken as they come
// "227 Passive mode, ok (10,0,0,1,4,1)\r\n"             -> EConvertError: the extra comma shifts the fields
// "425 Can't open passive connection\r\n"               -> EConvertError: no fields at all
// The fields are counted in commas from the start of the line and the
// address in fields 1 to 4 is never read: the data connection goes to the
// control connection's peer.
std::int32_t ParsePassivePort(const std::string& reply)
{
    const std::string high = doziz::ExtractField(reply, ',', 5);
    const std::string field6 = doziz::ExtractField(reply, ',', 6);
    const std::size_t close = field6.find(')');
    const std::string low = close == std::string::npos ? std::string() : field6.substr(0, close);
    const std::int64_t lowValue = platform::StrToInt(low);
    const std::int64_t highValue = platform::StrToInt(high);
    // Both values fit 32 bits, so this cannot overflow 64.
    const std::int64_t port = lowValue + highValue * 256;
    // A number outside the TCP ports would be cut to 16 bits by the socket
    // layer and lead the data connection to some other port.
    if (port < 1 || port > 65535)
        throw platform::EConvertError("'" + std::to_string(port) + "' is not a valid port number",
                                      FailureKind::Protocol);
    return static_cast<std::int32_t>(port);
}

// "229 Entering Extended Passive Mode (|||6446|)\r\n" -> 6446
// "229 Extended Passive ok (!!!6446!)\r\n"            -> 6446: any printable delimiter, four times
// "229 Entering Extended Passive Mode (|||70000|)\r\n" -> EConvertError: no TCP port
// "229 Entering Extended Passive Mode (|2|::1|6446|)"  -> EConvertError: the address fields stay empty
// The first "(" that opens such a field counts. The address is never read
// from the reply: the data connection goes to the control connection's peer.
std::int32_t ParseExtendedPassivePort(const std::string& reply)
{
    for (std::size_t open = reply.find('('); open != std::string::npos; open = reply.find('(', open + 1)) {
        if (open + 4 >= reply.size())
            break;
        const char d = reply[open + 1];
        if (d < 33 || d > 126 || reply[open + 2] != d || reply[open + 3] != d)
            continue;
        const std::size_t close = reply.find(d, open + 4);
        if (close == std::string::npos || close + 1 >= reply.size() || reply[close + 1] != ')')
            continue;
        const std::string digits = reply.substr(open + 4, close - open - 4);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Leading zeros are allowed; a number beyond 64 bits is out of range too.
        const std::optional<std::int64_t> port = platform::ParseDecimal(digits);
        if (!port || *port < 1 || *port > 65535)
            throw platform::EConvertError("'" + digits + "' is not a valid port number", FailureKind::Protocol);
        return static_cast<std::int32_t>(*port);
    }
    std::string line = reply.substr(0, reply.find_first_of("\r\n"));
    throw platform::EConvertError("'" + line + "' names no extended passive port", FailureKind::Protocol);
}

bool TKivFTP::UsesExtendedDataCommands() const
{
    return RemoteSockAddr.ss_family == AF_INET6;
}

// Passive: PASV (EPSV on IPv6), then connect to the server at the port
// named in the reply. Active: listen on a port the system picks and
// announce it with PORT (EPRT on IPv6).
bool TKivFTP::OpenDataChannel(const DataOperation& op)
{
    if (Passive)
        return SetUpPassive(op);
    // The address the server reached us at, and not every interface.
    DataSocket()->ListenAddress = LocalAddressText();
    DataSocket()->Port = 0;
    DataSocket()->Listen(true);
    return AnnouncePort(op);
}

// Any reply below 500, a 4xx included, is read for its port numbers; such a
// reply normally holds none and ends in the conversion error. A server that
// refuses EPSV (500, 502) fails the operation with its reply: PASV could
// not name an IPv6 address, so nothing else is tried.
bool TKivFTP::SetUpPassive(const DataOperation& op)
{
    const bool extended = UsesExtendedDataCommands();
    const std::string reply = Transaction(extended ? "EPSV" : "PASV");
    RequireReply(reply);
    if (op.refusal != Refusal::Report && reply::kPermanentOrAbove.Holds(ReplyNumber))
        throw FTPException(reply);
    if (FailsTest(reply::kPermanentOrAbove, op.code, reply, Unsupported::Skip))
        return false;
    if (FailsOutOfStep(op, extended ? "EPSV" : "PASV", reply))
        return false;
    DataSocket()->Port = extended ? ParseExtendedPassivePort(reply) : ParsePassivePort(reply);
    // The control connection's peer, which sent the reply: through a proxy
    // that is the proxy, never Host, which only the proxy may reach. Its
    // address as text: no second look-up can lead elsewhere.
    DataSocket()->Host = RemoteAddressText();
    DataSocket()->Connect();
    return true;
}

// "PORT 127,0,0,1,4,1": the control connection's local address, which the
// server can reach, and the port the system picked for the listener. Some
// operations show the command as they send it.
// "EPRT |2|::1|6446|" says the same for an IPv6 control connection.
bool TKivFTP::AnnouncePort(const DataOperation& op)
{
    std::string command;
    if (UsesExtendedDataCommands()) {
        // A zone ("%eth0") means something to this host only.
        std::string address = DataSocket()->LocalAddressText();
        address = address.substr(0, address.find('%'));
        command = "EPRT |2|" + address + "|" + std::to_string(DataSocket()->LocalPort()) + "|";
    } else {
        command = "PORT " + GetPortAddress() + DataSocket()->GetPortNumbers();
    }
    if (op.portStatus == PortStatus::Show)
        StatusMessage(Report::Protocol, command);
    const std::string reply = Transaction(command);
    RequireReply(reply);
    if (FailsOutOfStep(op, command, reply))
        return false;
    if (op.refusal != Refusal::Report && reply::kAboveIntermediate.Holds(ReplyNumber))
        throw FTPException(reply);
    return !FailsTest(reply::kAboveIntermediate, op.code, reply, Unsupported::Skip);
}

// Swaps the listening socket for the server's connection, and on a
// protected session runs TLS on it (in passive mode too); the handshake
// comes after the transfer command, since a server takes up the data
// connection's TLS only once it has the command. With TimeOut set
// the data socket's timer bounds the wait for a server that never connects
// ("Accepting Canceled"). A server that cannot connect says so on the
// control connection ("425 Can't open data connection"): that ends the wait
// at once with its reply. A connection from another address than the
// server's is closed and the wait goes on, so nobody who sees the PORT
// command can take the data. Returns false when a handler took a refusal.
bool TKivFTP::AcceptDataConnection(const DataOperation& op)
{
    if (Passive) {
        SecureDataConnection();
        return true;
    }
    {
        using Scope = TVazadezuv::TimeOutScope;
        const Scope timeOut(*DataSocket(), Scope::Start::Afresh, Scope::Bound::Whole);
        for (;;) {
            TVazadezuv& data = *DataSocket();
            // Only a refusal ends the wait from the control connection: a
            // server that connected at once may have sent its final reply
            // before the connection's notice was dispatched.
            WaitFor([&] { return data.AsyncDone || data.Canceled || RefusalWaiting(); }, WaitEnds::None, Pace::Pump);
            if (!data.AsyncDone && !data.Canceled) {
                TakeRefusal(op);
                return false;
            }
            if (data.AcceptOnlyFrom(DataFromServerOnly ? &RemoteSockAddr : nullptr))
                break;
            StatusMessage(Report::Detail,
                          "Data connection from " + data.RemoteAddressText() + " closed: not the server");
        }
    }
    SecureDataConnection();
    return true;
}

// Whether a refusal (a reply that begins with 4 or 5) waits on the control
// connection; nothing is taken from it.
bool TKivFTP::RefusalWaiting()
{
    const int first = PeekFirstByte();
    return first == '4' || first == '5';
}

// Reads the reply the server owes the transfer command, sent without a
// command of its own: its first line sets LastReply and ReplyNumber and is
// checked like every reply, then its continuation lines are read.
std::string TKivFTP::ReadOwedReply()
{
    m_finalReplyPending = false;
    const std::string line = ReadLn();
    LastReply = line;
    ReplyNumber = doziz::ParseReplyNumber(line);
    RequireReply(line);
    StatusMessage(Report::Protocol, line);
    ReadContinuationLines(line);
    return line;
}

// The refusal that came while the client waited for the server's data
// connection goes to the failure report, which raises unless a handler
// takes it.
void TKivFTP::TakeRefusal(const DataOperation& op)
{
    const std::string line = ReadOwedReply();
    if (op.refusal == Refusal::RaiseAll)
        throw FTPException(line);
    ReportFailure(op.code, line, Unsupported::Skip);
}

} // namespace kivftp
