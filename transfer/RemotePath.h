#pragma once

// A remote directory path made where it is missing, as "mkdir -p" makes a
// local one: the command-line client's mkdir -p and put --create-dirs, and
// every job that writes a tree on the server.

#include "ftp/KivFtp.h"

#include <string>
#include <vector>

namespace transfer {

// Makes each directory of `segments` in turn, from the current remote
// directory on ({"a", "b"} makes a, then a/b), and enters each, so that the
// session ends in the last one. A level that MKD refuses but CWD enters
// existed already, which is fine; one that neither makes nor enters fails
// with MKD's refusal. A lost connection raises as the component does.
void MakeRemotePath(kivftp::TKivFTP& ftp, const std::vector<std::string>& segments);

} // namespace transfer
