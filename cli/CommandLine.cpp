#include "cli/CommandLine.h"

#include "cli/Url.h"

#include "platform/SysUtils.h"
#include "platform/Tls.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace taviroftp {

namespace {

struct CommandRow {
    const char* name;
    Command command;
    std::size_t minOperands;
    std::size_t maxOperands;
    const char* synopsis;
};

constexpr std::size_t kMany = 1000;

constexpr CommandRow kCommands[] = {
    { "get", Command::Get, 1, 1, "get URL" },
    { "put", Command::Put, 2, 2, "put FILE URL" },
    { "ls", Command::List, 1, 1, "ls URL" },
    { "nls", Command::NameList, 1, 1, "nls URL" },
    { "mkdir", Command::MakeDir, 1, 1, "mkdir URL" },
    { "rmdir", Command::RemoveDir, 1, 1, "rmdir URL" },
    { "rm", Command::Remove, 1, 1, "rm URL" },
    { "mv", Command::Rename, 2, 2, "mv URL NEW-NAME" },
    { "quote", Command::Quote, 2, kMany, "quote URL COMMAND..." },
};

const CommandRow* FindCommand(const std::string& name)
{
    for (const CommandRow& row : kCommands)
        if (name == row.name)
            return &row;
    return nullptr;
}

const CommandRow& RowOf(Command command)
{
    for (const CommandRow& row : kCommands)
        if (row.command == command)
            return row;
    return kCommands[0];
}

// "30" -> 30; "", "-1", "x", more than a day -> -1.
std::int32_t ParseSeconds(const std::string& text)
{
    if (text.size() > 5)
        return -1;
    const std::optional<std::int64_t> value = platform::ParseDecimal(text);
    return value && *value <= 86400 ? static_cast<std::int32_t>(*value) : -1;
}

std::string ParseProxy(const std::string& text, Options& options)
{
    const std::size_t colon = text.rfind(':');
    options.ProxyHost = text.substr(0, colon);
    if (colon != std::string::npos) {
        options.ProxyPort = ParsePortNumber(text.substr(colon + 1));
        if (options.ProxyPort == 0)
            return "--proxy: bad port in '" + text + "'";
    }
    if (options.ProxyHost.empty())
        return "--proxy: no host in '" + text + "'";
    return {};
}

std::string ParseProxyType(const std::string& text, Options& options)
{
    if (text == "user")
        options.ProxyType = kivftp::TFirewallType::FTUser;
    else if (text == "open")
        options.ProxyType = kivftp::TFirewallType::FtOpen;
    else if (text == "site")
        options.ProxyType = kivftp::TFirewallType::FtSite;
    else
        return "--proxy-type: '" + text + "' is none of user, open, site";
    return {};
}

// "ab:cd:..." or 64 hex digits in a row -> "AB:CD:..."; "" unless it is a
// SHA-256 fingerprint, 32 bytes long.
std::string ParsePin(const std::string& text)
{
    constexpr std::size_t kSha256Text = 32 * 3 - 1;
    const std::string normal = platform::winsock::NormalizeFingerprint(text);
    return normal.size() == kSha256Text ? normal : std::string();
}

std::string TakeTls(TlsRequest request, Options& options)
{
    if (options.Tls != TlsRequest::Off && options.Tls != request)
        return "--tls and --tls-if-offered exclude each other";
    options.Tls = request;
    return {};
}

// Takes an option that has a value, from "--name=value" or the next argument.
class ArgumentReader {
public:
    explicit ArgumentReader(const std::vector<std::string>& args)
        : m_args(args)
    {
    }
    bool AtEnd() const { return m_at >= m_args.size(); }
    const std::string& Next() { return m_args[m_at++]; }
    bool Value(const std::string& attached, bool hasAttached, std::string& value)
    {
        if (hasAttached) {
            value = attached;
            return true;
        }
        if (AtEnd())
            return false;
        value = Next();
        return true;
    }

private:
    const std::vector<std::string>& m_args;
    std::size_t m_at = 0;
};

// One option: "" when taken, else what is wrong.
std::string TakeOption(const std::string& arg, ArgumentReader& reader, Options& options)
{
    const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    const bool attached = equals != std::string::npos;
    const std::string attachedValue = attached ? arg.substr(equals + 1) : std::string();
    std::string value;
    const auto needValue = [&]() { return reader.Value(attachedValue, attached, value); };
    const auto flag = [&](bool& target) -> std::string {
        if (attached)
            return name + " takes no value";
        target = true;
        return {};
    };

    if (name == "-h" || name == "--help")
        return flag(options.Help);
    if (name == "--version")
        return flag(options.Version);
    if (name == "-v" || name == "--verbose")
        return flag(options.Verbose);
    if (name == "--active")
        return flag(options.Active);
    if (name == "--append")
        return flag(options.Append);
    if (name == "--resume")
        return flag(options.Resume);
    if (name == "--tls" || name == "--tls-if-offered") {
        if (attached)
            return name + " takes no value";
        return TakeTls(name == "--tls" ? TlsRequest::Required : TlsRequest::IfOffered, options);
    }
    if (name != "-o" && name != "--output" && name != "--timeout" && name != "--proxy" && name != "--proxy-type"
        && name != "--proxy-user" && name != "--pin-sha256" && name != "--cacert")
        return "unknown option " + name;
    if (!needValue())
        return name + " needs a value";
    if (name == "-o" || name == "--output") {
        if (value.empty())
            return name + ": empty file name";
        options.Output = value;
    } else if (name == "--timeout") {
        options.TimeOutSeconds = ParseSeconds(value);
        if (options.TimeOutSeconds < 0)
            return "--timeout: '" + value + "' is not a number of seconds from 0 to 86400";
    } else if (name == "--proxy") {
        return ParseProxy(value, options);
    } else if (name == "--proxy-type") {
        return ParseProxyType(value, options);
    } else if (name == "--pin-sha256") {
        options.PinSha256 = ParsePin(value);
        if (options.PinSha256.empty())
            return "--pin-sha256: '" + value + "' is not a SHA-256 fingerprint (64 hex digits, colons allowed)";
    } else if (name == "--cacert") {
        if (value.empty())
            return name + ": empty file name";
        options.CaCert = value;
    } else {
        const std::size_t colon = value.find(':');
        options.ProxyUser = value.substr(0, colon);
        options.ProxyPassword = colon == std::string::npos ? std::string() : value.substr(colon + 1);
        options.HasProxyUser = true;
    }
    return {};
}

// The options that only some commands take.
std::string CheckCombination(const Options& options)
{
    const char* name = RowOf(options.Cmd).name;
    if (!options.Output.empty() && options.Cmd != Command::Get)
        return std::string("-o is for get, not ") + name;
    if (options.Append && options.Cmd != Command::Put)
        return std::string("--append is for put, not ") + name;
    if (options.Resume && options.Cmd != Command::Put && options.Cmd != Command::Get)
        return std::string("--resume is for get and put, not ") + name;
    if (options.Append && options.Resume)
        return "--append and --resume exclude each other";
    if (options.HasProxyUser && options.ProxyHost.empty())
        return "--proxy-user needs --proxy";
    return {};
}

} // namespace

