/*
 * Turns the argument list into an Options value, or into one line saying what is wrong.
 * ParseCommandLine walks the arguments through an ArgumentReader: words starting with '-' (until a
 * lone "--") go to TakeOption, which sets a field of a fresh Options or returns an error; every
 * other word is kept. The first kept word picks a row of kCommands, which bounds how many operands
 * may follow. CheckCombination, which runs CheckFolderOptions first, then rejects options the
 * chosen command does not take. The caller's Options is written only when everything passed, and
 * UsageText holds the help text.
 */
#include "cli/CommandLine.h"

#include "cli/Url.h"
#include "ftp/NameEncoding.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace taviroftp {

namespace {

// One command: the word that names it, its Command, the inclusive range of operands it takes after
// that word, and the synopsis shown when the count is wrong.
struct CommandRow {
    const char* name;
    Command command;
    std::size_t minOperands;
    std::size_t maxOperands;
    const char* synopsis;
};

// Stands for "any number" as the upper bound of get and quote; with the lower bound 1, "get" alone
// fails the count check.
constexpr std::size_t kMany = 1000;

// Each name appears once. FindCommand compares names exactly and is case-sensitive, so "GET" is an
// unknown command.
constexpr CommandRow kCommands[] = {
    { "get", Command::Get, 1, kMany, "get URL..." },
    { "put", Command::Put, 2, 2, "put FILE URL" },
    { "ls", Command::List, 1, 1, "ls URL" },
    { "nls", Command::NameList, 1, 1, "nls URL" },
    { "mkdir", Command::MakeDir, 1, 1, "mkdir URL" },
    { "rmdir", Command::RemoveDir, 1, 1, "rmdir URL" },
    { "rm", Command::Remove, 1, 1, "rm URL" },
    { "mv", Command::Rename, 2, 2, "mv URL NEW-NAME" },
    { "quote", Command::Quote, 2, kMany, "quote URL COMMAND..." },
    { "mirror", Command::Mirror, 2, 2, "mirror [--reverse] SOURCE TARGET" },
};

// The most sessions --parallel takes.
constexpr std::int32_t kMaxParallel = 64;

// A linear scan of the table; nullptr makes ParseCommandLine report an unknown command.
const CommandRow* FindCommand(const std::string& name)
{
    for (const CommandRow& row : kCommands)
        if (name == row.name)
            return &row;
    return nullptr;
}

// Used only to name the command in error messages; a Command with no row would be named after the
// first row, "get".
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
    // Five digits already reach 99999, so longer text is refused before parsing; "000030" is
    // refused for the same reason.
    if (text.size() > 5)
        return -1;
    const std::optional<std::int64_t> value = kivftp::ParseDecimal(text);
    // 86400 is one day in seconds and is itself accepted; 0 passes too (the usage text gives it to
    // --timeout as "wait for ever").
    return value && *value <= 86400 ? static_cast<std::int32_t>(*value) : -1;
}

// "3" -> 3; "", "-1", "x", more than 1000 -> -1.
std::int32_t ParseRetries(const std::string& text)
{
    // Four characters are enough for the largest value, 1000.
    if (text.size() > 4)
        return -1;
    const std::optional<std::int64_t> value = kivftp::ParseDecimal(text);
    return value && *value <= 1000 ? static_cast<std::int32_t>(*value) : -1;
}

// "4" -> 4; anything but 1 to 16 -> -1.
std::int32_t ParseSegments(const std::string& text)
{
    // Two characters cover 1 to 16; "0" gets past the length check and is refused by the lower
    // bound.
    if (text.size() > 2)
        return -1;
    const std::optional<std::int64_t> value = kivftp::ParseDecimal(text);
    return value && *value >= 1 && *value <= 16 ? static_cast<std::int32_t>(*value) : -1;
}

