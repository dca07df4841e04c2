// taviro-ftp: FTP from the shell, on the TKivFTP component.

#include "cli/Client.h"
#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

// Uses HOME when it is set and non-empty, otherwise the password entry of the real user id. It
// returns empty when neither gives a directory, and main then sets no NetrcPath.
std::string HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    using namespace taviroftp;
    // Leaves out argv[0], the program name.
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    const std::string error = ParseCommandLine(args, options);
    if (!error.empty()) {
        std::fprintf(stderr, "taviro-ftp: %s\nTry 'taviro-ftp --help'.\n", error.c_str());
        return ExitCode(Failure::Usage);
    }
    if (options.Help) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    if (options.Version) {
        std::printf("taviro-ftp %s\n", TAVIRO_VERSION);
        return 0;
    }
    Console console;
    // Progress is drawn only when standard error is a terminal, not when it goes to a file or
    // pipe.
    console.ShowProgress = ::isatty(STDERR_FILENO) == 1;
    const std::string home = HomeDirectory();
    if (!home.empty())
        console.NetrcPath = home + "/.netrc";
    Client client(options, console);
    // The exit status is whatever Client::Run returns.
    return client.Run();
}
