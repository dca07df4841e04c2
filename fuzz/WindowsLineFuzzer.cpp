// Windows (IIS) listing lines through their parser, and through the reader that chooses a
// line's form (fuzz/EntryChecks.h says what is checked).

#include "fuzz/EntryChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzcheck::CheckLines(
        data, size, [](std::string_view line) { return kivftp::ParseWindowsLine(line); }, kivftp::ListingSource::List,
        true);
    return 0;
}