// "500" -> 500, "64k" -> 65536, "2M" -> 2097152 (k and M count 1024s);
// "", "0", "1x", "k", too large -> -1.
std::int64_t ParseRate(const std::string& text)
{
    // Works on a copy so the suffix can be dropped without touching the caller's text.
    std::string digits = text;
    std::int64_t unit = 1;
    // The suffix is matched in either case: "2m" and "2M" both mean 1024 * 1024.
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K'))
        unit = 1024;
    else if (!digits.empty() && (digits.back() == 'm' || digits.back() == 'M'))
        unit = 1024 * 1024;
    if (unit > 1)
        digits.pop_back();
    // At most 12 digits keeps the product in range: 999999999999 * 1048576 is about 1.05e18, below
    // the int64 limit of about 9.2e18. "k" alone leaves no digits and fails here.
    if (digits.empty() || digits.size() > 12)
        return -1;
    const std::optional<std::int64_t> value = kivftp::ParseDecimal(digits);
    // "64k" gives 64 * 1024 = 65536; "0" and "0k" are refused by the > 0 test.
    return value && *value > 0 ? *value * unit : -1;
}

// Splits at the last colon: "proxy.example:2121" gives host "proxy.example" and port 2121. Without
// a colon the whole text is the host and ProxyPort keeps its earlier value. A port that
// ParsePortNumber gives as 0 is refused, and ":21" fails for its empty host.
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

// The three words are matched exactly and in lower case only.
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
    // 95 characters: 32 pairs of hex digits joined by 31 colons. Any normalized text of another
    // length is refused with "".
    constexpr std::size_t kSha256Text = 32 * 3 - 1;
    const std::string normal = kivftp::NormalizeFingerprint(text);
    return normal.size() == kSha256Text ? normal : std::string();
}

