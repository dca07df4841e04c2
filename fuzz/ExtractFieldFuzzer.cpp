// The field extractor. The input's first byte is the separator, the next four
// are N (a 32-bit signed number, least significant byte first), the rest is
// the text.

#include "fuzz/FuzzCheck.h"

#include "socket/Doziz.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The text cut at every separator: k separators give k + 1 fields.
std::vector<std::string> SplitFields(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(separator, begin);
        if (end == std::string::npos) {
            fields.push_back(text.substr(begin));
            return fields;
        }
        fields.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    const char separator = static_cast<char>(data[0]);
    const std::uint32_t raw = static_cast<std::uint32_t>(data[1]) | static_cast<std::uint32_t>(data[2]) << 8
                            | static_cast<std::uint32_t>(data[3]) << 16 | static_cast<std::uint32_t>(data[4]) << 24;
    std::int32_t n = 0;
    std::memcpy(&n, &raw, sizeof n);
    const std::string text = fuzzcheck::AsText(data + 5, size - 5);

    const std::string field = doziz::ExtractField(text, separator, n);
    const std::vector<std::string> fields = SplitFields(text, separator);
    const std::string expected = n >= 1 && static_cast<std::size_t>(n) <= fields.size()
                                   ? fields[static_cast<std::size_t>(n) - 1]
                                   : "";
    fuzzcheck::Require(field == expected, "ExtractField gives the N-th field, or nothing when there is none");
    return 0;
}
