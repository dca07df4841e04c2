#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Taviro
# needs, skipping what is already present. Safe to run again.
set -euo pipefail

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

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
