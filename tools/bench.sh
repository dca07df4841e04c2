#!/usr/bin/env bash
# Side-by-side benchmark on loopback: Taviro's command-line client
# (taviro-ftp, on the FTP component) against curl, lftp and Python's ftplib,
# program against program, in one run, on the same servers and files. Every
# row is run BENCH_RUNS times per client (default 5), the clients taking
# turns, each run a fresh process; the table gives the medians of wall and
# CPU time, the peak memory, and the ratios to curl and to the best peer.
#
#   tools/bench.sh [SIZE_MIB]     default 1024
#
# The rows are the files in tools/bench/rows/, run in the order of
# BENCH_ROWS (default: downloads window upload resume tls listings sessions
# throttled mirror segments tmpfs hashing); docs/benchmark.md describes each and the method.
#
# Environment: BENCH_RUNS (runs per row and client), BENCH_NOISY_RUNS (runs
# per client in the upload and resume rows, default 2 * BENCH_RUNS + 1),
# TAVIRO_BENCH_TLS_GET_MIB and TAVIRO_BENCH_TLS_PUT_MIB (default 1024 and
# 256), BENCH_ROWS (the rows to run), BENCH_OUT (the directory of this run's
# results, default build-bench/results/<UTC time>: results.tsv, the raw
# runs; results.tsv.warm-up, the untimed warm-up rounds; table.md, the
# table), BENCH_RESULTS (the raw results in this file instead),
# TAVIRO_BENCH_CLIENT (the command-line client that does Taviro's side,
# default the Release build of taviro-ftp; `taviro_for` in
# tools/bench/common.sh is the one place that builds its commands).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
log_name=bench
# shellcheck source=tools/lib.sh
source "$top/tools/lib.sh"
# shellcheck source=tools/bench/common.sh
source "$top/tools/bench/common.sh"
size_mib=${1:-1024}
runs=${BENCH_RUNS:-5}
# The upload and resume rows' runs fall into a fast kind and a slow one for
# every client, in proportions that change from run to run: the slow ones
# spend most of their time in the kernel copying into fresh tmpfs pages,
# which this virtual machine's host must back again (it takes freed memory
# back). Five runs leave their medians to chance, so those rows take more.
noisy_runs=${BENCH_NOISY_RUNS:-$((2 * runs + 1))}
tls_get_mib=${TAVIRO_BENCH_TLS_GET_MIB:-1024}
tls_put_mib=${TAVIRO_BENCH_TLS_PUT_MIB:-256}
rows=${BENCH_ROWS:-downloads window upload resume tls listings sessions throttled mirror segments tmpfs hashing}
listing_entries=20000
sessions=50

for row in $rows; do
    [ -f "$top/tools/bench/rows/$row.sh" ] || { log "no row '$row' in tools/bench/rows/"; exit 2; }
    # shellcheck disable=SC1090
    source "$top/tools/bench/rows/$row.sh"
done

bash "$top/tools/setup.sh"
# The peers: installed here, not by setup.sh, since only the benchmark needs them.
install_missing curl lftp wget

build=$top/build-bench
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVIRO_BUILD_APP=ON -DTAVIRO_BUILD_BENCH=ON -DTAVIRO_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" taviro-ftp ftpbench windowbench peakrun loopback >/dev/null
TAVIRO_BENCH_CLIENT=${TAVIRO_BENCH_CLIENT:-$build/cli/taviro-ftp}
ftpbench=$build/tools/bench/ftpbench
windowbench=$build/tools/bench/windowbench
loopback=$build/tools/bench/loopback
export BENCH_PEAKRUN="$build/tools/bench/peakrun"
pyftp=("$python" "$top/tools/bench/pyftp.py")

out=${BENCH_OUT:-$build/results/$(date -u +%Y%m%dT%H%M%SZ)}
mkdir -p "$out"
results=${BENCH_RESULTS:-$out/results.tsv}
: > "$results"
: > "$results.warm-up"

# Files on tmpfs, so the disk does not take part.
state=$(mktemp -d /dev/shm/taviro-bench.XXXXXX)
chmod 755 "$state" # the FTP servers run as an unprivileged user
slow_pid=
segmented_pid=
hashing_pid=
nohash_pid=
cleanup() {
    [ -z "$slow_pid" ] || stop_pid "$slow_pid"
    [ -z "$segmented_pid" ] || stop_pid "$segmented_pid"
    [ -z "$hashing_pid" ] || stop_pid "$hashing_pid"
    [ -z "$nohash_pid" ] || stop_pid "$nohash_pid"
    bash "$top/tools/ftp-servers.sh" stop "$state/servers" >/dev/null 2>&1 || true
    rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$state/servers"
eval "$(bash "$top/tools/ftp-servers.sh" start "$state/servers")"
vroot=$TAVIRO_VSFTPD_ROOT vport=$TAVIRO_VSFTPD_PORT vuser=$TAVIRO_VSFTPD_USER vpass=$TAVIRO_VSFTPD_PASSWORD
proot=$TAVIRO_PYFTPDLIB_ROOT pport=$TAVIRO_PYFTPDLIB_PORT puser=$TAVIRO_PYFTPDLIB_USER ppass=$TAVIRO_PYFTPDLIB_PASSWORD
url="ftp://$vuser:$vpass@127.0.0.1:$vport"
size=$((size_mib * 1024 * 1024))
head -c "$size" /dev/urandom > "$vroot/big.bin"
head -c $((size / 2)) "$vroot/big.bin" > "$state/half.bin"
cp "$vroot/big.bin" "$state/upload.bin"
for root in "$vroot" "$proot"; do
    mkdir -p "$root/list"
    (cd "$root/list" && seq -f "entry-%05g.txt" 1 "$listing_entries" | xargs touch)
done
chmod -R a+rX "$vroot" "$proot"

echo "== ${size_mib} MiB through vsftpd on 127.0.0.1:$vport =="
for row in $rows; do
    "row_$row"
done

echo
{
    echo "== $(date -u +%Y-%m-%d): medians of $runs runs ($noisy_runs in the upload and resume rows);" \
        "$(nproc) cores, $(uname -sr) =="
    "$python" "$top/tools/bench/measure.py" table "$results"
} | tee "$out/table.md"
say "results in $out"
