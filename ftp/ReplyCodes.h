#pragma once

// Internal to the ftp layer: reply codes and the ranges that operations
// test replies against, by name. The first digit of a reply is its class:
// 1 preliminary, 2 completion, 3 intermediate, 4 transient refusal,
// 5 permanent refusal. The ranges keep the exact bounds each command is
// judged by; some start one above a class on purpose, so that its first
// code passes.

#include <cstdint>
#include <limits>

namespace kivftp::reply {

constexpr std::int16_t kGoodbye = 221;         // "221 Goodbye", the answer to QUIT
constexpr std::int16_t kFileStatus = 213;      // "213 1234", the answer to SIZE
constexpr std::int16_t kNeedPassword = 331;    // "331 Password required"
constexpr std::int16_t kTlsAccepted = 234;     // "234 AUTH TLS successful", the answer to AUTH TLS
constexpr std::int16_t kClosing = 421;         // "421 Service not available, closing control connection"
constexpr std::int16_t kTransferAborted = 426; // "426 Connection closed; transfer aborted"

// The codes from `low` to `high`, both included.
struct Range {
    std::int16_t low;
    std::int16_t high;
    constexpr bool Holds(std::int16_t code) const { return code >= low && code <= high; }
};

// 1xx: a preliminary reply, another follows.
constexpr Range kPreliminary { 100, 199 };
// 3xx: more is needed ("332 Need account for login").
constexpr Range kIntermediate { 300, 399 };
// 2xx: the command is done.
constexpr Range kCompletion { 200, 299 };
// 3xx but 300, 4xx and 5xx: the refusals of a command that expects 1xx/2xx.
constexpr Range kAboveIntermediate { 301, 599 };
// 4xx and 5xx.
constexpr Range kRefused { 400, 599 };
// 4xx but 400, and 5xx: the refusals of USER and PASS.
constexpr Range kLoginRefused { 401, 599 };
// Above 400, any code at all: a greeting that turns the client away.
constexpr Range kGreetingRefused { 401, std::numeric_limits<std::int16_t>::max() };
// 5xx and anything above: a refused PASV (a 4xx is read for its numbers).
constexpr Range kPermanentOrAbove { 500, std::numeric_limits<std::int16_t>::max() };
// 500 syntax error, 501 bad arguments, 502 not implemented: the server does
// not support what was asked.
constexpr Range kUnsupported { 500, 502 };
// A refused RNFR: 350 ("ready for RNTO") and 351 go on.
constexpr Range kRenameFromRefused { 352, 599 };

// Whether `code`, a reply that refuses nothing (100 to 399), is of another
// class than `expected`, the one right answer of the command sent:
// "331 Password required" or "150 Opening" answering MKD, whose answer is
// "257". Such a reply answers some other command, so every reply after it
// would be read one off. An `expected` of 0 (no one right answer) and a
// refusal are never out of step here; the refusal tests judge those.
constexpr bool OutOfStep(std::int16_t code, std::int16_t expected)
{
    return expected != 0 && code >= 100 && code < 400 && code / 100 != expected / 100;
}

} // namespace kivftp::reply

namespace kivftp {

// How long a reply that the server owes but has not begun to send is waited
// for: the late answer to a transfer cut short and the reply ReadLateReply
// collects.
constexpr std::int32_t kLateReplyWaitMs = 950;

// Whether a refusal raises OnUnSupportedFunction when its code is in
// reply::kUnsupported.
enum class Unsupported : std::uint8_t { Test, Skip };

} // namespace kivftp
