#!/usr/bin/env bash
# Builds the libFuzzer targets in a clang tree (build-fuzz/) and runs each for
# a while on a copy of its seed corpus (fuzz/corpus/<target>/). Prints one
# line per target and exits non-zero when any target found something: a
# crash, a failed check, a sanitizer report, a leak, a time-out of one input
# or an exhausted memory limit. The input that did it is kept in
# build-fuzz/fuzz-findings/ and its path printed; the target's whole report
# stays in build-fuzz/fuzz-run/<target>.log.
#
#     fuzz/run.sh [SECONDS_PER_TARGET [TARGET...]]
#
# SECONDS_PER_TARGET defaults to 10; TARGETs are names without the fuzz_
# prefix (default: all). The seed corpus in the repository is never written.
#
# Optional environment: TAVIRO_JOBS (parallel build jobs, default 2),
# TAVIRO_FUZZ_BUILD_DIR (the tree, default build-fuzz), CXX (the clang++ to
# use, default clang++). ccache is used when present.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-10}
shift || true
jobs=${TAVIRO_JOBS:-2}
build=${TAVIRO_FUZZ_BUILD_DIR:-$repo/build-fuzz}
compiler=${CXX:-clang++}
all_targets=(reply passive_port byte_count listing extract_field str_to_int session mlsd_line unix_line windows_line eplf_line
             name_decoding)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# One input may run this long before it counts as a hang; a target may not
# use more memory than this.
input_timeout=10
rss_limit_mb=2048
max_len=4096

say() { echo "fuzz: $*"; }

case $seconds in
'' | *[!0-9]*)
    say "usage: fuzz/run.sh [SECONDS_PER_TARGET [TARGET...]]"
    exit 2
    ;;
esac
for t in "${targets[@]}"; do
    if [ ! -d "$repo/fuzz/corpus/$t" ]; then
        say "no such target: $t (targets: ${all_targets[*]})"
        exit 2
    fi
done

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Paths below the checkout count as relative, so other checkouts share the cache.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$repo} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)

say "configuring and building $build"
mkdir -p "$build"
if ! cmake -S "$repo" -B "$build" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$compiler" -DTAVIRO_FUZZ=ON -DTAVIRO_WERROR=ON \
    -DTAVIRO_BUILD_APP=OFF -DTAVIRO_BUILD_TESTS=OFF >"$build/fuzz-configure.log" 2>&1; then
    cat "$build/fuzz-configure.log"
    say "configure FAILED"
    exit 1
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
if ! cmake --build "$build" --parallel "$jobs" --target "${build_targets[@]}"; then
    say "build FAILED"
    exit 1
fi

# Undefined behaviour already aborts (the targets are built so); a report
# shows its stack. Leaks are findings.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
    for s in llvm-symbolizer-14 llvm-symbolizer; do
        if command -v "$s" >/dev/null 2>&1; then
            export ASAN_SYMBOLIZER_PATH=$(command -v "$s")
            break
        fi
    done
fi

run_dir=$build/fuzz-run
findings=$build/fuzz-findings
mkdir -p "$run_dir" "$findings"
failed=0
for t in "${targets[@]}"; do
    corpus=$run_dir/$t
    log=$run_dir/$t.log
    rm -rf "$corpus"
    mkdir -p "$corpus"
    cp "$repo/fuzz/corpus/$t/"* "$corpus/"
    dict=()
    [ -f "$repo/fuzz/dict/$t.dict" ] && dict=(-dict="$repo/fuzz/dict/$t.dict")
    status=0
    # libFuzzer stops by itself; the outer bound only catches a target that
    # cannot be stopped at all.
    timeout --kill-after=10 $((seconds + 60)) "$build/fuzz/fuzz_$t" "${dict[@]}" \
        -max_total_time="$seconds" -timeout="$input_timeout" -rss_limit_mb="$rss_limit_mb" \
        -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$findings/$t-" \
        "$corpus" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -n 1 | grep -Eo '[0-9]+')
    units=$(find "$corpus" -type f | wc -l)
    if [ "$status" -eq 0 ]; then
        say "$t: ok, ${runs:-?} runs, ${rate:-?} exec/s, coverage ${cov:-?}, corpus $units"
        continue
    fi
    failed=$((failed + 1))
    if grep -q 'cannot enter a network namespace' "$log"; then
        say "$t: NOT RUN - $(grep -m1 'cannot enter a network namespace' "$log")"
        continue
    fi
    kind=$(grep -Eo '^==[0-9]+==ERROR: [A-Za-z]+: [a-z-]+|ERROR: libFuzzer: [a-z-]+|fuzz check failed: .*|runtime error: .*' "$log" | head -n 1)
    say "$t: FINDING (exit $status) ${kind:+- $kind}"
    artifacts=$(sed -n 's/.*Test unit written to //p' "$log")
    if [ -n "$artifacts" ]; then
        for a in $artifacts; do say "  input kept: $a"; done
    else
        say "  no input was written; see $log"
    fi
    say "  report: $log"
done

if [ "$failed" -ne 0 ]; then
    say "$failed of ${#targets[@]} targets found something"
    exit 1
fi
say "all ${#targets[@]} targets ran ${seconds} s each without a finding"
