#include "ftp/NameEncoding.h"

#include <cerrno>
#include <cstddef>
#include <iconv.h>

namespace kivftp {

namespace {

// One conversion descriptor for the length of one conversion.
class Converter {
public:
    Converter(const std::string& to, const std::string& from)
        : m_cd(iconv_open(to.c_str(), from.c_str()))
    {
    }
    ~Converter()
    {
        if (Open())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Open() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // The whole input converted, or nullopt at the first byte that cannot
    // be: invalid there, cut short, or without a form in the target.
    std::optional<std::string> Convert(std::string_view input)
    {
        if (!Open())
            return std::nullopt;
        std::string out;
        std::string in(input); // iconv takes a non-const input pointer
        char* inPtr = in.data();
        std::size_t inLeft = in.size();
        char buffer[4096];
        // Each pass either consumes input or empties the buffer; the final
        // pass with a null input writes a stateful charset's closing bytes.
        for (bool flushing = false;;) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t done = flushing ? iconv(m_cd, nullptr, nullptr, &outPtr, &outLeft)
                                              : iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
            if (done != static_cast<std::size_t>(-1)) {
                if (flushing)
                    return out;
                flushing = true;
                continue;
            }
            if (errno != E2BIG)
                return std::nullopt; // EILSEQ, EINVAL: not a whole valid sequence
        }
    }

private:
    iconv_t m_cd;
};

char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The length of the well-formed UTF-8 sequence at `at`, 0 when none begins
// there. Ranges as Unicode's table of well-formed byte sequences gives them.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            low = 0xA0; // overlong below
        if (b0 == 0xED)
            high = 0x9F; // surrogates above
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            low = 0x90;
        if (b0 == 0xF4)
            high = 0x8F; // beyond U+10FFFF above
    } else {
        return 0;
    }
    if (s.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(at + i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi)
            return 0;
    }
    return length;
}

} // namespace

bool IsAscii(std::string_view bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool IsUtf8(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = Utf8SequenceAt(bytes, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

bool KnownCharset(const std::string& charset)
{
    // An empty name means the locale's charset to iconv, and a "/" starts
    // its suffixes; neither names a server's encoding.
    if (charset.empty() || charset.find('/') != std::string::npos)
        return false;
    return Converter(kUtf8, charset).Open() && Converter(charset, kUtf8).Open();
}

bool IsUtf8Charset(const std::string& charset)
{
    std::string upper;
    for (const char c : charset)
        if (c != '-' && c != '_')
            upper += AsciiUpper(c);
    return upper == "UTF8";
}

std::optional<std::string> DecodeName(std::string_view bytes, const std::string& charset)
{
    if (!KnownCharset(charset))
        return std::nullopt;
    if (IsUtf8Charset(charset))
        return IsUtf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    std::optional<std::string> text = Converter(kUtf8, charset).Convert(bytes);
    // A decoder that passes malformed input on must not hand it out as text.
    if (text && !IsUtf8(*text))
        return std::nullopt;
    return text;
}

std::optional<std::string> EncodeName(std::string_view text, const std::string& charset)
{
    if (!IsUtf8(text) || !KnownCharset(charset))
        return std::nullopt;
    if (IsUtf8Charset(charset))
        return std::string(text);
    return Converter(charset, kUtf8).Convert(text);
}

std::string WithReplacements(std::string_view bytes)
{
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = Utf8SequenceAt(bytes, at);
        if (length == 0) {
            text += kReplacement;
            ++at;
        } else {
            text.append(bytes.substr(at, length));
            at += length;
        }
    }
    return text;
}

} // namespace kivftp
