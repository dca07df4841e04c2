// The port of a PASV reply. A reply that names no port raises EConvertError
// by design; any other exception is a finding, and so is a port outside the
// TCP ports. The input is the reply line.

#include "fuzz/FuzzCheck.h"

#include "ftp/KivFtp.h"
#include "platform/SysUtils.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string reply = fuzzcheck::AsText(data, size);
    try {
        const std::int32_t port = kivftp::ParsePassivePort(reply);
        fuzzcheck::Require(port >= 1 && port <= 65535, "ParsePassivePort gives a TCP port");
    } catch (const platform::EConvertError&) {
        // No port in the reply: the caller reports the conversion error.
    }
    return 0;
}
