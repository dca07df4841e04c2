#!/usr/bin/env bash
# Builds Taviro and runs every test, twice: a normal RelWithDebInfo build in
# build/ and an AddressSanitizer + UndefinedBehaviorSanitizer build in
# build-asan/, both with warnings as errors (TAVIRO_WERROR). Installs missing
# Debian packages first (tools/setup.sh). Each tree's ctest starts and stops
# the loopback FTP servers itself (its fixture tests ftp_servers_start and
# ftp_servers_stop, in <tree>/tests/ftp-servers); should the run be cut
# short, this script stops them by PID on its way out. Checks the installed
# components (tools/test-install.sh), makes the Debian packages from the
# normal tree and checks them (tools/package.sh, tools/test-package.sh),
# checks the layout of the sources (tools/check-format.sh) and runs the fuzz
# targets briefly (fuzz/run.sh).
#
# The last line of output is "N passed, N failed" over both trees, the
# installed components, the packages, the layout check and the fuzz check;
# a tree that fails to configure or build, or whose ctest fails without
# counting a failed test, adds one failure. Exits non-zero when anything failed.
#
# Optional environment: TAVIRO_JOBS (parallel build jobs, default 2),
# TAVIRO_BUILD_DIR and TAVIRO_ASAN_BUILD_DIR (the two build trees).
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${TAVIRO_JOBS:-2}
normal_dir=${TAVIRO_BUILD_DIR:-$repo/build}
asan_dir=${TAVIRO_ASAN_BUILD_DIR:-$repo/build-asan}

# Any sanitizer report ends the test program with a failure.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen

passed=0
failed=0
ctest_pid=

log_name=test.sh
# shellcheck source=tools/lib.sh
source "$repo/tools/lib.sh"

stop_ctest() {
    if [ -n "$ctest_pid" ]; then
        kill -TERM "$ctest_pid" 2>/dev/null || true
        wait "$ctest_pid" 2>/dev/null || true
        ctest_pid=
    fi
}

# The servers a tree's ctest started and, interrupted, may not have stopped.
stop_servers() {
    local dir
    for dir in "$normal_dir" "$asan_dir"; do
        if [ -d "$dir/tests/ftp-servers" ]; then
            "$repo/tools/ftp-servers.sh" stop "$dir/tests/ftp-servers" || true
        fi
    done
}
trap 'stop_ctest; stop_servers' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Configures, builds and tests one tree; adds to the counts.
run_tree() {
    local name=$1 dir=$2
    shift 2
    local generator=()
    [ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)

    say "[$name] configuring $dir"
    if ! cmake -S "$repo" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTAVIRO_BUILD_APP=ON "$@"; then
        say "[$name] configure FAILED"
        failed=$((failed + 1))
        return
    fi
    say "[$name] building"
    if ! cmake --build "$dir" --parallel "$jobs"; then
        say "[$name] build FAILED"
        failed=$((failed + 1))
        return
    fi

    say "[$name] running the tests (ctest starts the FTP servers)"
    local log="$dir/test-run.log" status=0
    rm -f "$log"
    # In the background, so that INT and TERM are handled at once.
    (cd "$dir" && exec ctest --output-on-failure --no-tests=error --output-log "$log") &
    ctest_pid=$!
    wait "$ctest_pid" || status=$?
    ctest_pid=

    local summary tree_failed=0 tree_total=0
    summary=$(grep -Eo '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -n "$summary" ]; then
        tree_failed=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+)$/\1/')
        tree_total=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+)$/\2/')
    fi
    local tree_passed=$((tree_total - tree_failed))
    if [ "$status" -ne 0 ] && [ "$tree_failed" -eq 0 ]; then
        say "[$name] ctest exited with status $status without counting a failed test"
        tree_failed=1
    fi
    passed=$((passed + tree_passed))
    failed=$((failed + tree_failed))
    say "[$name] $tree_passed passed, $tree_failed failed"
}

say "installing missing packages"
if ! bash "$repo/tools/setup.sh"; then
    say "tools/setup.sh FAILED"
    failed=$((failed + 1))
fi

# Prefix /usr, as the packages made from this tree install there.
run_tree normal "$normal_dir" -DTAVIRO_SANITIZE=OFF -DTAVIRO_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr
run_tree sanitizers "$asan_dir" -DTAVIRO_SANITIZE=ON -DTAVIRO_WERROR=ON

# The installed package, used from another program against fresh servers.
say "[install] checking cmake --install and examples/ftpget"
if "$repo/tools/ftp-servers.sh" run bash "$repo/tools/test-install.sh" "$normal_dir"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
fi

# The Debian packages, made from the normal tree just built (no third build)
# and checked as Debian would; then unpacked into a scratch root and used:
# the window, the -dev package, the command-line client against fresh servers.
say "[package] making the Debian packages from $normal_dir and checking them"
package_dir=$normal_dir/deb
rm -rf "$package_dir"
if TAVIRO_PACKAGE_FROM="$normal_dir" bash "$repo/tools/package.sh" "$package_dir" \
    && "$repo/tools/ftp-servers.sh" run bash "$repo/tools/test-package.sh" "$package_dir"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
fi

# The layout of the sources, as .clang-format says; any difference is printed.
say "[format] checking the layout of the C++ sources"
if bash "$repo/tools/check-format.sh"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
fi

# Each libFuzzer target for a few seconds, with AddressSanitizer and
# UndefinedBehaviorSanitizer; a finding fails the check.
say "[fuzz] running each fuzz target for 10 s"
if bash "$repo/fuzz/run.sh" 10; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
