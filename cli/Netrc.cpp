#include "cli/Netrc.h"

#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>

namespace taviroftp {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// Reads the netrc's tokens one by one.
class Tokens {
public:
    explicit Tokens(const std::string& text)
        : m_text(text)
    {
    }

    // The next token; false at the end of the text.
    bool Next(std::string& token)
    {
        while (m_at < m_text.size() && IsBlank(m_text[m_at]))
            ++m_at;
        if (m_at >= m_text.size())
            return false;
        token.clear();
        if (m_text[m_at] == '"') {
            ++m_at;
            while (m_at < m_text.size() && m_text[m_at] != '"') {
                if (m_text[m_at] == '\\' && m_at + 1 < m_text.size())
                    ++m_at;
                token += m_text[m_at++];
            }
            ++m_at; // the closing quote, or past the end
            return true;
        }
        while (m_at < m_text.size() && !IsBlank(m_text[m_at]))
            token += m_text[m_at++];
        return true;
    }

    // Skips a macro definition: the rest of its line, then up to and with
    // the next empty line.
    void SkipMacro()
    {
        const std::size_t lineEnd = m_text.find('\n', m_at);
        const std::size_t end = lineEnd == std::string::npos ? std::string::npos : m_text.find("\n\n", lineEnd);
        m_at = end == std::string::npos ? m_text.size() : end + 2;
    }

private:
    const std::string& m_text;
    std::size_t m_at = 0;
};

} // namespace

std::vector<NetrcEntry> ParseNetrc(const std::string& text)
{
    std::vector<NetrcEntry> entries;
    Tokens tokens(text);
    std::string token;
    std::string value;
    while (tokens.Next(token)) {
        if (token == "machine" || token == "default") {
            NetrcEntry entry;
            entry.IsDefault = token == "default";
            if (!entry.IsDefault && !tokens.Next(entry.Machine))
                break;
            entries.push_back(entry);
        } else if (token == "macdef") {
            tokens.SkipMacro();
        } else if (token == "login" || token == "password" || token == "account") {
            if (!tokens.Next(value))
                break;
            // A value before the first machine belongs to no entry.
            if (entries.empty())
                continue;
            if (token == "login") {
                entries.back().Login = value;
            } else if (token == "password") {
                entries.back().Password = value;
                entries.back().HasPassword = true;
            }
        }
        // Any other word is skipped: newer keywords are ignored, not fatal.
    }
    return entries;
}

const NetrcEntry* FindNetrcEntry(const std::vector<NetrcEntry>& entries, const std::string& host,
                                 const std::string& user)
{
    const NetrcEntry* fallback = nullptr;
    for (const NetrcEntry& entry : entries) {
        if (!user.empty() && entry.Login != user)
            continue;
        if (entry.IsDefault) {
            if (!fallback)
                fallback = &entry;
        } else if (EqualNoCase(entry.Machine, host)) {
            return &entry;
        }
    }
    return fallback;
}

bool NetrcPermitted(mode_t mode, const std::vector<NetrcEntry>& entries)
{
    if ((mode & (S_IRWXG | S_IRWXO)) == 0)
        return true;
    for (const NetrcEntry& entry : entries)
        if (entry.HasPassword)
            return false;
    return true;
}

std::vector<NetrcEntry> LoadNetrc(const std::string& path, std::string& warning)
{
    warning.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<NetrcEntry> entries = ParseNetrc(text);
    if (!NetrcPermitted(info.st_mode, entries)) {
        warning = path + " holds a password but the group or others may access it; ignored (chmod 600 " + path + ")";
        return {};
    }
    return entries;
}

} // namespace taviroftp
