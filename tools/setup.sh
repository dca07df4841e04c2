#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Taviro
# needs, skipping what is already present. Safe to run again.
set -euo pipefail

log_name=setup
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

packages=(
  build-essential cmake ninja-build pkg-config
  clang-format
  # the fuzz targets (fuzz/run.sh): clang with libFuzzer, and the symbolizer for their reports
  clang libclang-rt-14-dev llvm-14
  googletest libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libjpeg62-turbo-dev
  fonts-wqy-zenhei
  python3-pyftpdlib vsftpd
  # TLS: the library the sockets use, and for the test servers the openssl
  # tool (their certificate) and pyftpdlib's TLS handler
  libssl-dev openssl python3-openssl
  xvfb x11-apps imagemagick xdotool
  # the Debian packages (tools/package.sh) and their checks (tools/test-package.sh)
  dpkg-dev file lintian desktop-file-utils appstream
)

install_missing "${packages[@]}"
