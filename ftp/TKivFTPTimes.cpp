#include "ftp/KivFtp.h"

#include "ftp/ReplyCodes.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kivftp {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The number that `count` digits from `at` make; the caller has checked
// that they are digits.
int DigitsValue(std::string_view text, std::size_t at, std::size_t count)
{
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// What may follow the time on the reply's line: its line end, or blanks.
bool OnlyLineEnd(std::string_view rest)
{
    for (const char c : rest)
        if (c != '\r' && c != '\n' && c != ' ')
            return false;
    return true;
}

} // namespace

// "213 20261213103000\r\n"     -> 2026-12-13 10:30:00 UTC
// "213 20261213103000.123\r\n" -> the same second: the fraction is dropped
// "213 19100101000000\r\n", "213 20261332000000\r\n", "550 No\r\n" -> unknown
EntryTime ParseModificationTime(const std::string& reply)
{
    constexpr std::size_t kDigits = 14; // YYYYMMDDHHMMSS
    const std::string_view text(reply);
    if (text.size() < 4 + kDigits || !text.starts_with("213 "))
        return {};
    for (std::size_t i = 4; i < 4 + kDigits; ++i)
        if (!IsDigit(text[i]))
            return {};
    std::size_t end = 4 + kDigits;
    if (end < text.size() && text[end] == '.') {
        const std::size_t fraction = ++end;
        while (end < text.size() && IsDigit(text[end]))
            ++end;
        if (end == fraction)
            return {};
    }
    if (!OnlyLineEnd(text.substr(end)))
        return {};

    using namespace std::chrono;
    const year_month_day date { year(DigitsValue(text, 4, 4)), month(static_cast<unsigned>(DigitsValue(text, 8, 2))),
                                day(static_cast<unsigned>(DigitsValue(text, 10, 2))) };
    const int hours = DigitsValue(text, 12, 2);
    const int minutes = DigitsValue(text, 14, 2);
    const int seconds = DigitsValue(text, 16, 2);
    // Year 0 is no year of the calendar the servers count by; 60 seconds is
    // a leap second, which the time as seconds counts as the next minute.
    if (!date.ok() || date.year() < year(1) || hours > 23 || minutes > 59 || seconds > 60)
        return {};
    const std::int64_t daySeconds = std::int64_t { sys_days(date).time_since_epoch().count() } * 86400;
    return { daySeconds + hours * 3600 + minutes * 60 + seconds, TimeZoneKind::Utc };
}

// 0 -> "19700101000000"; 1797157800 -> "20261213103000"; a time before
// year 1 or after year 9999 -> "", which no server reads.
std::string ModificationTimeText(std::int64_t seconds)
{
    using namespace std::chrono;
    constexpr std::int64_t kFirst = -62135596800; // 0001-01-01 00:00:00
    constexpr std::int64_t kLast = 253402300799;  // 9999-12-31 23:59:59
    if (seconds < kFirst || seconds > kLast)
        return {};
    const sys_seconds when { std::chrono::seconds(seconds) };
    const sys_days date = floor<days>(when);
    const year_month_day ymd(date);
    const hh_mm_ss<std::chrono::seconds> clock(when - date);
    char text[32]; // room for any int the compiler can see, though the bounds above keep it to 14
    std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

EntryTime TKivFTP::ModificationTime(const std::string& RemoteFile)
{
    CheckConnection();
    DiscardStaleInput();
    const std::string command = "MDTM " + NameOnWire(RemoteFile);
    StatusMessage(Report::Protocol, command);
    const std::string reply = Transaction(command);
    RequireReply(reply);
    if (CloseIfOutOfStep(command))
        throw FTPException(reply, FailureKind::Protocol);
    return ParseModificationTime(reply);
}

// "MFMT 20261213103000 a.txt" answered "213 Modify=20261213103000; a.txt".
bool TKivFTP::SetModificationTime(const std::string& RemoteFile, std::int64_t Seconds)
{
    CheckConnection();
    NegotiateFeatures();
    if (!Offers("MFMT")) {
        StatusMessage(Report::Protocol, "The server offers no MFMT: the remote time is left as it is");
        return false;
    }
    const std::string time = ModificationTimeText(Seconds);
    if (time.empty())
        return false;
    DiscardStaleInput();
    const std::string command = "MFMT " + time + " " + NameOnWire(RemoteFile);
    StatusMessage(Report::Protocol, command);
    const std::string reply = Transaction(command);
    RequireReply(reply);
    if (CloseIfOutOfStep(command))
        throw FTPException(reply, FailureKind::Protocol);
    return reply::kCompletion.Holds(ReplyNumber);
}

} // namespace kivftp
