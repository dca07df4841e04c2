/*
 * Checks the platform's text helpers against tables of inputs and expected outcomes. StrToInt must
 * either return an exact 32-bit value or throw EConvertError, whose Message quotes the whole
 * input. DecimalDigitRun and ParseDecimal must report the leading run of digits and the value of a
 * text made only of digits. ExtractFileName must keep what follows the last separator. Each row is
 * checked on its own, and gtest names or traces the row so that a failure points at the input that
 * caused it.
 */
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using platform::EConvertError;
using platform::StrToInt;

// One row of the StrToInt table. `name` becomes the generated test name, so it must be unique and
// use only characters gtest accepts in a parameter name.
struct IntCase {
    const char* name;
    std::string text;
    std::optional<std::int32_t> value; // none: the text is refused
};

class StrToIntTest : public testing::TestWithParam<IntCase> { };

TEST_P(StrToIntTest, ConvertsOrRefusesWithTheExactText)
{
    // A row that has a value must convert to exactly that value. The early return leaves the
    // exception checks to the refused rows alone.
    const IntCase& c = GetParam();
    if (c.value) {
        EXPECT_EQ(StrToInt(c.text), *c.value);
        return;
    }
    // On a refused row, reaching FAIL means StrToInt returned instead of throwing. An exception of
    // any type other than EConvertError escapes this catch, and gtest reports it as an error.
    try {
        StrToInt(c.text);
        FAIL() << "no exception for \"" << c.text << "\"";
    } catch (const EConvertError& e) {
        // The input sits verbatim between single quotes, blanks and empty text included; for
        // example "12 " must give "'12 '" followed by the fixed text.
        EXPECT_EQ(e.Message, "'" + c.text + "' 不是一个有效的整形值");
        // what() must return the same characters as Message.
        EXPECT_STREQ(e.what(), e.Message.c_str());
    }
}

// The rows cover the hex prefixes $, x, 0x and 0X, blanks only before the sign, and the exact
// 32-bit bounds. For example, "$1F" is 1*16+15 = 31, "2147483648" is one above INT32_MAX and must
// be refused rather than wrapped, and "$100000000" is 2^32, which needs 33 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, StrToIntTest,
    testing::Values(IntCase { "Decimal", "21", 21 }, IntCase { "Zero", "0", 0 }, IntCase { "LeadingZeros", "007", 7 },
                    IntCase { "Plus", "+5", 5 }, IntCase { "Minus", "-42", -42 },
                    IntCase { "LeadingBlanks", "   8080", 8080 }, IntCase { "BlanksBeforeSign", "  -3", -3 },
                    IntCase { "DollarHex", "$1F", 31 }, IntCase { "XHex", "x1f", 31 },
                    IntCase { "ZeroXUpperHex", "0X10", 16 }, IntCase { "ZeroXLowerHex", "0xff", 255 },
                    IntCase { "Max", "2147483647", 2147483647 }, IntCase { "Min", "-2147483648", INT32_MIN },
                    IntCase { "Empty", "", std::nullopt }, IntCase { "OnlyBlanks", "   ", std::nullopt },
                    IntCase { "Letters", "abc", std::nullopt }, IntCase { "TrailingJunk", "12a", std::nullopt },
                    IntCase { "TrailingBlank", "12 ", std::nullopt }, IntCase { "InnerBlank", "1 2", std::nullopt },
                    IntCase { "SignOnly", "-", std::nullopt }, IntCase { "TwoSigns", "--1", std::nullopt },
                    IntCase { "BlankAfterSign", "- 1", std::nullopt }, IntCase { "DollarOnly", "$", std::nullopt },
                    IntCase { "ZeroXOnly", "0x", std::nullopt }, IntCase { "HexDigitInDecimal", "1F", std::nullopt },
                    IntCase { "BadHexDigit", "$1G", std::nullopt }, IntCase { "DecimalPoint", "1.5", std::nullopt },
                    IntCase { "AboveMax", "2147483648", std::nullopt },
                    IntCase { "BelowMin", "-2147483649", std::nullopt },
                    IntCase { "FarOutOfRange", "99999999999999999999", std::nullopt },
                    IntCase { "HexBeyond32Bits", "$100000000", std::nullopt }),
    [](const testing::TestParamInfo<IntCase>& row) { return std::string(row.param.name); });

// Catching the base platform::Exception shows that the conversion error can be caught through it
// and carries the same quoted text.
TEST(StrToIntTest, ErrorTextQuotesTheWholeText)
{
    try {
        StrToInt("abc");
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message, "'abc' 不是一个有效的整形值");
    }
}

// The digit run a text begins with and the value of a text of digits alone;
// a value one above the 64-bit range is refused, not wrapped.
TEST(ParseDecimalTest, DigitsOnlyWithinSixtyFourBits)
{
    // `run` is the expected length of the leading digit run. `value` is empty when the text is not
    // all digits or does not fit an int64.
    struct Case {
        std::string text;
        std::size_t run;
        std::optional<std::int64_t> value;
    };
    // "9223372036854775807" is INT64_MAX and parses, and a leading zero does not count against the
    // limit. "9223372036854775808" still has a run of 19 but no value. The row with the embedded
    // NUL is built with an explicit length of 3, so the byte after '1' stays in the text and ends
    // the run.
    const Case cases[] = {
        { "", 0, std::nullopt },
        { "0", 1, 0 },
        { "1234", 4, 1234 },
        { "007", 3, 7 },
        { "00000000000000000000000000042", 29, 42 },
        { "9223372036854775807", 19, INT64_MAX },
        { "09223372036854775807", 20, INT64_MAX },
        { "9223372036854775808", 19, std::nullopt },
        { "10000000000000000000", 20, std::nullopt },
        { "99999999999999999999999", 23, std::nullopt },
        { "12a", 2, std::nullopt },
        { "12 ", 2, std::nullopt },
        { " 12", 0, std::nullopt },
        { "+1", 0, std::nullopt },
        { "-1", 0, std::nullopt },
        { "1.5", 1, std::nullopt },
        { "\xef\xbc\x91\xef\xbc\x92", 0, std::nullopt }, // full-width digits are no digits here
        { std::string("1\0"
                      "2",
                      3),
          1, std::nullopt },
        { "/:", 0, std::nullopt }, // the bytes either side of the digits
    };
    // Both functions are checked on every row, so a row can have a run and yet no value, as "12a"
    // has a run of 2.
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(platform::DecimalDigitRun(c.text), c.run);
        EXPECT_EQ(platform::ParseDecimal(c.text), c.value);
    }
}

TEST(ExtractFileNameTest, TakesWhatFollowsTheLastSeparator)
{
    struct Case {
        const char* path;
        const char* name;
    };
    // Slash, backslash and the drive colon all act as separators, whichever comes last, so
    // "C:file.txt" gives "file.txt". A trailing separator, as in "dir/", leaves an empty name.
    const Case cases[] = {
        { "readme.txt", "readme.txt" },
        { "/home/user/file.bin", "file.bin" },
        { "C:\\dir\\sub\\file.txt", "file.txt" },
        { "C:file.txt", "file.txt" },
        { "mixed/dir\\name", "name" },
        { "dir/", "" },
        { "", "" },
    };
    // SCOPED_TRACE prints the path of the row with any failed expectation.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::ExtractFileName(c.path), c.name);
    }
}

}
