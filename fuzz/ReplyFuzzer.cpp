// Reply lines: the reply number, the continuation test, the vendor read from
// a SYST reply and the code of a command text. The input is one line.

#include "fuzz/FuzzCheck.h"

#include "ftp/KivFtp.h"
#include "socket/Doziz.h"

#include <string>

namespace {

using fuzzcheck::Require;

bool IsDigit(char c)
{
    // Only the ASCII digits 0 to 9 count.
    return c >= '0' && c <= '9';
}

void CheckReplyNumber(const std::string& line)
{
    const std::int16_t number = doziz::ParseReplyNumber(line);
    Require(number >= 0, "ParseReplyNumber is never negative");
    if (line.empty() || !IsDigit(line[0]))
        Require(number == 0, "a line without a leading digit has reply number 0");
    // The form every server sends: three digits, then a blank, "-" or the end.
    if (line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2])
        && (line.size() == 3 || !IsDigit(line[3]))) {
        // For "226 ok" this gives 2*100 + 2*10 + 6 = 226; "2261" is left out by the test above,
        // since a fourth digit makes the code a different number.
        const int expected = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        Require(number == expected, "a three-digit code is the reply number");
    }
}

void CheckContinuation(const std::string& line)
{
    const bool continues = kivftp::IsContinuationLine(line);
    // Only a line longer than four bytes is compared with its own four-byte prefix, so the result
    // must not depend on anything after byte four.
    if (line.size() > 4)
        Require(continues == kivftp::IsContinuationLine(line.substr(0, 4)),
                "only the first four bytes decide whether a line continues a reply");
    // Only "ddd-" and "ddd " are pinned down; any other fourth byte may go either way.
    if (line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2])) {
        if (line[3] == '-')
            Require(continues, "\"ddd-\" continues a reply");
        if (line[3] == ' ')
            Require(!continues, "\"ddd \" ends a reply");
    }
}

// The rules the component reads replies by.
void CheckReplyRules(const std::string& line)
{
    const bool code = kivftp::IsReplyCode(line);
    if (code)
        Require(line[0] >= '1' && line[0] <= '5' && IsDigit(line[1]) && IsDigit(line[2])
                    && (line.size() == 3 || !IsDigit(line[3])),
                "a reply code is three digits from 100 to 599, not followed by a digit");
    // The line is passed as both arguments, so the result says whether the line opens a multi-line
    // reply by itself.
    const bool multiLine = kivftp::ContinuesReply(line, line);
    Require(!multiLine || (code && line[3] == '-'), "only \"ddd-\" begins a multi-line reply");
    if (multiLine && line.size() >= 4) {
        // For "150-start" the end line is "150 done", which must close the reply; "anything" has
        // no code, so it must continue it.
        const std::string end = line.substr(0, 3) + " done";
        Require(!kivftp::ContinuesReply(end, line), "\"ddd \" ends the reply \"ddd-\" began");
        Require(kivftp::ContinuesReply("anything", line), "any other line continues it");
    }
}

void CheckVendor(const std::string& line)
{
    const std::int32_t vendor = kivftp::VendorFromSystReply(line);
    // Any reply, even an empty or binary one, must map to one of these nine values.
    Require(vendor == 2400 || vendor == 2416 || vendor == 2401 || vendor == 2406 || vendor == 2408 || vendor == 2402
                || vendor == 2404 || vendor == 2414 || vendor == 2410,
            "VendorFromSystReply gives a known vendor value");
}

void CheckCommandCode(const std::string& line)
{
    const kivftp::TCmdType code = kivftp::CommandCode(line);
    // Only one direction is checked: a code must come from its command, but a CWD line may still
    // get another code.
    if (code == kivftp::TCmdType::ctChangeDir)
        Require(line.starts_with("CWD"), "ctChangeDir only for a CWD command");
    if (code == kivftp::TCmdType::ctCurrentDir)
        Require(line == "PWD", "ctCurrentDir only for PWD");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line = fuzzcheck::AsText(data, size);
    CheckReplyNumber(line);
    CheckContinuation(line);
    CheckReplyRules(line);
    CheckVendor(line);
    CheckCommandCode(line);
    return 0;
}
