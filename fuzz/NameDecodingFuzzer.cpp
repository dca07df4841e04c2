// A server's name bytes to text and back: the UTF-8 check, the text shown
// with replacement characters, and the conversions through iconv for the
// charsets a session uses most. The first byte of the input picks the
// charset, the rest is the name.

#include "fuzz/FuzzCheck.h"

#include "ftp/NameEncoding.h"

#include <string>

namespace {

using fuzzcheck::Require;

const char* const kCharsets[] = { "GB18030", "UTF-8", "BIG5", "ISO-8859-1", "EUC-KR" };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string charset = kCharsets[data[0] % (sizeof kCharsets / sizeof kCharsets[0])];
    const std::string bytes = fuzzcheck::AsText(data + 1, size - 1);

    const bool utf8 = kivftp::IsUtf8(bytes);
    const std::string shown = kivftp::WithReplacements(bytes);
    Require(kivftp::IsUtf8(shown), "the text shown is UTF-8");
    Require(!utf8 || shown == bytes, "UTF-8 is shown unchanged");
    Require(utf8 || shown != bytes, "bytes that are not UTF-8 show a replacement");
    Require(kivftp::IsAscii(bytes) == (kivftp::IsAscii(shown) && shown == bytes), "ASCII is shown unchanged");

    if (const std::optional<std::string> text = kivftp::DecodeName(bytes, charset)) {
        Require(kivftp::IsUtf8(*text), "a decoded name is UTF-8");
        // What a decoded name encodes to decodes to the same text again.
        const std::optional<std::string> again = kivftp::EncodeName(*text, charset);
        Require(again.has_value(), "a decoded name has a form in its charset");
        Require(kivftp::DecodeName(*again, charset) == text, "encoding a decoded name keeps its text");
    }
    if (utf8 && charset != "UTF-8") {
        if (const std::optional<std::string> encoded = kivftp::EncodeName(bytes, charset))
            Require(kivftp::DecodeName(*encoded, charset) == bytes, "an encoded name decodes to its text");
    }
    return 0;
}