// A byte that would end the FTP command carrying the name or password and
// start another.
bool HasLineBreak(const std::string& text)
{
    // The explicit length of 3 puts the NUL into the search set; built from a plain C string the
    // set would end at the NUL and hold only CR and LF.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// "alice:s3:cret" -> user "alice", password "s3:cret"; "alice" -> no
// password. What is wrong never repeats the value: it may hold a password.
std::string ParseLogin(const std::string& name, const std::string& text, Options& options)
{
    // The first colon splits, so the password may itself hold colons. "alice:" gives HasPassword
    // with an empty password, which the usage text names as the way to log in with none.
    const std::size_t colon = text.find(':');
    options.User = text.substr(0, colon);
    options.HasPassword = colon != std::string::npos;
    options.Password = options.HasPassword ? text.substr(colon + 1) : std::string();
    options.HasUser = true;
    // The fields are filled before these checks; on an error the whole parsed Options is thrown
    // away by ParseCommandLine.
    if (options.User.empty())
        return name + ": empty user name";
    if (HasLineBreak(options.User) || HasLineBreak(options.Password))
        return name + ": a line break or NUL in the user name or password";
    return {};
}

std::string TakeTls(TlsRequest request, Options& options)
{
    // Giving the same TLS option twice passes; the other one after either is refused, whatever the
    // order.
    if (options.Tls != TlsRequest::Off && options.Tls != request)
        return "--tls and --tls-if-offered exclude each other";
    options.Tls = request;
    return {};
}

// Takes an option that has a value, from "--name=value" or the next argument.
class ArgumentReader {
public:
    // Holds a reference to the argument vector, which must outlive the reader. The one position
    // m_at is shared by the main loop and by option values, so an argument taken as a value is
    // never seen again as a word or option.
    explicit ArgumentReader(const std::vector<std::string>& args)
        : m_args(args)
    {
    }
    bool AtEnd() const { return m_at >= m_args.size(); }
    const std::string& Next() { return m_args[m_at++]; }
    // An attached "=value" wins; otherwise the next argument is taken whatever it looks like, even
    // "-v" or "--". False only when no argument is left.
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
    // Only "--" options split at '='; the first '=' splits, so "--output=a=b" gives "a=b". A short
    // option never splits: "-o=x" or "-ofile" is an unknown option named as given.
    const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    const bool attached = equals != std::string::npos;
    const std::string attachedValue = attached ? arg.substr(equals + 1) : std::string();
    std::string value;
    // Called only once the name is known to take a value, so a flag never consumes the following
    // argument.
    const auto needValue = [&]() { return reader.Value(attachedValue, attached, value); };
    // Flags refuse an attached value, so "--verbose=1" is an error rather than a silent true.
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
    if (name == "-r" || name == "--recursive")
        return flag(options.Recursive);
    if (name == "--reverse")
        return flag(options.Reverse);
    if (name == "--only-newer")
        return flag(options.OnlyNewer);
    if (name == "--continue")
        return flag(options.Continue);
    if (name == "--delete")
        return flag(options.Delete);
    if (name == "--dry-run")
        return flag(options.DryRun);
    if (name == "-p" || name == "--parents")
        return flag(options.Parents);
    if (name == "--create-dirs")
        return flag(options.CreateDirs);
    // Repeating the same listing option is fine; mixing -l and --json in either order is refused,
    // since any style other than the default Lines counts as already chosen.
    if (name == "-l" || name == "--json") {
        const ListStyle style = name == "-l" ? ListStyle::Long : ListStyle::Json;
        if (attached)
            return name + " takes no value";
        if (options.Listing != ListStyle::Lines && options.Listing != style)
            return "-l and --json exclude each other";
        options.Listing = style;
        return {};
    }
    if (name == "--verify")
        return flag(options.Verify);
    if (name == "--tls" || name == "--tls-if-offered") {
        if (attached)
            return name + " takes no value";
        return TakeTls(name == "--tls" ? TlsRequest::Required : TlsRequest::IfOffered, options);
    }
    // Every option with a value is listed here, checked before a value is read so that an unknown
    // option does not swallow the next argument.
    if (name != "-o" && name != "--output" && name != "--timeout" && name != "--proxy" && name != "--proxy-type"
        && name != "--proxy-user" && name != "--pin-sha256" && name != "--trust-sha256" && name != "--cacert"
        && name != "-u" && name != "--user" && name != "--netrc-file" && name != "--parallel" && name != "--include"
        && name != "--exclude" && name != "--retry" && name != "--retry-max-time" && name != "--segments"
        && name != "--charset" && name != "--limit-rate")
        return "unknown option " + name;
    // Reached when the option is the last argument and has no "=value".
    if (!needValue())
        return name + " needs a value";
    if (name == "-o" || name == "--output") {
        if (value.empty())
            return name + ": empty file name";
        options.Output = value;
    } else if (name == "--timeout") {
        // ParseSeconds gives -1 for any refused text, so one sign test covers every bad case.
        options.TimeOutSeconds = ParseSeconds(value);
        if (options.TimeOutSeconds < 0)
            return "--timeout: '" + value + "' is not a number of seconds from 0 to 86400";
    } else if (name == "--retry") {
        // Same pattern as --timeout: -1 marks text that is not 0 to 1000.
        options.Retries = ParseRetries(value);
        if (options.Retries < 0)
            return "--retry: '" + value + "' is not a number of retries from 0 to 1000";
    } else if (name == "--retry-max-time") {
        options.RetryMaxSeconds = ParseSeconds(value);
        if (options.RetryMaxSeconds < 0)
            return "--retry-max-time: '" + value + "' is not a number of seconds from 0 to 86400";
    } else if (name == "--segments") {
        // -1 marks anything outside 1 to 16.
        options.Segments = ParseSegments(value);
        if (options.Segments < 0)
            return "--segments: '" + value + "' is not a number of sessions from 1 to 16";
    } else if (name == "--limit-rate") {
        // ParseRate's -1 covers empty, zero, stray letters and more than 12 digits.
        options.LimitRate = ParseRate(value);
        if (options.LimitRate < 0)
            return "--limit-rate: '" + value + "' is not a rate above 0 (bytes a second; k and M for 1024s)";
    } else if (name == "--proxy") {
        // The proxy's host and port are filled in by ParseProxy, whose text is the option's
        // result.
        return ParseProxy(value, options);
    } else if (name == "--proxy-type") {
        return ParseProxyType(value, options);
    } else if (name == "--pin-sha256" || name == "--trust-sha256") {
        // A pin takes one certificate only, a trusted fingerprint adds one:
        // together they would say two things about the same server.
        const bool pin = name == "--pin-sha256";
        // Looks at the other option's field, so the pair is refused whichever comes first; the
        // same option given twice passes, the last value replacing the first.
        if (!(pin ? options.TrustSha256 : options.PinSha256).empty())
            return "--pin-sha256 and --trust-sha256 exclude each other";
        std::string& fingerprint = pin ? options.PinSha256 : options.TrustSha256;
        fingerprint = ParsePin(value);
        // ParsePin gives "" for anything that is not a 32-byte fingerprint, so an empty result
        // means refused.
        if (fingerprint.empty())
            return name + ": '" + value + "' is not a SHA-256 fingerprint (64 hex digits, colons allowed)";
    } else if (name == "--cacert" || name == "--netrc-file") {
        // Both options name a file; an empty name is refused before it is stored in CaCert or
        // NetrcFile.
        if (value.empty())
            return name + ": empty file name";
        (name == "--cacert" ? options.CaCert : options.NetrcFile) = value;
    } else if (name == "-u" || name == "--user") {
        // -u fills User and the password fields by way of ParseLogin, whose error text is returned
        // as it is.
        return ParseLogin(name, value, options);
    } else if (name == "--parallel") {
        // Three characters are enough for the maximum of 64; longer text is refused without
        // parsing.
        const std::optional<std::int64_t> sessions = value.size() <= 3 ? kivftp::ParseDecimal(value) : std::nullopt;
        if (!sessions || *sessions < 1 || *sessions > kMaxParallel)
            return "--parallel: '" + value + "' is not a number of sessions from 1 to " + std::to_string(kMaxParallel);
        options.Parallel = static_cast<std::int32_t>(*sessions);
    } else if (name == "--include" || name == "--exclude") {
        // Every non-empty glob is appended, so both options may be repeated.
        if (value.empty())
            return name + ": empty glob";
        (name == "--include" ? options.Include : options.Exclude).push_back(value);
    } else if (name == "--charset") {
        // KnownCharset decides; the name is stored as typed.
        if (!kivftp::KnownCharset(value))
            return "--charset: '" + value + "' is no charset this system knows (e.g. UTF-8, GB18030)";
        options.Charset = value;
    } else {
        // Only --proxy-user is left. It splits at the first colon like -u, with no colon giving an
        // empty password, but unlike -u an empty user name passes.
        const std::size_t colon = value.find(':');
        options.ProxyUser = value.substr(0, colon);
        options.ProxyPassword = colon == std::string::npos ? std::string() : value.substr(colon + 1);
        options.HasProxyUser = true;
        if (HasLineBreak(options.ProxyUser) || HasLineBreak(options.ProxyPassword))
            return name + ": a line break or NUL in the user name or password";
    }
    return {};
}

// The folder options: the sync options for mirror only, the rest also for
// get -r and put -r.
std::string CheckFolderOptions(const Options& options)
{
    // The command's name, used only for the error texts.
    const char* name = RowOf(options.Cmd).name;
    const bool mirror = options.Cmd == Command::Mirror;
    // A folder job is mirror, or get or put with -r.
    const bool folder = mirror || options.Recursive;
    if (options.Recursive && options.Cmd != Command::Get && options.Cmd != Command::Put)
        return std::string("-r is for get and put, not ") + name;
    if (options.Reverse && !mirror)
        return std::string("--reverse is for mirror, not ") + name;
    const std::pair<bool, const char*> syncOptions[] = { { options.OnlyNewer, "--only-newer" },
                                                         { options.Continue, "--continue" },
                                                         { options.Delete, "--delete" },
                                                         { options.DryRun, "--dry-run" } };
    // The " -r" suffix names the form given, e.g. "--delete is for mirror, not get -r".
    for (const auto& [given, option] : syncOptions)
        if (given && !mirror)
            return std::string(option) + " is for mirror, not " + name + (options.Recursive ? " -r" : "");
    // --parallel 1 equals the default and passes for any command; any other count, or any glob,
    // needs a folder job.
    if (!folder && (options.Parallel != 1 || !options.Include.empty() || !options.Exclude.empty()))
        return std::string("--parallel, --include and --exclude are for mirror, get -r and put -r, not ") + name;
    if (folder && (options.Append || options.Resume))
        return std::string(options.Append ? "--append" : "--resume")
             + " is for single files: mirror --continue resumes a folder";
    // Runs after the table's count check, which would let get take several URLs.
    if (options.Recursive && options.Cmd == Command::Get && options.Operands.size() != 1)
        return "get -r takes one URL";
    if (folder && options.Output == kStandardStream)
        return "-o - writes one stream: a folder goes to a directory";
    // put always has two operands, so Operands[0] exists; here it is the local source.
    if (options.Recursive && options.Cmd == Command::Put && options.Operands[0] == kStandardStream)
        return "put -r needs a local directory, not standard input";
    return {};
}

// The options that only some commands take.
std::string CheckCombination(const Options& options)
{
    // Folder checks run first, so their messages take precedence over the general ones below.
    if (const std::string folder = CheckFolderOptions(options); !folder.empty())
        return folder;
    const char* name = RowOf(options.Cmd).name;
    if (!options.Output.empty() && options.Cmd != Command::Get)
        return std::string("-o is for get, not ") + name;
    if (options.Append && options.Cmd != Command::Put)
        return std::string("--append is for put, not ") + name;
    if (options.Resume && options.Cmd != Command::Put && options.Cmd != Command::Get)
        return std::string("--resume is for get and put, not ") + name;
    if (options.Listing != ListStyle::Lines && options.Cmd != Command::List)
        return std::string(options.Listing == ListStyle::Long ? "-l" : "--json") + " is for ls, not " + name;
    if (options.Append && options.Resume)
        return "--append and --resume exclude each other";
    if (options.Parents && options.Cmd != Command::MakeDir)
        return std::string("-p is for mkdir, not ") + name;
    if (options.CreateDirs && options.Cmd != Command::Put)
        return std::string("--create-dirs is for put, not ") + name;
    // Either retry option turns retrying on; when both are given, --retry is the one named in
    // messages.
    const bool retrying = options.Retries > 0 || options.RetryMaxSeconds > 0;
    const char* retryOption = options.Retries > 0 ? "--retry" : "--retry-max-time";
    if (retrying && options.Cmd != Command::Put && options.Cmd != Command::Get)
        return std::string(retryOption) + " is for get and put, not " + name;
    // An append that broke off cannot tell where to go on; standard output
    // cannot take back what it has written.
    if (retrying && options.Append)
        return std::string("--append and ") + retryOption + " exclude each other";
    // Only get and put move file data; the options below that check this refer to them.
    const bool transfers = options.Cmd == Command::Get || options.Cmd == Command::Put;
    if (options.Verify && !transfers)
        return std::string("--verify is for get and put, not ") + name;
    if (options.LimitRate > 0 && !transfers)
        return std::string("--limit-rate is for get and put, not ") + name;
    const bool toStandardOutput = options.Output == kStandardStream;
    // Several URLs may share -o only when it is the standard stream or ends in '/', as a directory
    // into which each file goes.
    if (options.Cmd == Command::Get && options.Operands.size() > 1 && !options.Output.empty() && !toStandardOutput
        && !NamesDirectory(options.Output))
        return "-o names one file: give one URL, or -o - to write each in turn to standard output";
    // For put the local source is Operands[0]; for get the target is the -o value.
    if (options.Resume && (toStandardOutput || (options.Cmd == Command::Put && options.Operands[0] == kStandardStream)))
        return "--resume needs a local file, not a standard stream";
    if (options.Segments > 1 && options.Cmd != Command::Get)
        return std::string("--segments is for get, not ") + name;
    if (options.Segments > 1 && options.Resume)
        return "--segments and --resume exclude each other";
    if (options.Segments > 1 && toStandardOutput)
        return "--segments needs a local file to write in place, not standard output";
    if (retrying && toStandardOutput)
        return std::string(retryOption) + " needs a local file to resume, not standard output";
    // A proxy login without a proxy host would go nowhere, so it is refused.
    if (options.HasProxyUser && options.ProxyHost.empty())
        return "--proxy-user needs --proxy";
    return {};
}

} // namespace

