/*
 * Small runtime helpers that stand alone: a lower-case name for each failure kind, integer parsing
 * from text, a decimal digit scanner, the file-name part of a path, and the current time as a day
 * count. TryStrToInt does all the integer parsing, and StrToInt wraps it to raise on failure.
 * ParseDecimal relies on DecimalDigitRun to reject any text that is not all digits before it
 * builds a value.
 */
#include "platform/SysUtils.h"

#include <chrono>
#include <limits>

namespace platform {

namespace {

// Gives the digit's value in `base`, or -1. A letter is kept only in base 16, because its value of
// 10 to 15 is not below 10; so 'A' in decimal gives -1, as a non-digit byte does.
int DigitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

} // namespace

const char* FailureKindName(FailureKind kind)
{
    switch (kind) {
    case FailureKind::Other:
        return "other";
    case FailureKind::Refused:
        return "refused";
    case FailureKind::LoginRefused:
        return "login refused";
    case FailureKind::HostNotFound:
        return "host not found";
    case FailureKind::ConnectRefused:
        return "connection refused";
    case FailureKind::ConnectFailed:
        return "connect failed";
    case FailureKind::ConnectTimedOut:
        return "connect timed out";
    case FailureKind::ConnectionLost:
        return "connection lost";
    case FailureKind::NotConnected:
        return "not connected";
    case FailureKind::TimedOut:
        return "timed out";
    case FailureKind::Incomplete:
        return "incomplete";
    case FailureKind::LocalFile:
        return "local file";
    case FailureKind::Canceled:
        return "canceled";
    case FailureKind::Tls:
        return "TLS";
    case FailureKind::Certificate:
        return "certificate refused";
    case FailureKind::Protocol:
        return "protocol error";
    case FailureKind::Busy:
        return "busy";
    case FailureKind::Verification:
        return "verification failed";
    }
    // Reached only for a value outside the enumerators, such as one cast from a stray byte; it
    // shares the text of Other.
    return "other";
}

// "  -42" -> -42, "$1F" -> 31, "0x10" -> 16, "x10" -> 16, "" -> failure,
// "12 " -> failure (nothing may follow the digits).
bool TryStrToInt(const std::string& text, std::int32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Only one hexadecimal prefix is taken, and only after the sign: "-$1F" gives -31. "$", "x" or
    // "0x" with nothing after them leaves no digits and fails just below.
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size())
        return false;
    // Hexadecimal texts may name the full 32-bit pattern ($FFFFFFFF is -1).
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    // Because the limit is at most 32 bits, the 64-bit accumulator never overflows in the loop,
    // and a long run of digits fails as soon as it passes the limit.
    std::uint64_t acc = 0;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i], base);
        if (d < 0)
            return false;
        acc = acc * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (acc > limit)
            return false;
    }
    // A hexadecimal value is read as a signed 32-bit pattern before the sign applies: "$FFFFFFFF"
    // gives -1, while "-$80000000" becomes 2147483648 after negation and fails the range check.
    std::int64_t v = base == 16 ? static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(acc)))
                                : static_cast<std::int64_t>(acc);
    if (negative)
        v = -v;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

std::size_t DecimalDigitRun(std::string_view text)
{
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        ++n;
    return n;
}

std::optional<std::int64_t> ParseDecimal(std::string_view digits)
{
    if (digits.empty() || DecimalDigitRun(digits) != digits.size())
        return std::nullopt;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : digits) {
        const int digit = c - '0';
        // The check comes before the multiply. With a value of 922337203685477580, digit 7 passes
        // against a limit of 922337203685477580 and gives the maximum. Digit 8 meets a limit of
        // 922337203685477579 and fails.
        if (value > (kMax - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::int32_t StrToInt(const std::string& text)
{
    std::int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError("'" + text + "' 不是一个有效的整形值");
    return value;
}

std::string ExtractFileName(const std::string& path)
{
    // Colons count as separators, so "C:\\dir\\a.txt" and "C:a.txt" both give "a.txt". A path that
    // ends in a separator gives an empty name.
    const auto pos = path.find_last_of("/\\:");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

double Now()
{
    using namespace std::chrono;
    const auto sinceEpoch = duration<double>(system_clock::now().time_since_epoch()).count();
    return 25569.0 + sinceEpoch / 86400.0; // 25569 days from 1899-12-30 to 1970-01-01
}

} // namespace platform