std::string ParseCommandLine(const std::vector<std::string>& args, Options& options)
{
    Options parsed;
    ArgumentReader reader(args);
    std::vector<std::string> words;
    bool optionsEnded = false;
    while (!reader.AtEnd()) {
        const std::string& arg = reader.Next();
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            const std::string error = TakeOption(arg, reader, parsed);
            if (!error.empty())
                return error;
        } else {
            words.push_back(arg);
        }
    }
    if (parsed.Help || parsed.Version) {
        options = parsed;
        return {};
    }
    if (words.empty())
        return "no command given";
    const CommandRow* row = FindCommand(words[0]);
    if (!row)
        return "unknown command '" + words[0] + "'";
    parsed.Cmd = row->command;
    parsed.Operands.assign(words.begin() + 1, words.end());
    if (parsed.Operands.size() < row->minOperands || parsed.Operands.size() > row->maxOperands)
        return std::string("usage: taviro-ftp [OPTIONS] ") + row->synopsis;
    const std::string error = CheckCombination(parsed);
    if (!error.empty())
        return error;
    options = parsed;
    return {};
}

const char* UsageText()
{
    return R"(Usage: taviro-ftp [OPTIONS] COMMAND OPERANDS...

Commands (URL is ftp://[USER[:PASSWORD]@]HOST[:PORT]/PATH, or ftps://...
for TLS from the first byte, port 990 by default):
  get URL              download the file; into the current directory under
                       its remote name unless -o names another file
  put FILE URL         upload FILE; a URL ending in / takes FILE's name
  ls URL               long listing of the directory
  nls URL              names in the directory
  mkdir URL            make the directory
  rmdir URL            remove the directory
  rm URL               delete the file
  mv URL NEW-NAME      rename the file (NEW-NAME as the server takes it)
  quote URL COMMAND... send each COMMAND as it is, print each reply
The path is percent-decoded; each directory on it is entered with one CWD
before the command acts on the last part (ls, nls and quote enter them all).

Options:
  -o, --output FILE    get: write to FILE
      --append         put: append to the remote file
      --resume         get: continue a partial local file;
                       put: continue from the remote file's size
      --active         active mode: the server connects to us for data
                       (default: passive)
      --timeout SECS   give up on a connection, a reply or a silent transfer
                       after SECS seconds (default 30; 0 waits for ever)
      --proxy HOST[:PORT]         log in through an FTP proxy (port 21)
      --proxy-type user|open|site how to name the server to the proxy:
                       USER user@host (default), OPEN host or SITE host
      --proxy-user USER[:PASSWORD] log in to the proxy first
      --tls            require TLS (AUTH TLS) on an ftp:// URL: no user name
                       or password goes out before it; data runs TLS too
      --tls-if-offered use TLS where the server offers it, else plain FTP
      --cacert FILE    trust the PEM certificates in FILE besides the
                       system's (e.g. a server's self-signed certificate)
      --pin-sha256 FP  trust the server certificate whose SHA-256
                       fingerprint is FP (hex, colons allowed), whatever
                       its issuer, dates or name
  -v, --verbose        show the protocol traffic on standard error
                       (the password as PASS ****)
  -h, --help           show this text
      --version        show the version

Without a password in the URL, ~/.netrc gives one (a file that holds a
password and that group or others may access is ignored); without a user,
the login is anonymous. On a terminal a progress line shows on standard
error. With TLS the server's certificate must verify against the system's
trust store (and --cacert) and name the host of the URL; a refused one ends
the run with the reason and its fingerprint, for --pin-sha256.

Exit status:
  0  done
  1  another failure
  2  bad command line or URL
  3  no connection, refused login or certificate, or connection lost
  4  the server refused a command (4xx or 5xx reply)
  5  a transfer ended before it was complete
  6  a local file could not be read or written
  7  time-out
)";
}

} // namespace taviroftp
