/*
 * Renders remote directory entries as text for the client's listings. JsonString walks the text
 * with Utf8SequenceAt: it copies each valid multi-byte sequence whole and escapes or replaces
 * single bytes. JsonLine builds one object per entry from those strings. AlignedLines measures
 * every column in a first pass over the entries and pads to those widths in a second, while Shown
 * keeps each name on one line. The helpers keep no state, so they can be called in any order.
 */
#include "cli/EntryFormat.h"

#include "ftp/ListingParsers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace taviroftp {

namespace {

// A JSON escape rather than the raw character, so the replacement stays ASCII in the output;
// JsonString emits one for every byte that starts no valid sequence.
constexpr const char* kReplacement = "\\ufffd";

// The length of the valid UTF-8 sequence at `at`, 0 when the byte there
// begins none.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t point = 0;
    std::uint32_t least = 0;
    // ASCII is a sequence of one byte, which lets JsonString check and escape it by hand.
    if (lead < 0x80)
        return 1;
    // Leads 0xC0 and 0xC1 are left out because any two-byte form from them is overlong, and leads
    // above 0xF4 could only exceed U+10FFFF; least is the smallest code point each length may
    // carry.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid rather than as a shorter one.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80)
            return 0;
        // Example: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, which is at least 0x80, so the length 2 is
        // returned.
        point = (point << 6) | (byte(at + i) & 0x3Fu);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past the Unicode range
    // such as F4 90 80 80, and UTF-16 surrogates.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

std::string Number(std::int64_t value)
{
    return std::to_string(value);
}

std::string Padded(const std::string& text, std::size_t width, bool right)
{
    // Text as wide as width or wider comes back unchanged; right puts the padding before the text.
    if (text.size() >= width)
        return text;
    const std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

// Replaces each byte below 0x20 and DEL with '?', leaving bytes of multi-byte characters as they
// are, since those are 0x80 or above.
std::string Shown(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

} // namespace

const char* EntryTypeName(kivftp::EntryType type)
{
    switch (type) {
    case kivftp::EntryType::File:
        return "file";
    case kivftp::EntryType::Directory:
        return "dir";
    case kivftp::EntryType::Link:
        return "link";
    case kivftp::EntryType::Other:
        return "other";
    // Unknown breaks to the final return, which also covers any value outside the listed ones.
    case kivftp::EntryType::Unknown:
        break;
    }
    return "unknown";
}

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const std::size_t length = Utf8SequenceAt(text, at);
        // An invalid byte is replaced and skipped on its own, so the next byte gets its own check;
        // FF FE yields two replacements.
        if (length == 0) {
            out += kReplacement;
            ++at;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++at;
    }
    return out + "\"";
}

std::string JsonLine(const kivftp::RemoteEntry& entry)
{
    // An empty IsoTime result stands for an unknown time and is written as null, as a negative
    // Size is.
    const std::string modified = kivftp::IsoTime(entry.Modified);
    return "{\"name\":" + JsonString(entry.Name) + ",\"type\":\"" + EntryTypeName(entry.Type)
         + "\",\"size\":" + (entry.Size >= 0 ? Number(entry.Size) : "null") + ",\"modified\":"
         + (modified.empty() ? "null" : JsonString(modified)) + ",\"permissions\":" + JsonString(entry.Permissions)
         + ",\"target\":" + JsonString(entry.Target) + ",\"raw\":" + JsonString(entry.Raw) + "}";
}

std::vector<std::string> AlignedLines(const std::vector<kivftp::RemoteEntry>& entries)
{
    // The first pass formats every size and time once and records the widest value per column, so
    // the second pass can pad to those widths.
    std::size_t typeWidth = 0;
    std::size_t sizeWidth = 0;
    std::size_t timeWidth = 0;
    std::vector<std::string> sizes;
    std::vector<std::string> times;
    for (const kivftp::RemoteEntry& e : entries) {
        sizes.push_back(e.Size >= 0 ? Number(e.Size) : "-");
        times.push_back(e.Modified.Known() ? kivftp::IsoTime(e.Modified) : "-");
        typeWidth = std::max(typeWidth, std::string(EntryTypeName(e.Type)).size());
        sizeWidth = std::max(sizeWidth, sizes.back().size());
        timeWidth = std::max(timeWidth, times.back().size());
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const kivftp::RemoteEntry& e = entries[i];
        // An entry of unknown type is shown by its raw line instead of its name.
        std::string name = e.Type == kivftp::EntryType::Unknown ? e.Raw : e.Name;
        if (e.Type == kivftp::EntryType::Link && !e.Target.empty())
            name += " -> " + e.Target;
        lines.push_back(Padded(EntryTypeName(e.Type), typeWidth, false) + "  " + Padded(sizes[i], sizeWidth, true)
                        + "  " + Padded(times[i], timeWidth, false) + "  " + Shown(name));
    }
    return lines;
}

} // namespace taviroftp
