// The size announced by a 150 reply. The input is the reply text.

#include "fuzz/FuzzCheck.h"

#include "ftp/KivFtp.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string reply = fuzzcheck::AsText(data, size);
    const std::int64_t count = kivftp::ParseByteCount(reply);
    fuzzcheck::Require(count >= 0, "ParseByteCount is never negative");
    // The count is read from a run of digits in the reply, so its decimal
    // form (leading zeros aside) stands in the reply.
    if (count > 0)
        fuzzcheck::Require(reply.find(std::to_string(count)) != std::string::npos,
                           "the byte count's digits stand in the reply");
    return 0;
}
