#pragma once

// Names in a server's own encoding and as UTF-8 text: the checks and the
// conversions the component's name handling is made of, each usable without
// a session. The conversions go through the C library's iconv, so that any
// charset it knows by name works ("GB18030", "BIG5", "ISO-8859-1", ...).

#include <optional>
#include <string>
#include <string_view>

namespace kivftp {

// The charset that decodes GBK and GB2312 names too, and the one an
// automatic session switches to when a name is not UTF-8.
inline constexpr const char* kGb18030 = "GB18030";
inline constexpr const char* kUtf8 = "UTF-8";

// Whether every byte is below 0x80.
bool IsAscii(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8: no stray continuation byte, no
// truncated, overlong or surrogate sequence, nothing above U+10FFFF.
bool IsUtf8(std::string_view bytes);

// Whether `charset` is a name iconv knows, without the "//" suffixes
// ("//TRANSLIT") that would change how it converts.
bool KnownCharset(const std::string& charset);

// Whether `charset` names UTF-8 ("UTF-8", "utf8", any case).
bool IsUtf8Charset(const std::string& charset);

// `bytes` in `charset` as UTF-8 text; nullopt when they are not a valid
// sequence in it (or the charset is unknown).
std::optional<std::string> DecodeName(std::string_view bytes, const std::string& charset);

// UTF-8 `text` in `charset`; nullopt when a character has no form there, the
// text is not UTF-8, or the charset is unknown.
std::optional<std::string> EncodeName(std::string_view text, const std::string& charset);

// `bytes` as UTF-8 text with every byte that begins no well-formed sequence
// shown as U+FFFD: never fails, and valid UTF-8 comes back unchanged.
std::string WithReplacements(std::string_view bytes);

} // namespace kivftp