// "dir/" names a directory; "/" alone and "-" do not, since at least one character must precede
// the slash.
bool NamesDirectory(const std::string& output)
{
    return output.size() > 1 && output.back() == '/';
}

std::string ParseCommandLine(const std::vector<std::string>& args, Options& options)
{
    // A fresh Options is filled, so the caller's argument is left as it was on any error.
    Options parsed;
    ArgumentReader reader(args);
    std::vector<std::string> words;
    bool optionsEnded = false;
    while (!reader.AtEnd()) {
        const std::string& arg = reader.Next();
        // Only the first "--" ends the options; a later one is kept as a word.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            // Options may come after the command and its operands, e.g. "get URL -v", since words
            // and options are told apart one by one.
            const std::string error = TakeOption(arg, reader, parsed);
            if (!error.empty())
                return error;
        } else {
            words.push_back(arg);
        }
    }
    // --help or --version skips the command checks, but an invalid option anywhere on the line has
    // already been reported.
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
    // E.g. "put FILE" has one operand against put's minimum of 2, so the answer is put's synopsis.
    if (parsed.Operands.size() < row->minOperands || parsed.Operands.size() > row->maxOperands)
        return std::string("usage: taviro-ftp [OPTIONS] ") + row->synopsis;
    const std::string error = CheckCombination(parsed);
    if (!error.empty())
        return error;
    options = parsed;
    return {};
}

