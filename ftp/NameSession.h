#pragma once

// What one session knows about its server's names (internal to the
// component): the encoding decided so far, whether UTF-8 was negotiated, and
// the bytes of every name the server has shown, by their text, so that an
// operation on a listed name sends exactly what the server listed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kivftp {

enum class NameCharset : std::uint8_t {
    Undecided, // automatic, and no name has told yet
    Utf8,
    Gb18030,
};

struct NameSession {
    // The most names remembered; past it, a name is encoded by the session's
    // encoding, which gives the same bytes for every name that decodes.
    static constexpr std::size_t kMaxRemembered = 200000;

    NameCharset decided = NameCharset::Undecided;
    bool negotiated = false;     // FEAT asked (and OPTS UTF8 ON sent where offered) for names
    bool utf8Switched = false;   // the server took OPTS UTF8 ON
    bool switchReported = false; // the switch to GB18030 was reported
    std::unordered_map<std::string, std::string> bytesOf;
    // Texts the server has shown for different bytes ("\xFF.txt" and
    // "\xFE.txt" both read "\uFFFD.txt"): sending either could act on the
    // wrong file, so neither is sent.
    std::unordered_set<std::string> ambiguous;

    void Remember(const std::string& text, const std::string& bytes)
    {
        const auto found = bytesOf.find(text);
        if (found != bytesOf.end()) {
            if (found->second != bytes)
                ambiguous.insert(text);
            return;
        }
        if (bytesOf.size() < kMaxRemembered)
            bytesOf.emplace(text, bytes);
    }
    const std::string* Remembered(const std::string& text) const
    {
        const auto found = bytesOf.find(text);
        return found == bytesOf.end() ? nullptr : &found->second;
    }
};

} // namespace kivftp
