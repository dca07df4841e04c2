// Integer conversion and file-name extraction. StrToInt raises EConvertError
// by design for a text that is no integer; TryStrToInt must agree with it.
// The input is the text.

#include "fuzz/FuzzCheck.h"

#include "platform/SysUtils.h"

#include <string>

namespace {

using fuzzcheck::Require;

void CheckConversion(const std::string& text)
{
    std::int32_t tried = 0;
    const bool ok = platform::TryStrToInt(text, tried);
    try {
        const std::int32_t converted = platform::StrToInt(text);
        Require(ok, "StrToInt converts only what TryStrToInt converts");
        Require(converted == tried, "StrToInt and TryStrToInt give the same value");
    } catch (const platform::EConvertError&) {
        Require(!ok, "StrToInt refuses only what TryStrToInt refuses");
    }
    if (ok) {
        // The decimal form of any value converts back to it.
        std::int32_t again = 0;
        Require(platform::TryStrToInt(std::to_string(tried), again) && again == tried,
                "a converted value's decimal form converts back to it");
    }
}

void CheckFileName(const std::string& path)
{
    const std::string name = platform::ExtractFileName(path);
    Require(name.find_first_of("/\\:") == std::string::npos, "a file name holds no '/', '\\\\' or ':'");
    Require(path.ends_with(name), "the file name ends the path");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = fuzzcheck::AsText(data, size);
    CheckConversion(text);
    CheckFileName(text);
    return 0;
}
