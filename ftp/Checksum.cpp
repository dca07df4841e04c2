/*
 * Works out how to ask an FTP server for a file's checksum from its FEAT lines, reads the 213
 * replies to HASH and the X-commands, and computes the same digest locally. kAlgorithms sets the
 * order of preference for ChooseHash, and RowOf also indexes it by enum value. Digest uses an
 * OpenSSL EVP context for the SHA and MD5 algorithms and a table-driven CRC-32 otherwise; a null
 * context marks the CRC case. AddFilePart feeds a local file's first bytes into a Digest, and Hex
 * then ends the digest.
 */
#include "ftp/Checksum.h"

#include "platform/SysUtils.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace kivftp {

namespace {

struct AlgorithmRow {
    HashAlgorithm algorithm;
    const char* name;     // as HASH names it
    const char* xCommand; // the older command that gives it
    // Two hex digits per digest byte: SHA-256's 32 bytes give 64.
    std::size_t hexLength;
};

// In the order of preference.
constexpr AlgorithmRow kAlgorithms[] = {
    { HashAlgorithm::Sha256, "SHA-256", "XSHA256", 64 }, { HashAlgorithm::Sha512, "SHA-512", "XSHA512", 128 },
    { HashAlgorithm::Sha1, "SHA-1", "XSHA1", 40 },       { HashAlgorithm::Md5, "MD5", "XMD5", 32 },
    { HashAlgorithm::Crc32, "CRC32", "XCRC", 8 },
};

// The index is the enum's value, so the rows of kAlgorithms must stay in HashAlgorithm's order
// (Sha256 at 0 through Crc32 at 4).
const AlgorithmRow& RowOf(HashAlgorithm algorithm)
{
    return kAlgorithms[static_cast<std::size_t>(algorithm)];
}

// The lengths are compared first, so "SHA-2" never matches "SHA-256".
bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// With no blank the whole line is the word: "XSHA1" gives "XSHA1", and "HASH SHA-256*" gives
// "HASH".
std::string_view FirstWord(std::string_view line)
{
    const std::size_t end = line.find(' ');
    return end == std::string_view::npos ? line : line.substr(0, end);
}

bool IsHex(std::string_view text)
{
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    // The loop alone would accept an empty field, so emptiness is rejected here.
    return !text.empty();
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The fields of `text` between blanks.
std::vector<std::string_view> Fields(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos)
            break;
        // When there is no further blank, find's npos is clamped to the text's end. Runs of blanks
        // give no empty fields: " a  b " gives "a" and "b".
        const std::size_t end = std::min(text.find(' ', start), text.size());
        fields.push_back(text.substr(start, end - start));
        at = end;
    }
    return fields;
}

// The reply's text after "213 ", without its line end; nullopt for another reply.
std::optional<std::string_view> Text213(std::string_view reply)
{
    // Any mix of trailing CR and LF goes first; a "213-" line of a multi-line reply does not count
    // as a 213.
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
        reply.remove_suffix(1);
    if (!reply.starts_with("213 "))
        return std::nullopt;
    return reply.substr(4);
}

// CRC-32 as zip and HASH's CRC32 compute it (reflected, polynomial
// 0xEDB88320), with its table made by the compiler.
constexpr std::array<std::uint32_t, 256> MakeCrcTable()
{
    std::array<std::uint32_t, 256> table {};
    // Shifts each byte value right eight times, XOR-ing in the reflected polynomial whenever a 1
    // bit drops out. For i = 1 this ends at table[1] = 0x77073096.
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
// MakeCrcTable is constexpr, so the table is fixed at compile time.
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

} // namespace

const char* HashName(HashAlgorithm algorithm)
{
    return RowOf(algorithm).name;
}

std::size_t HexLength(HashAlgorithm algorithm)
{
    return RowOf(algorithm).hexLength;
}

// "HASH SHA-256*;SHA-1;MD5": the algorithms are separated by ";", the
// current one marked by "*".
HashPlan ChooseHash(const std::vector<std::string>& features)
{
    HashPlan plan;
    for (const std::string& line : features) {
        if (!SameText(FirstWord(line), "HASH"))
            continue;
        // A bare "HASH" line with no list is skipped.
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        // Each ";" item is trimmed of blanks and loses a trailing "*", which marks it current.
        // Empty items are dropped: "SHA-1; MD5*;" gives (SHA-1, no) and (MD5, current).
        std::string_view list = std::string_view(line).substr(blank + 1);
        std::vector<std::pair<std::string_view, bool>> offered;
        while (!list.empty()) {
            const std::size_t semi = list.find(';');
            std::string_view item = list.substr(0, semi);
            while (!item.empty() && item.front() == ' ')
                item.remove_prefix(1);
            while (!item.empty() && item.back() == ' ')
                item.remove_suffix(1);
            const bool current = item.ends_with('*');
            if (current)
                item.remove_suffix(1);
            if (!item.empty())
                offered.emplace_back(item, current);
            list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
        }
        // Records the current algorithm even when a better one is chosen below; if several are
        // marked, the one latest in kAlgorithms wins.
        for (const AlgorithmRow& row : kAlgorithms)
            for (const auto& [name, current] : offered)
                if (current && SameText(name, row.name))
                    plan.current = row.algorithm;
        // The component's preference decides, not the server's order. "SHA-1;SHA-256*" picks
        // SHA-256 with no OPTS, while "SHA-512;MD5*" picks SHA-512 with selectFirst set and
        // current Md5.
        for (const AlgorithmRow& row : kAlgorithms) {
            for (const auto& [name, current] : offered) {
                if (!SameText(name, row.name))
                    continue;
                plan.via = HashPlan::Via::Hash;
                plan.algorithm = row.algorithm;
                plan.command = "HASH";
                plan.selectFirst = !current;
                return plan;
            }
        }
    }
    // Reached only when no HASH line offered an algorithm computed here. Rows form the outer loop,
    // so FEAT lines "XMD5" and "XSHA1" choose XSHA1. The plan is reset first, so a current taken
    // from an unusable HASH line does not carry over.
    for (const AlgorithmRow& row : kAlgorithms) {
        for (const std::string& line : features) {
            if (SameText(FirstWord(line), row.xCommand)) {
                plan = HashPlan {};
                plan.via = HashPlan::Via::XCommand;
                plan.algorithm = row.algorithm;
                plan.command = row.xCommand;
                return plan;
            }
        }
    }
    return HashPlan {};
}

