#!/usr/bin/env bash
# Makes the Debian packages with CPack and copies them into DIR (default: the
# current directory):
#   taviro_<version>_<arch>.deb         the window, its menu entry and icons,
#                                       and the command-line client when built
#   libtaviro-dev_<version>_<arch>.deb  the component libraries, headers and
#                                       CMake package
#
#   tools/package.sh [DIR]
#
# By default it configures and builds a Release tree of its own,
# build-package/ (TAVIRO_PACKAGE_BUILD_DIR), with Debian's hardening flags
# (dpkg-buildflags) and without the tests. With TAVIRO_PACKAGE_FROM set to an
# already configured tree, it packages that tree instead, after setting its
# install prefix to /usr and building what is out of date: the test command
# packages the tree it has just built and tested, at no extra build.
# Installs missing Debian packages first (tools/setup.sh).
#
# Optional environment: TAVIRO_JOBS (parallel build jobs, default 2).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${TAVIRO_JOBS:-2}
out=${1:-.}

log_name=package.sh
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"

bash "$repo/tools/setup.sh"
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ -n "${TAVIRO_PACKAGE_FROM:-}" ]; then
    tree=$TAVIRO_PACKAGE_FROM
    if [ ! -f "$tree/CMakeCache.txt" ]; then
        say "$tree is not a configured build tree"
        exit 2
    fi
    if ! grep -q '^TAVIRO_BUILD_APP:BOOL=ON$' "$tree/CMakeCache.txt"; then
        say "$tree is configured without the window (TAVIRO_BUILD_APP=OFF)"
        exit 2
    fi
    say "packaging the tree $tree"
    cmake -S "$repo" -B "$tree" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
else
    tree=${TAVIRO_PACKAGE_BUILD_DIR:-$repo/build-package}
    generator=()
    [ -f "$tree/CMakeCache.txt" ] || generator=(-G Ninja)
    # Debian's flags for a package: hardening (stack protector, fortified
    # functions, read-only relocations, immediate binding) and the rest.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
    ldflags=$(dpkg-buildflags --get LDFLAGS)
    say "configuring a Release tree in $tree"
    cmake -S "$repo" -B "$tree" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DTAVIRO_BUILD_APP=ON -DTAVIRO_BUILD_TESTS=OFF -DTAVIRO_SANITIZE=OFF -DTAVIRO_FUZZ=OFF \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
fi

say "building"
cmake --build "$tree" --parallel "$jobs"

# CPack writes into <tree>/packages (packaging/CMakeLists.txt); only this
# run's files are copied out.
rm -f "$tree"/packages/*.deb
(cd "$tree" && cpack --config CPackConfig.cmake >/dev/null)
shopt -s nullglob
debs=("$tree"/packages/*.deb)
if [ ${#debs[@]} -ne 2 ]; then
    say "CPack made ${#debs[@]} packages, not 2"
    exit 1
fi
for deb in "${debs[@]}"; do
    cp "$deb" "$out/"
    say "$out/$(basename "$deb"): $(stat -c %s "$deb") bytes, installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
done
