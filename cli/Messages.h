#pragma once

// What a failure says to a person: the kind of the component's failure told
// in a sentence that names the host, the port, the time-out or the remote
// file.
//
//     cannot resolve host example.org
//     connection refused by 127.0.0.1 port 1
//     no reply within 30 s
//     missing.txt: 550 Failed to open file.

#include "ftp/KivFtp.h"

#include <cstdint>
#include <exception>
#include <string>

namespace taviroftp {

// What the client was doing when an exception ended it.
enum class Stage : std::uint8_t {
    Connect,  // connecting and logging in
    Command,  // a command with one reply (CWD, MKD, SIZE, a quoted command)
    Transfer, // a listing, download or upload
};

// "226 Done\r\n" -> "226 Done": a reply or status text without its line end.
std::string WithoutLineEnd(std::string text);

// "::1" -> "[::1]", "example.org" -> "example.org".
std::string HostText(const std::string& host);

struct FailureContext {
    Stage stage = Stage::Connect;
    std::string host; // the host connected to: the proxy when there is one
    std::uint16_t port = 21;
    std::int32_t timeOutSeconds = 30; // 0: none
    bool resolved = false;            // the host's name was resolved
    std::string remoteName;           // the file or directory acted on; "" for none
};

// The message for `failure`, without "taviro-ftp: " and without line end.
std::string DescribeFailure(const std::exception& failure, const FailureContext& context);

// The line -v shows after a transfer: "checked: SHA-256", "checked: size
// only", "checked: nothing".
std::string CheckText(const kivftp::TTransferCheck& check);

} // namespace taviroftp