// The raw string literal has static storage, so the pointer stays valid for the whole run.
const char* UsageText()
{
    return R"(Usage: taviro-ftp [OPTIONS] COMMAND OPERANDS...

Commands (URL is ftp://[USER[:PASSWORD]@]HOST[:PORT]/PATH, or ftps://...
for TLS from the first byte, port 990 by default):
  get URL...           download each file in turn, over one login for the
                       URLs that share a server; into the current directory
                       under its remote name unless -o names another file;
                       by way of NAME.part, renamed once complete; a last
                       segment with * ? or [...] gets every matching file
  put FILE URL         upload FILE (- reads standard input); a URL ending in
                       / takes FILE's name
  ls URL               long listing of the directory, as the server sends it
  nls URL              names in the directory
  mkdir URL            make the directory (-p, --parents: and the missing
                       ones on its path)
  rmdir URL            remove the directory
  rm URL               delete the file
  mv URL NEW-NAME      rename the file (NEW-NAME as the server takes it)
  quote URL COMMAND... send each COMMAND as it is, print each reply
  mirror URL DIR       copy the remote folder URL into the local DIR
  mirror --reverse DIR URL
                       copy the local folder DIR into the remote URL,
                       making remote directories as needed
  get -r URL           the remote folder into the current directory (or
                       -o DIR), under its own name
  put -r DIR URL       the local folder DIR up; a URL ending in / takes
                       DIR's name
The path is percent-decoded; each directory on it is entered with one CWD
before the command acts on the last part (ls, nls and quote enter them all).

Options:
  -o, --output FILE    get: write to FILE (one URL); DIR/ writes each file
                       into DIR; - writes every file to standard output, and
                       nothing else goes there
  -u, --user USER[:PASSWORD]  log in as USER (the URLs then name no user);
                       without a password one is looked for in the netrc
                       file, then asked for on the terminal
      --netrc-file FILE  read logins from FILE instead of ~/.netrc
      --append         put: append to the remote file
      --create-dirs    put: make the missing remote directories first
      --resume         get: continue NAME.part, or a partial NAME;
                       put: continue from the remote file's size
      --retry N        get, put: after a failure that may pass (a lost
                       connection, a time-out, an incomplete transfer, a
                       421, 426, 450 or 451 reply) log in again and resume,
                       up to N times, waiting 1 s, 2 s, 4 s ... at most 60 s
                       between tries; each retry is said on standard error
                       (default 0)
      --retry-max-time SECS  start no retry later than SECS seconds after
                       the first try (default 0: no bound)
      --segments N     get: fetch each file over N sessions at once (1 to
                       16), each from its own offset, put together in
                       FILE.part and checked by size before it takes the
                       file's name; one stream where the server gives no
                       size, refuses REST or a second login
      --verify         get/put: fail (exit 8) when the server offers no
                       checksum; where it offers one, a transfer is always
                       compared with it, else with the server's size
      --limit-rate RATE
                       get/put: move at most RATE bytes a second (k and M
                       for 1024s: 500k, 2M)
  -l                   ls: one line per entry, aligned: type, size, time
                       (Z: UTC), name
      --json           ls: one JSON object per entry and line (name, type,
                       size, modified, permissions, target, raw)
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
                       (said once on standard error)
      --cacert FILE    trust the PEM certificates in FILE besides the
                       system's (e.g. a server's self-signed certificate)
      --pin-sha256 FP  take only the server certificate whose SHA-256
                       fingerprint is FP (hex, colons allowed), whatever
                       its issuer, dates or name; refuse every other, also
                       one the trust store accepts
      --trust-sha256 FP
                       trust the certificate whose SHA-256 fingerprint is
                       FP besides those that verify, whatever its issuer,
                       dates or name
      --charset NAME   the server's file names are in NAME (UTF-8, GB18030,
                       BIG5, ... as iconv names them); by default UTF-8 where
                       the server says so or its names are, else GB18030
                       where they are that

