#pragma once

// Asking for a password on the controlling terminal (/dev/tty), without
// echo, whatever standard input and output are bound to.

#include <cstdint>
#include <string>

namespace taviroftp {

enum class PasswordRead : std::uint8_t {
    Read,       // `password` holds what was typed
    NoTerminal, // the process has no terminal to ask on
    Ended,      // the terminal ended (end of file) before a line came
};

// Writes `prompt` to the terminal and reads one line with echo off; the
// terminal's mode comes back however the read ends, also when SIGINT,
// SIGTERM, SIGHUP or SIGQUIT ends the program meanwhile.
PasswordRead ReadPassword(const std::string& prompt, std::string& password);

} // namespace taviroftp
