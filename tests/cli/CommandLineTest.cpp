// The command line: options anywhere, each command's operands, and every
// combination that is refused before anything connects.

#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using taviroftp::Command;
using taviroftp::Options;
using taviroftp::ParseCommandLine;

namespace {

// Parses args into a fresh Options and checks that ParseCommandLine returned the empty string,
// which is its only sign of success, so every call through Parsed also asserts that the line is
// accepted.
Options Parsed(const std::vector<std::string>& args)
{
    Options options;
    const std::string error = ParseCommandLine(args, options);
    // EXPECT rather than ASSERT, so a refused line still returns the Options and the caller's own
    // checks run and report their mismatches as well.
    EXPECT_EQ(error, "");
    return options;
}

// Options may come before the command, between operands or after them, and each valued option
// works both as "--name value" and as "--name=value"; the checks also pin the default each field
// keeps when its option is absent.
TEST(CommandLine, OptionsAnywhereAndInBothForms)
{
    const Options get = Parsed({ "-v", "get", "ftp://h/f", "-o", "out", "--timeout=5", "--active", "--resume" });
    EXPECT_EQ(get.Cmd, Command::Get);
    EXPECT_EQ(get.Operands, (std::vector<std::string> { "ftp://h/f" }));
    EXPECT_EQ(get.Output, "out");
    EXPECT_EQ(get.TimeOutSeconds, 5);
    EXPECT_TRUE(get.Verbose && get.Active && get.Resume);
    EXPECT_FALSE(get.Append);
    // Retries and RetryMaxSeconds are both 0 when no retry option is given.
    EXPECT_EQ(get.Retries, 0);
    EXPECT_EQ(get.RetryMaxSeconds, 0);

    const Options retried = Parsed({ "put", "--retry", "5", "a", "ftp://h/", "--retry-max-time=120" });
    EXPECT_EQ(retried.Retries, 5);
    EXPECT_EQ(retried.RetryMaxSeconds, 120);
    // Segments defaults to 1; 16 is the highest accepted count, since 17 is refused in
    // MistakesAreNamed.
    EXPECT_EQ(retried.Segments, 1);
    EXPECT_EQ(Parsed({ "get", "u", "--segments=16" }).Segments, 16);
    // A positive retry count with -o - is refused, but --retry 0 is accepted, because zero retries
    // never needs a local file to resume.
    EXPECT_EQ(Parsed({ "get", "u", "-o", "-", "--retry", "0" }).Retries, 0) << "no retry asks for no local file";

    const Options defaults = Parsed({ "ls", "ftp://h/" });
    // Without -l or --json, an ls listing defaults to the Lines style.
    EXPECT_EQ(defaults.Listing, taviroftp::ListStyle::Lines);
    // Repeating -l is accepted and still gives Long; only -l together with --json is refused.
    EXPECT_EQ(Parsed({ "ls", "-l", "ftp://h/", "-l" }).Listing, taviroftp::ListStyle::Long);
    EXPECT_EQ(Parsed({ "--json", "ls", "ftp://h/" }).Listing, taviroftp::ListStyle::Json);
    EXPECT_EQ(defaults.TimeOutSeconds, 30);
    EXPECT_FALSE(defaults.Active || defaults.Verbose);
    // ProxyHost stays empty when --proxy is absent, and that empty host is how no proxy is
    // represented.
    EXPECT_EQ(defaults.ProxyHost, "");

    // --proxy "host:port" is split at its colon into ProxyHost "fw.local" and ProxyPort 2121.
    // --proxy-user splits at the first colon only, so "me:pw:x" gives user "me" and password
    // "pw:x".
    const Options proxied = Parsed({ "--proxy", "fw.local:2121", "--proxy-type", "site", "--proxy-user=me:pw:x", "put",
                                     "a.txt", "ftp://h/", "--append", "--timeout", "0" });
    EXPECT_EQ(proxied.Cmd, Command::Put);
    EXPECT_EQ(proxied.ProxyHost, "fw.local");
    EXPECT_EQ(proxied.ProxyPort, 2121);
    // The proxy type word "site" maps to FtSite; the only accepted words are user, open and site.
    EXPECT_EQ(proxied.ProxyType, kivftp::TFirewallType::FtSite);
    EXPECT_TRUE(proxied.HasProxyUser);
    EXPECT_EQ(proxied.ProxyUser, "me");
    EXPECT_EQ(proxied.ProxyPassword, "pw:x");
    EXPECT_TRUE(proxied.Append);
    // A timeout of 0 is accepted. By the error texts below, the range is 0 to 86400 seconds.
    EXPECT_EQ(proxied.TimeOutSeconds, 0);

    // Rates in bytes a second; k and M count 1024s.
    for (const auto& [text, rate] : std::vector<std::pair<std::string, std::int64_t>> {
             { "500", 500 }, { "64k", 65536 }, { "64K", 65536 }, { "2M", 2097152 }, { "3m", 3145728 } }) {
        // Every rate text is parsed on the same put line with --verify. k or K multiplies by 1024
        // and M or m by 1048576, so "64k" gives 64 × 1024 = 65536 and "3m" gives 3 × 1048576 =
        // 3145728.
        const Options paced = Parsed({ "put", "a", "ftp://h/", "--verify", "--limit-rate", text });
        EXPECT_EQ(paced.LimitRate, rate) << text;
        EXPECT_TRUE(paced.Verify);
    }
    // LimitRate 0 means no limit was given; an explicit "--limit-rate 0" is refused by the parser.
    EXPECT_EQ(defaults.LimitRate, 0);
    EXPECT_FALSE(defaults.Verify);

    // --proxy without a port gives ProxyPort 21.
    EXPECT_EQ(Parsed({ "--proxy", "fw", "nls", "ftp://h/" }).ProxyPort, 21);
    // --proxy-type still applies when it comes before --proxy.
    EXPECT_EQ(Parsed({ "--proxy-type", "open", "--proxy", "fw", "nls", "ftp://h/" }).ProxyType,
              kivftp::TFirewallType::FtOpen);

    // The stored form of a fingerprint: uppercase hex bytes joined by colons. The lowercase
    // 64-digit input given to --pin-sha256 below must come out as exactly this string.
    const std::string pin
        = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
    const Options secured = Parsed({ "--tls", "--cacert", "ca.pem", "get", "ftp://h/f",
                                     "--pin-sha256=abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789" });
    // --tls placed before the command sets Required, and --cacert keeps its file name unchanged.
    EXPECT_EQ(secured.Tls, taviroftp::TlsRequest::Required);
    EXPECT_EQ(secured.CaCert, "ca.pem");
    EXPECT_EQ(secured.PinSha256, pin);
    EXPECT_EQ(secured.TrustSha256, "");
    // --trust-sha256 given in the colon form stores the same string. Pin and trust exclude each
    // other, so the unused one stays empty.
    const Options trusting = Parsed({ "--tls-if-offered", "ls", "ftp://h/", "--trust-sha256", pin });
    EXPECT_EQ(trusting.Tls, taviroftp::TlsRequest::IfOffered);
    EXPECT_EQ(trusting.TrustSha256, pin);
    EXPECT_EQ(trusting.PinSha256, "");
    // Repeating --tls is accepted; only mixing --tls with --tls-if-offered is refused, in either
    // order.
    EXPECT_EQ(Parsed({ "--tls", "--tls", "ls", "ftp://h/" }).Tls, taviroftp::TlsRequest::Required);
    EXPECT_EQ(defaults.Tls, taviroftp::TlsRequest::Off);
    // Concatenating the three strings checks that all of them are empty in one comparison.
    EXPECT_EQ(defaults.PinSha256 + defaults.TrustSha256 + defaults.CaCert, "");
    // Charset names are kept as typed, case included. The parser does check them against the
    // charsets the system knows, as the NO-SUCH case shows.
    EXPECT_EQ(Parsed({ "--charset", "GB18030", "nls", "ftp://h/" }).Charset, "GB18030");
    EXPECT_EQ(Parsed({ "nls", "ftp://h/", "--charset=big5" }).Charset, "big5");
    EXPECT_EQ(defaults.Charset, "");

    // Made paths, and several downloads into one directory.
    EXPECT_TRUE(Parsed({ "mkdir", "-p", "ftp://h/a/b" }).Parents);
    // -p and --parents set the same flag, before or after the URL.
    EXPECT_TRUE(Parsed({ "mkdir", "ftp://h/a/b", "--parents" }).Parents);
    // Neither Parents nor CreateDirs is set by default.
    EXPECT_FALSE(defaults.Parents || defaults.CreateDirs);
    // --create-dirs is accepted only with put; here the target URL ends in "/".
    EXPECT_TRUE(Parsed({ "put", "--create-dirs", "f", "ftp://h/a/b/" }).CreateDirs);
    // An -o value ending in "/", such as "into/", is accepted with two URLs. "-o f" and "-o /"
    // with two URLs are both refused with "-o names one file".
    EXPECT_EQ(Parsed({ "get", "ftp://h/a", "ftp://h/b", "-o", "into/" }).Output, "into/");

    // The login for every URL; the password may hold ":".
    const Options login = Parsed({ "-u", "alice:pa:ss", "get", "ftp://h/a", "ftp://h/b", "--netrc-file", "n" });
    // -u given before the command applies to every URL operand. It splits at the first colon, so
    // "alice:pa:ss" gives user "alice" and password "pa:ss".
    EXPECT_TRUE(login.HasUser && login.HasPassword);
    EXPECT_EQ(login.User, "alice");
    EXPECT_EQ(login.Password, "pa:ss");
    EXPECT_EQ(login.NetrcFile, "n");
    // --netrc-file consumes "n", so the operands are only the two URLs.
    EXPECT_EQ(login.Operands, (std::vector<std::string> { "ftp://h/a", "ftp://h/b" }));
    // With no colon there is no password: HasPassword stays false, which is different from a
    // present but empty password.
    const Options userOnly = Parsed({ "--user=bob", "ls", "ftp://h/" });
    EXPECT_TRUE(userOnly.HasUser);
    EXPECT_FALSE(userOnly.HasPassword);
    EXPECT_EQ(userOnly.User, "bob");
    // A trailing colon gives an empty password that is still present, so HasPassword is true while
    // Password is "".
    const Options emptyPassword = Parsed({ "--user", "bob:", "ls", "ftp://h/" });
    EXPECT_TRUE(emptyPassword.HasPassword);
    EXPECT_EQ(emptyPassword.Password, "");
    EXPECT_FALSE(defaults.HasUser || defaults.HasPassword);
    EXPECT_EQ(defaults.NetrcFile, "");

    // "-" is standard output for -o and standard input for put, with any
    // number of URLs.
    EXPECT_EQ(Parsed({ "get", "-o", "-", "ftp://h/a", "ftp://h/b" }).Output, "-");
    // For put, the first operand "-" means standard input. It is kept as the literal operand "-",
    // and --append is allowed with it.
    EXPECT_EQ(Parsed({ "put", "-", "ftp://h/a", "--append" }).Operands[0], "-");

    // After "--" a word that starts with "-" is an operand.
    const Options quoted = Parsed({ "quote", "ftp://h/", "--", "-odd", "NOOP" });
    // The "--" marker is not stored. Words after it, such as "-odd", become operands of quote in
    // order instead of being reported as unknown options.
    EXPECT_EQ(quoted.Operands, (std::vector<std::string> { "ftp://h/", "-odd", "NOOP" }));

    // --help wins over a command line that is wrong otherwise.
    EXPECT_TRUE(Parsed({ "frob", "--help" }).Help);
    // --version is accepted with no command at all.
    EXPECT_TRUE(Parsed({ "--version" }).Version);
}

// Each command is accepted with its smallest operand count, and get and quote also with more.
// Every word after the command becomes an operand, so Operands.size() is args.size() - 1; for {
// "quote", "u", "A", "B", "C" } that is 5 - 1 = 4.
TEST(CommandLine, EveryCommandTakesItsOperands)
{
    const struct {
        std::vector<std::string> args;
        Command command;
    } good[] = {
        { { "get", "u" }, Command::Get },
        { { "get", "u", "v", "w" }, Command::Get },
        { { "put", "f", "u" }, Command::Put },
        { { "ls", "u" }, Command::List },
        { { "nls", "u" }, Command::NameList },
        { { "mkdir", "u" }, Command::MakeDir },
        { { "rmdir", "u" }, Command::RemoveDir },
        { { "rm", "u" }, Command::Remove },
        { { "mv", "u", "new" }, Command::Rename },
        { { "quote", "u", "NOOP" }, Command::Quote },
        { { "quote", "u", "A", "B", "C" }, Command::Quote },
        { { "mirror", "u", "dir" }, Command::Mirror },
    };
    for (const auto& c : good) {
        // Labels any failure with the command word, since the loop gives the cases no other
        // identity.
        SCOPED_TRACE(c.args[0]);
        const Options options = Parsed(c.args);
        EXPECT_EQ(options.Cmd, c.command);
        EXPECT_EQ(options.Operands.size(), c.args.size() - 1);
    }
}

TEST(CommandLine, FolderOptionsAreRepeatableAndKept)
{
    // Each mirror flag is set, and --include and --exclude, in either form, add to lists instead
    // of replacing earlier values.
    const Options mirror = Parsed({ "mirror", "--reverse", "d", "u", "--parallel=4", "--only-newer", "--continue",
                                    "--delete", "--dry-run", "--include", "*.txt", "--exclude=tmp", "--include=a/*" });
    EXPECT_TRUE(mirror.Reverse && mirror.OnlyNewer && mirror.Continue && mirror.Delete && mirror.DryRun);
    EXPECT_EQ(mirror.Parallel, 4);
    EXPECT_EQ(mirror.Include, (std::vector<std::string> { "*.txt", "a/*" }));
    EXPECT_EQ(mirror.Exclude, (std::vector<std::string> { "tmp" }));
    // Only the source and target remain as operands; the value words of --parallel, --include and
    // --exclude are consumed.
    EXPECT_EQ(mirror.Operands, (std::vector<std::string> { "d", "u" }));

    // get -r accepts the folder options --parallel and --exclude, and -r may come before the URL.
    const Options get = Parsed({ "get", "-r", "u", "-o", "dir", "--parallel", "2", "--exclude", "*.o" });
    EXPECT_TRUE(get.Recursive);
    EXPECT_EQ(get.Output, "dir");
    // Parallel defaults to 1 when --parallel is absent.
    EXPECT_EQ(Parsed({ "mirror", "u", "d" }).Parallel, 1);
}

// Each refused line yields one exact message that names the mistake. The cases cover a missing or
// unknown command, wrong operand counts, missing, empty, malformed or out-of-range values, options
// used with the wrong command, and pairs that exclude each other in either order.
TEST(CommandLine, MistakesAreNamed)
{
    const struct {
        std::vector<std::string> args;
        std::string error;
    } bad[] = {
        { {}, "no command given" },
        { { "-v" }, "no command given" },
        { { "fetch", "u" }, "unknown command 'fetch'" },
        { { "get" }, "usage: taviro-ftp [OPTIONS] get URL..." },
        { { "put", "u" }, "usage: taviro-ftp [OPTIONS] put FILE URL" },
        { { "mv", "u" }, "usage: taviro-ftp [OPTIONS] mv URL NEW-NAME" },
        { { "quote", "u" }, "usage: taviro-ftp [OPTIONS] quote URL COMMAND..." },
        { { "get", "u", "-x" }, "unknown option -x" },
        { { "get", "u", "--verbose=1" }, "--verbose takes no value" },
        { { "get", "u", "-o" }, "-o needs a value" },
        { { "get", "u", "-o", "" }, "-o: empty file name" },
        { { "get", "u", "--timeout", "ten" }, "--timeout: 'ten' is not a number of seconds from 0 to 86400" },
        { { "get", "u", "--timeout", "86401" }, "--timeout: '86401' is not a number of seconds from 0 to 86400" },
        { { "get", "u", "--timeout=-1" }, "--timeout: '-1' is not a number of seconds from 0 to 86400" },
        { { "get", "u", "--proxy", "fw:0" }, "--proxy: bad port in 'fw:0'" },
        { { "get", "u", "--proxy", ":21" }, "--proxy: no host in ':21'" },
        { { "get", "u", "--proxy", "fw", "--proxy-type", "http" }, "--proxy-type: 'http' is none of user, open, site" },
        { { "get", "u", "--proxy-user", "me" }, "--proxy-user needs --proxy" },
        { { "ls", "u", "-o", "f" }, "-o is for get, not ls" },
        { { "get", "u", "--append" }, "--append is for put, not get" },
        { { "ls", "u", "--verify" }, "--verify is for get and put, not ls" },
        { { "get", "u", "--verify=yes" }, "--verify takes no value" },
        { { "nls", "u", "--limit-rate", "5k" }, "--limit-rate is for get and put, not nls" },
        { { "get", "u", "--limit-rate" }, "--limit-rate needs a value" },
        { { "get", "u", "--limit-rate", "0" },
          "--limit-rate: '0' is not a rate above 0 (bytes a second; k and M for 1024s)" },
        { { "get", "u", "--limit-rate", "k" },
          "--limit-rate: 'k' is not a rate above 0 (bytes a second; k and M for 1024s)" },
        { { "get", "u", "--limit-rate", "5G" },
          "--limit-rate: '5G' is not a rate above 0 (bytes a second; k and M for 1024s)" },
        { { "get", "u", "--limit-rate", "-5" },
          "--limit-rate: '-5' is not a rate above 0 (bytes a second; k and M for 1024s)" },
        { { "rm", "u", "--resume" }, "--resume is for get and put, not rm" },
        { { "put", "f", "u", "--append", "--resume" }, "--append and --resume exclude each other" },
        { { "get", "u", "--tls", "--tls-if-offered" }, "--tls and --tls-if-offered exclude each other" },
        { { "get", "u", "--tls-if-offered", "--tls" }, "--tls and --tls-if-offered exclude each other" },
        { { "get", "u", "--tls=yes" }, "--tls takes no value" },
        { { "get", "u", "--pin-sha256" }, "--pin-sha256 needs a value" },
        { { "get", "u", "--pin-sha256", "AB:CD" },
          "--pin-sha256: 'AB:CD' is not a SHA-256 fingerprint (64 hex digits, colons allowed)" },
        // One digit short, one byte too many, a SHA-1 fingerprint.
        { { "get", "u", "--pin-sha256", std::string(63, 'a') },
          "--pin-sha256: '" + std::string(63, 'a') + "' is not a SHA-256 fingerprint (64 hex digits, colons allowed)" },
        { { "get", "u", "--pin-sha256", std::string(66, 'a') },
          "--pin-sha256: '" + std::string(66, 'a') + "' is not a SHA-256 fingerprint (64 hex digits, colons allowed)" },
        { { "get", "u", "--pin-sha256", std::string(40, '0') },
          "--pin-sha256: '" + std::string(40, '0') + "' is not a SHA-256 fingerprint (64 hex digits, colons allowed)" },
        { { "get", "u", "--cacert", "" }, "--cacert: empty file name" },
        { { "get", "u", "--netrc-file", "" }, "--netrc-file: empty file name" },
        { { "get", "u", "--charset" }, "--charset needs a value" },
        { { "get", "u", "--charset", "NO-SUCH" },
          "--charset: 'NO-SUCH' is no charset this system knows (e.g. UTF-8, GB18030)" },
        { { "get", "u", "--charset", "UTF-8//TRANSLIT" },
          "--charset: 'UTF-8//TRANSLIT' is no charset this system knows (e.g. UTF-8, GB18030)" },
        { { "get", "u", "-u" }, "-u needs a value" },
        { { "get", "u", "-u", ":pw" }, "-u: empty user name" },
        // A line break would end USER or PASS and start a command of its own.
        { { "get", "u", "--user", "bob:pw\r\nDELE x" }, "--user: a line break or NUL in the user name or password" },
        { { "get", "u", "-u", "bob\nDELE x:pw" }, "-u: a line break or NUL in the user name or password" },
        { { "get", "u", "-u", std::string("bob:p\0w", 7) }, "-u: a line break or NUL in the user name or password" },
        { { "get", "u", "--proxy", "fw", "--proxy-user", "me:pw\r\nSITE x" },
          "--proxy-user: a line break or NUL in the user name or password" },
        { { "get", "u", "v", "-o", "f" },
          "-o names one file: give one URL, or -o - to write each in turn to standard output" },
        { { "get", "u", "-o", "-", "--resume" }, "--resume needs a local file, not a standard stream" },
        { { "get", "u", "-p" }, "-p is for mkdir, not get" },
        { { "mkdir", "u", "--parents=yes" }, "--parents takes no value" },
        { { "mkdir", "u", "--create-dirs" }, "--create-dirs is for put, not mkdir" },
        { { "get", "u", "v", "-o", "/" },
          "-o names one file: give one URL, or -o - to write each in turn to standard output" },
        { { "get", "u", "--retry", "x" }, "--retry: 'x' is not a number of retries from 0 to 1000" },
        { { "get", "u", "--retry=1001" }, "--retry: '1001' is not a number of retries from 0 to 1000" },
        { { "get", "u", "--retry", "-1" }, "--retry: '-1' is not a number of retries from 0 to 1000" },
        { { "get", "u", "--retry-max-time", "86401" },
          "--retry-max-time: '86401' is not a number of seconds from 0 to 86400" },
        { { "ls", "u", "--retry", "2" }, "--retry is for get and put, not ls" },
        { { "rm", "u", "--retry-max-time", "9" }, "--retry-max-time is for get and put, not rm" },
        { { "put", "f", "u", "--append", "--retry", "2" }, "--append and --retry exclude each other" },
        { { "get", "u", "-o", "-", "--retry", "2" }, "--retry needs a local file to resume, not standard output" },
        { { "get", "u", "--segments", "0" }, "--segments: '0' is not a number of sessions from 1 to 16" },
        { { "get", "u", "--segments", "17" }, "--segments: '17' is not a number of sessions from 1 to 16" },
        { { "put", "f", "u", "--segments", "2" }, "--segments is for get, not put" },
        { { "get", "u", "--segments", "2", "--resume" }, "--segments and --resume exclude each other" },
        { { "get", "u", "-o", "-", "--segments", "2" },
          "--segments needs a local file to write in place, not standard output" },
        { { "put", "-", "u", "--resume" }, "--resume needs a local file, not a standard stream" },
        { { "get", "u", "--trust-sha256", "AB:CD" },
          "--trust-sha256: 'AB:CD' is not a SHA-256 fingerprint (64 hex digits, colons allowed)" },
        { { "get", "u", "--pin-sha256", std::string(64, 'a'), "--trust-sha256", std::string(64, 'b') },
          "--pin-sha256 and --trust-sha256 exclude each other" },
        { { "get", "u", "--trust-sha256", std::string(64, 'b'), "--pin-sha256", std::string(64, 'a') },
          "--pin-sha256 and --trust-sha256 exclude each other" },
        { { "mirror", "u" }, "usage: taviro-ftp [OPTIONS] mirror [--reverse] SOURCE TARGET" },
        { { "mirror", "u", "d", "--parallel", "0" }, "--parallel: '0' is not a number of sessions from 1 to 64" },
        { { "mirror", "u", "d", "--parallel=65" }, "--parallel: '65' is not a number of sessions from 1 to 64" },
        { { "mirror", "u", "d", "--parallel", "x" }, "--parallel: 'x' is not a number of sessions from 1 to 64" },
        { { "mirror", "u", "d", "--exclude", "" }, "--exclude: empty glob" },
        { { "mirror", "u", "d", "-o", "x" }, "-o is for get, not mirror" },
        { { "mirror", "u", "d", "--resume" }, "--resume is for single files: mirror --continue resumes a folder" },
        { { "ls", "u", "-r" }, "-r is for get and put, not ls" },
        { { "get", "u", "--reverse" }, "--reverse is for mirror, not get" },
        { { "get", "-r", "u", "--delete" }, "--delete is for mirror, not get -r" },
        { { "put", "f", "u", "--dry-run" }, "--dry-run is for mirror, not put" },
        { { "get", "u", "--parallel", "2" },
          "--parallel, --include and --exclude are for mirror, get -r and put -r, not get" },
        { { "get", "-r", "u", "v" }, "get -r takes one URL" },
        { { "get", "-r", "u", "-o", "-" }, "-o - writes one stream: a folder goes to a directory" },
        { { "put", "-r", "-", "u" }, "put -r needs a local directory, not standard input" },
        { { "get", "u", "-l" }, "-l is for ls, not get" },
        { { "nls", "u", "--json" }, "--json is for ls, not nls" },
        { { "ls", "u", "-l", "--json" }, "-l and --json exclude each other" },
        { { "ls", "u", "--json=1" }, "--json takes no value" },
    };
    // Each case runs on an Options whose Output is preset to "kept". Checking it afterwards shows
    // that a refused line leaves the caller's Options unchanged, even when a valid -o comes before
    // the mistake, as in "ls u -o f".
    for (const auto& c : bad) {
        // PrintToString renders the whole argument vector, so a failure shows which line was being
        // refused.
        SCOPED_TRACE(testing::PrintToString(c.args));
        Options options;
        options.Output = "kept";
        EXPECT_EQ(ParseCommandLine(c.args, options), c.error);
        EXPECT_EQ(options.Output, "kept");
    }
}

// The help text must name each command with its operands, the options with their value names, the
// stream and ftps notes, and every exit code from 0 to 8.
TEST(CommandLine, HelpListsEveryCommandAndExitCode)
{
    // UsageText returns the whole help as one string, which is searched by substring below.
    const std::string help = taviroftp::UsageText();
    for (const char* word : { "get URL",
                              "put FILE URL",
                              "ls URL",
                              "nls URL",
                              "mkdir URL",
                              "rmdir URL",
                              "rm URL",
                              "mv URL NEW-NAME",
                              "quote URL COMMAND",
                              "--active",
                              "--timeout",
                              "default 30",
                              "--proxy",
                              "--proxy-type",
                              "--append",
                              "--resume",
                              "--retry N",
                              "--retry-max-time SECS",
                              "--segments N",
                              "--verify",
                              "--limit-rate RATE",
                              ".netrc",
                              "ftps://",
                              "port 990",
                              "--tls",
                              "--tls-if-offered",
                              "--cacert FILE",
                              "--pin-sha256 FP",
                              "--trust-sha256 FP",
                              "-u, --user USER[:PASSWORD]",
                              "--netrc-file FILE",
                              "-p, --parents",
                              "--create-dirs",
                              "DIR/",
                              "--charset NAME",
                              "get URL...",
                              "- writes",
                              "- reads standard input",
                              "asked for one on the terminal" })
        EXPECT_NE(help.find(word), std::string::npos) << word;
    // Each code must start a line, indented by two spaces and followed by two spaces, so a digit
    // elsewhere in the text cannot satisfy the check.
    for (const char* code :
         { "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  ", "\n  4  ", "\n  5  ", "\n  6  ", "\n  7  ", "\n  8  " })
        EXPECT_NE(help.find(code), std::string::npos) << code;
}

} // namespace