Folders (mirror, get -r, put -r):
      --parallel N     N sessions at once, each with its own login
                       (default 1)
      --include GLOB   move only the files that match GLOB (repeatable)
      --exclude GLOB   leave out files and directories that match GLOB, on
                       both sides (repeatable); a GLOB without / matches the
                       last part of a path, one with / the whole path
  mirror only:
      --only-newer     move only files whose size differs or whose source
                       is newer than the target
      --continue       resume files a failed run left partly moved
      --delete         remove target files and directories that the source
                       no longer has
      --dry-run        show what would be done and do nothing
  A download is written to NAME.part and renamed once complete. The last
  line on standard output is "N transferred, N unchanged, N deleted,
  N failed" (files); each failed file is named on standard error.

  -v, --verbose        show the protocol traffic on standard error (the
                       password as PASS ****), the name encoding, and for
                       ls -l and --json whether MLSD or LIST was used
  -h, --help           show this text
      --version        show the version

Without a password in the URL or -u, the netrc file gives one (a file that
holds a password and that group or others may access is ignored); without
a user, the login is anonymous. A user with no password from any of these
is asked for one on the terminal, without echo; with no terminal the run
ends (exit 2): write USER: for an empty password. A password is never shown.
On a terminal a progress line shows on standard error. With TLS the
server's certificate must verify against the system's trust store (and
--cacert) and name the host of the URL, or be the one --trust-sha256
names; with --pin-sha256 only the pinned one is taken, on the control
connection and on every data connection. A refused one ends the run with
the reason and its fingerprint.

Exit status:
  0  done
  1  another failure
  2  bad command line or URL, or no password to be had
  3  no connection, refused login or certificate, or connection lost
     (also when the server broke the protocol: the session is closed)
  4  the server refused a command (4xx or 5xx reply), or a glob matched
     no file
  5  a transfer ended before it was complete
  6  a local file could not be read or written
  7  time-out
  8  the data does not match the server's checksum or size (get leaves
     nothing under the file's name), or --verify and no checksum to be had
A folder job exits with the code of its first failed file.
)";
}

} // namespace taviroftp
