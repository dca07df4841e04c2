#pragma once

// Internal to the ftp layer: the checksums a server may offer for a file
// (HASH, or the older XSHA256, XSHA512, XSHA1, XMD5 and XCRC commands), the
// choice among them, the digest computed while the data streams and the
// readers of the replies.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivftp {

enum class HashAlgorithm : std::uint8_t { Sha256, Sha512, Sha1, Md5, Crc32 };

// "SHA-256", "SHA-512", "SHA-1", "MD5", "CRC32": the names HASH uses.
const char* HashName(HashAlgorithm algorithm);
// The length of the algorithm's digest in hex digits.
std::size_t HexLength(HashAlgorithm algorithm);

// How the session asks for a file's checksum.
struct HashPlan {
    enum class Via : std::uint8_t {
        None,     // the server offers no checksum the component computes
        Hash,     // HASH, after OPTS HASH when the algorithm is not the server's current one
        XCommand, // one of the X-commands
    };
    Via via = Via::None;
    HashAlgorithm algorithm = HashAlgorithm::Sha256;
    bool selectFirst = false; // HASH: OPTS HASH <name> before it
    std::string command;      // "HASH", "XSHA256", ...
    // HASH: the algorithm the server marks as current, when it is one the
    // component computes; the fallback when OPTS HASH is refused.
    std::optional<HashAlgorithm> current;
};

// The best checksum the features offer, SHA-256 first, then SHA-512, SHA-1,
// MD5 and CRC32; HASH before the X-commands. `features` are FEAT's lines
// without the leading blank ("HASH SHA-256*;MD5", "XSHA1").
HashPlan ChooseHash(const std::vector<std::string>& features);

// A HASH reply: "213 SHA-256 0-1234 <hex> name with blanks".
struct HashReply {
    std::string algorithm;
    std::int64_t rangeStart = 0;
    std::int64_t rangeEnd = 0;
    std::string hex; // in lower case
};
// Empty when `reply` is not a 213 in that form.
std::optional<HashReply> ParseHashReply(std::string_view reply);

// The digest in an X-command's reply, which comes as "213 <hex>",
// "213 <hex> <name>" or "213 <name> <hex>": the field of exactly
// `hexLength` hex digits, first the one after the code, then the last one.
// In lower case; empty when there is none or the reply is no 213.
std::string HexInXReply(std::string_view reply, std::size_t hexLength);

// A digest computed piece by piece.
class Digest {
public:
    explicit Digest(HashAlgorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void Add(const char* data, std::size_t size);
    // The digest of all that was added, in lower-case hex; ends the digest.
    std::string Hex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Adds the first `bytes` bytes of the local file `path` to `digest`; false
// when the file could not be read that far.
bool AddFilePart(Digest& digest, const std::string& path, std::int64_t bytes);

} // namespace kivftp