// "213 SHA-256 0-1234 <hex> name": the name may hold blanks and is not
// needed; the range says what the digest covers.
std::optional<HashReply> ParseHashReply(std::string_view reply)
{
    const std::optional<std::string_view> text = Text213(reply);
    if (!text)
        return std::nullopt;
    const std::vector<std::string_view> fields = Fields(*text);
    // The algorithm, range and hex are required; the file name is optional.
    if (fields.size() < 3 || !IsHex(fields[2]))
        return std::nullopt;
    const std::string_view range = fields[1];
    const std::size_t dash = range.find('-');
    // The range must be digits, a dash and digits, with both sides non-empty: "0-1234" passes,
    // while "-5", "5-" and "1-2x" fail.
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == range.size()
        || platform::DecimalDigitRun(range.substr(0, dash)) != dash
        || platform::DecimalDigitRun(range.substr(dash + 1)) != range.size() - dash - 1)
        return std::nullopt;
    const std::optional<std::int64_t> start = platform::ParseDecimal(range.substr(0, dash));
    const std::optional<std::int64_t> end = platform::ParseDecimal(range.substr(dash + 1));
    // A side that ParseDecimal gives no value for rejects the whole reply.
    if (!start || !end)
        return std::nullopt;
    // The algorithm name is kept as sent and is not checked here. The hex is lowered so it can be
    // compared with Digest::Hex.
    return HashReply { std::string(fields[0]), *start, *end, Lower(fields[2]) };
}

std::string HexInXReply(std::string_view reply, std::size_t hexLength)
{
    const std::optional<std::string_view> text = Text213(reply);
    if (!text)
        return {};
    const std::vector<std::string_view> fields = Fields(*text);
    if (fields.empty())
        return {};
    // For "213 <hex>" the first and last fields are the same field. For "213 name with blanks
    // <hex>" the last field is the one that matches.
    for (const std::string_view field : { fields.front(), fields.back() })
        if (field.size() == hexLength && IsHex(field))
            return Lower(field);
    return {};
}

struct Digest::State {
    HashAlgorithm algorithm;
    EVP_MD_CTX* context = nullptr;
    std::uint32_t crc = 0xFFFFFFFFU;
};

Digest::Digest(HashAlgorithm algorithm)
    : m_state(std::make_unique<State>())
{
    m_state->algorithm = algorithm;
    const EVP_MD* md = nullptr;
    switch (algorithm) {
    case HashAlgorithm::Sha256:
        md = EVP_sha256();
        break;
    case HashAlgorithm::Sha512:
        md = EVP_sha512();
        break;
    case HashAlgorithm::Sha1:
        md = EVP_sha1();
        break;
    case HashAlgorithm::Md5:
        md = EVP_md5();
        break;
    // Crc32 returns before any EVP context exists, and that null context steers Add and Hex to the
    // CRC path.
    case HashAlgorithm::Crc32:
        return;
    }
    m_state->context = EVP_MD_CTX_new();
    if (m_state->context == nullptr || EVP_DigestInit_ex(m_state->context, md, nullptr) != 1) {
        // A constructor that throws runs no destructor, so the context is freed here;
        // EVP_MD_CTX_free takes null too.
        EVP_MD_CTX_free(m_state->context);
        throw std::runtime_error("The checksum could not be set up");
    }
}

Digest::~Digest()
{
    EVP_MD_CTX_free(m_state->context);
}

void Digest::Add(const char* data, std::size_t size)
{
    if (m_state->context != nullptr) {
        EVP_DigestUpdate(m_state->context, data, size);
        return;
    }
    // The CRC starts at 0xFFFFFFFF and is inverted in Hex, so with no bytes added it comes out as
    // "00000000".
    std::uint32_t crc = m_state->crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = kCrcTable[(crc ^ static_cast<unsigned char>(data[i])) & 0xFFU] ^ (crc >> 8);
    m_state->crc = crc;
}

std::string Digest::Hex()
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    if (m_state->context == nullptr) {
        const std::uint32_t crc = m_state->crc ^ 0xFFFFFFFFU;
        // Most significant nibble first, always 8 digits with leading zeros kept.
        for (int shift = 28; shift >= 0; shift -= 4)
            hex += kDigits[(crc >> shift) & 0xFU];
        return hex;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, digest, &length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0xFU];
    }
    return hex;
}

bool AddFilePart(Digest& digest, const std::string& path, std::int64_t bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // A file that is missing counts as read only when no bytes are wanted, as when a transfer
    // resumes at offset 0.
    if (file == nullptr)
        return bytes == 0;
    std::array<char, 65536> buffer {};
    std::int64_t left = bytes;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, buffer.size()));
        const std::size_t got = std::fread(buffer.data(), 1, want, file);
        // A file shorter than `bytes` ends the loop early, leaving `left` above zero.
        if (got == 0)
            break;
        digest.Add(buffer.data(), got);
        left -= static_cast<std::int64_t>(got);
    }
    std::fclose(file);
    // On false the digest has already taken whatever part was read.
    return left == 0;
}

} // namespace kivftp
