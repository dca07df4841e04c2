#include "cli/Url.h"

#include "ftp/KivFtp.h"

#include <optional>
#include <string>
#include <utility>

namespace taviroftp {

namespace {

constexpr std::uint16_t kImplicitTlsPort = 990;

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != prefix[i])
            return false;
    }
    return true;
}

// Bytes no host name or address holds; a blank or a control byte would also
// reach the resolver as part of the name.
bool ValidHostText(const std::string& host)
{
    for (const char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '%' || c == '@' || c == '[' || c == ']' || c == 0x7F)
            return false;
    return true;
}

} // namespace

// "2121" -> 2121; "", "0", "65536", "21a" -> 0.
std::uint16_t ParsePortNumber(const std::string& text)
{
    if (text.size() > 5)
        return 0;
    const std::optional<std::int64_t> value = kivftp::ParseDecimal(text);
    return value && *value <= 65535 ? static_cast<std::uint16_t>(*value) : 0;
}

bool PercentDecode(const std::string& text, std::string& decoded)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size())
                return false;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (c == '\0' || c == '\r' || c == '\n')
            return false;
        out += c;
    }
    decoded = std::move(out);
    return true;
}

// "ftp://u:p%40w@host:2121/pub/a%20b.txt"
//     -> user "u", password "p@w", host "host", port 2121, directories {"pub"}, file "a b.txt"
// "ftps://h/x" -> host "h", port 990, implicit TLS
// "ftp://[::1]/x" -> host "::1"; "http://host/x", "ftp://:21/x", "ftp://host:0/" -> errors
std::string ParseFtpUrl(const std::string& text, FtpUrl& url)
{
    FtpUrl result;
    std::string scheme = "ftp://";
    if (StartsWithNoCase(text, "ftps://")) {
        scheme = "ftps://";
        result.ImplicitTls = true;
        result.Port = kImplicitTlsPort;
    } else if (!StartsWithNoCase(text, scheme)) {
        return "not an ftp:// or ftps:// URL";
    }
    const std::size_t pathAt = text.find('/', scheme.size());
    const std::string authority = text.substr(scheme.size(),
                                              pathAt == std::string::npos ? std::string::npos : pathAt - scheme.size());
    const std::string path = pathAt == std::string::npos ? std::string() : text.substr(pathAt + 1);

    std::string hostPort = authority;
    // The last "@" ends the user part: a password with an unencoded "@" still
    // reads as the user typed it.
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
        const std::size_t colon = userInfo.find(':');
        if (!PercentDecode(userInfo.substr(0, colon), result.User))
            return "bad percent escape in the user name";
        result.HasUser = true;
        if (colon != std::string::npos) {
            if (!PercentDecode(userInfo.substr(colon + 1), result.Password))
                return "bad percent escape in the password";
            result.HasPassword = true;
        }
        if (result.User.empty())
            return "empty user name";
    }

    std::string portText;
    bool hasPort = false;
    if (!hostPort.empty() && hostPort[0] == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == std::string::npos)
            return "unterminated [ in the host";
        result.Host = hostPort.substr(1, close - 1);
        const std::string rest = hostPort.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return "unexpected text after the host";
            hasPort = true;
            portText = rest.substr(1);
        }
    } else {
        const std::size_t colon = hostPort.find(':');
        result.Host = hostPort.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            portText = hostPort.substr(colon + 1);
        }
    }
    if (result.Host.empty())
        return "no host";
    if (!ValidHostText(result.Host))
        return "bad character in the host";
    if (hasPort) {
        result.Port = ParsePortNumber(portText);
        if (result.Port == 0)
            return "bad port '" + portText + "'";
    }

    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const bool last = slash == std::string::npos;
        std::string segment;
        if (!PercentDecode(path.substr(start, last ? std::string::npos : slash - start), segment))
            return "bad percent escape in the path";
        if (last) {
            result.File = segment;
            break;
        }
        if (!segment.empty())
            result.Directories.push_back(segment);
        start = slash + 1;
    }
    url = std::move(result);
    return {};
}

// The user part starts after "scheme://" (or at the start without one) and
// holds no "/" before its ":". Its end is taken at the last "@", not at the
// first "/": a password may hold an unescaped "/" or "@", and masking a
// path's "@" too is the safe mistake.
std::string MaskedUrl(const std::string& text)
{
    const std::size_t scheme = text.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t at = text.rfind('@');
    if (at == std::string::npos || at < start)
        return text;
    const std::size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon > at || text.find('/', start) < colon)
        return text;
    return text.substr(0, colon + 1) + "****" + text.substr(at);
}

std::vector<std::string> AllSegments(const FtpUrl& url)
{
    std::vector<std::string> segments = url.Directories;
    if (!url.File.empty())
        segments.push_back(url.File);
    return segments;
}

} // namespace taviroftp
