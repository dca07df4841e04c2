// The real taviro-ftp binary against the servers on the IPv6 loopback, with
// the address in brackets in the URL as URLs write it: upload, listing and
// download in passive and active mode.

#include "Program.h"

#include "support/Files.h"
#include "support/RealServers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using clitest::ProgramOutcome;
using clitest::RunSettings;
using clitest::RunSucceeding;
using testsupport::RealServer;
using testsupport::TempDir;

// Each server from RealServers6 is tried in passive and then active mode, and each pass has its
// own temporary directory and unique remote name, so a pass never sees files from the one before
// it.
TEST(CliRealServer, BracketedIpv6AddressInTheUrl)
{
    for (const RealServer& server : testsupport::RealServers6()) {
        for (const bool active : { false, true }) {
            SCOPED_TRACE(server.Name + (active ? " active" : " passive"));
            TempDir local;
            const RunSettings settings { local.Path(""), local.Path(""), false, 30000 };
            const std::string name = testsupport::UniqueName("cli6") + ".bin";
            // The loopback address stands in square brackets so that the colon before the port is
            // told apart from the address's own colons; the URL ends in "/", so the bare URL names
            // the root for nls and the URL plus a name is a file in that root.
            const std::string url = "ftp://" + server.User + ":" + server.Password
                                  + "@[::1]:" + std::to_string(server.Port) + "/";
            // The seed follows the mode (7 active, 8 passive), so the two passes upload different
            // bytes.
            const std::string bytes = testsupport::BinaryBytes(200000, active ? 7 : 8);
            testsupport::WriteFile(local / "data.bin", bytes);
            // Every command in this pass goes through RunSucceeding in the pass's mode.
            const auto run = [&](const std::vector<std::string>& args) {
                return RunSucceeding(args, settings, active);
            };

            // The file goes up, is checked on the server's disk, must show in the listing, and
            // comes back to match byte for byte.
            run({ "put", local / "data.bin", url + name });
            EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadRootFile(server, name), bytes));
            const ProgramOutcome names = run({ "nls", url });
            // The name is looked for with a newline after it, so it must end a line of the
            // listing.
            EXPECT_NE(names.out.find(name + "\n"), std::string::npos) << names.out;
            run({ "get", url + name, "-o", local / "back.bin" });
            EXPECT_TRUE(testsupport::SameBytes(testsupport::ReadFile(local / "back.bin"), bytes));
        }
    }
}

} // namespace
