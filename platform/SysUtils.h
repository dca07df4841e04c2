#pragma once

// The few runtime-library pieces the components and the window rely on:
// the exception root, conversion and I/O errors, integer conversion and
// file-name extraction.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What kind of failure an exception reports. The message is for people; a
// program decides by the kind (and, for a refusal, the reply code).
enum class FailureKind : std::uint8_t {
    Other,           // none of the kinds below
    Refused,         // the server refused a command; ReplyCode() holds its code
    LoginRefused,    // the server (or the proxy) refused the login
    HostNotFound,    // the host name could not be resolved to an address
    ConnectRefused,  // the server's host refused the connection (no one listens on the port)
    ConnectFailed,   // no connection was made otherwise: unreachable, no data connection
    ConnectTimedOut, // no connection within the time-out, the look-up included
    ConnectionLost,  // a connection closed or was reset while in use
    NotConnected,    // an operation that needs a connection was asked without one
    TimedOut,        // no connection, reply or data within the time-out
    Incomplete,      // a transfer ended before all of its data had moved
    LocalFile,       // a local file could not be opened, read or written
    Canceled,        // the operation was canceled on this side
    Tls,             // the TLS handshake failed
    Certificate,     // the peer's certificate was refused
    Protocol,        // the peer broke the protocol: no reply code, a reply out of step, a line too long
    Busy,            // the operation was refused because another one runs
    Verification,    // the data moved, but it is not what the server holds (a hash or size that differs)
};

// The kind's name in lower case ("refused", "timed out"), for logs.
const char* FailureKindName(FailureKind kind);

// Root of every exception the components raise; carries its message text,
// the kind of failure and, for a refusal by a server, the reply code.
class Exception : public std::exception {
public:
    explicit Exception(std::string message, FailureKind kind = FailureKind::Other, int replyCode = 0)
        : Message(std::move(message))
        , m_kind(kind)
        , m_replyCode(replyCode)
    {
    }
    const char* what() const noexcept override { return Message.c_str(); }

    FailureKind Kind() const noexcept { return m_kind; }
    // The server's reply code that the failure rests on (426, 550, ...); 0
    // when none.
    int ReplyCode() const noexcept { return m_replyCode; }
    // For a layer that knows better what a failure from below means (a lost
    // connection in the middle of a transfer leaves the transfer incomplete).
    void SetKind(FailureKind kind) noexcept { m_kind = kind; }

    std::string Message;

private:
    FailureKind m_kind;
    int m_replyCode;
};

// Raised by StrToInt for a text that is not an integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// An input/output error of the runtime with its error code, e.g. 105 when
// standard output is not open for writing.
class EInOutError : public Exception {
public:
    EInOutError(int errorCode, std::string message)
        : Exception(std::move(message), FailureKind::LocalFile)
        , ErrorCode(errorCode)
    {
    }
    int ErrorCode;
};

// Converts a text to a 32-bit signed integer: optional leading blanks, an
// optional sign, then decimal digits or a hexadecimal number introduced by
// "$", "x" or "0x". Anything else, the empty text included, or a value out of
// range raises EConvertError "'<text>' 不是一个有效的整形值".
std::int32_t StrToInt(const std::string& text);

// Like StrToInt, but returns false instead of raising.
bool TryStrToInt(const std::string& text, std::int32_t& value);

// How many decimal digits ("0" to "9") `text` begins with.
std::size_t DecimalDigitRun(std::string_view text);

// The value of a text of decimal digits and nothing else: "1234" -> 1234,
// "007" -> 7, "9223372036854775807" -> that. None for "", a sign, a blank or
// any other byte, and for a value above the 64-bit signed range
// ("9223372036854775808"), however many leading zeros it has.
std::optional<std::int64_t> ParseDecimal(std::string_view digits);

// The file-name part of a path: what follows its last '/', '\\' or ':'.
std::string ExtractFileName(const std::string& path);

// Days since 1899-12-30 as a floating value, with the fraction as the time
// of day (the runtime's date-time representation); monotonic within a run.
double Now();

} // namespace platform
