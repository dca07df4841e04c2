#!/usr/bin/env bash
# Side-by-side transfer benchmark on loopback: Taviro's FTP component
# (tools/bench/ftpbench) against curl, in one run, on the same servers and
# files. Prints wall time, CPU time and peak memory of each transfer:
#   - a large download and upload through vsftpd (throughput);
#   - over explicit TLS through vsftpd, beside curl and lftp: 1 GiB down and
#     256 MiB up (TAVIRO_BENCH_TLS_GET_MIB, TAVIRO_BENCH_TLS_PUT_MIB);
#   - a download from a throttled server (what the waits cost in CPU).
#
#   tools/bench.sh [SIZE_MIB]     default 512
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mib=${1:-512}
python=/usr/bin/python3

bash "$top/tools/setup.sh"
cmake -S "$top" -B "$top/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVIRO_BUILD_APP=OFF -DTAVIRO_BUILD_TESTS=OFF >/dev/null
ninja -C "$top/build-bench" ftpbench >/dev/null
bench="$top/build-bench/tools/bench/ftpbench"

state=$(mktemp -d /tmp/taviro-bench.XXXXXX)
chmod 755 "$state" # the FTP servers run as an unprivileged user
slow_pid=
cleanup() {
    [ -n "$slow_pid" ] && kill "$slow_pid" 2>/dev/null || true
    bash "$top/tools/ftp-servers.sh" stop "$state/servers" >/dev/null 2>&1 || true
    rm -rf "$state"
}
trap cleanup EXIT INT TERM

mkdir -p "$state/servers"
eval "$(bash "$top/tools/ftp-servers.sh" start "$state/servers")"

root=$TAVIRO_VSFTPD_ROOT
port=$TAVIRO_VSFTPD_PORT
user=$TAVIRO_VSFTPD_USER
pass=$TAVIRO_VSFTPD_PASSWORD
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$root/big.bin"
chmod a+r "$root/big.bin"
cp "$root/big.bin" "$state/upload.bin"
measure() { "$python" "$top/tools/bench/measure.py" "$@"; }

echo "== ${size_mib} MiB through vsftpd on 127.0.0.1:$port =="
for mode in passive active; do
    measure "taviro  download ($mode)" "$bench" 127.0.0.1 "$port" "$user" "$pass" get big.bin /dev/null "$mode"
    if [ "$mode" = passive ]; then
        measure "curl    download (passive)" curl -sS -o /dev/null "ftp://$user:$pass@127.0.0.1:$port/big.bin"
    else
        measure "curl    download (active)" curl -sS -P 127.0.0.1 -o /dev/null "ftp://$user:$pass@127.0.0.1:$port/big.bin"
    fi
done
measure "taviro  upload   (passive)" "$bench" 127.0.0.1 "$port" "$user" "$pass" put up-taviro.bin "$state/upload.bin" passive
measure "curl    upload   (passive)" curl -sS -T "$state/upload.bin" "ftp://$user:$pass@127.0.0.1:$port/up-curl.bin"
cmp -s "$root/up-taviro.bin" "$state/upload.bin" && echo "uploaded file identical: yes" || echo "uploaded file identical: NO"

tls_get_mib=${TAVIRO_BENCH_TLS_GET_MIB:-1024}
tls_put_mib=${TAVIRO_BENCH_TLS_PUT_MIB:-256}
tls_port=$TAVIRO_VSFTPD_TLS_PORT
head -c "$((tls_get_mib * 1024 * 1024))" /dev/urandom > "$root/tls-big.bin"
chmod a+r "$root/tls-big.bin"
head -c "$((tls_put_mib * 1024 * 1024))" /dev/urandom > "$state/tls-upload.bin"
echo "== TLS (explicit, session reuse required): ${tls_get_mib} MiB down, ${tls_put_mib} MiB up, vsftpd on 127.0.0.1:$tls_port =="
measure "taviro  TLS download (passive)" env TAVIRO_BENCH_TLS_TRUST="$TAVIRO_TLS_CERT" \
    "$bench" 127.0.0.1 "$tls_port" "$user" "$pass" get tls-big.bin /dev/null passive
measure "curl    TLS download (passive)" curl -sS --ssl-reqd --cacert "$TAVIRO_TLS_CERT" -o /dev/null \
    "ftp://$user:$pass@127.0.0.1:$tls_port/tls-big.bin"
lftp_tls="set xfer:clobber on; set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:ca-file $TAVIRO_TLS_CERT; set ftp:passive-mode true"
measure "lftp    TLS download (passive)" lftp -u "$user,$pass" -p "$tls_port" \
    -e "$lftp_tls; get tls-big.bin -o /dev/null; quit" 127.0.0.1
measure "taviro  TLS upload   (passive)" env TAVIRO_BENCH_TLS_TRUST="$TAVIRO_TLS_CERT" \
    "$bench" 127.0.0.1 "$tls_port" "$user" "$pass" put tls-up-taviro.bin "$state/tls-upload.bin" passive
measure "curl    TLS upload   (passive)" curl -sS --ssl-reqd --cacert "$TAVIRO_TLS_CERT" -T "$state/tls-upload.bin" \
    "ftp://$user:$pass@127.0.0.1:$tls_port/tls-up-curl.bin"
measure "lftp    TLS upload   (passive)" lftp -u "$user,$pass" -p "$tls_port" \
    -e "$lftp_tls; put $state/tls-upload.bin -o tls-up-lftp.bin; quit" 127.0.0.1
cmp -s "$root/tls-up-taviro.bin" "$state/tls-upload.bin" && echo "TLS uploaded file identical: yes" \
    || echo "TLS uploaded file identical: NO"
rm -f "$root/tls-big.bin" "$root"/tls-up-*.bin "$state/tls-upload.bin"

echo "== 4 MiB from a server throttled to 1 MiB/s (CPU while waiting) =="
mkdir -p "$state/slow"
head -c $((4 * 1024 * 1024)) /dev/urandom > "$state/slow/slow.bin"
"$python" "$top/tools/bench/slowftpd.py" "$state/slow" bench bench-secret "$state/slow.port" 1048576 \
    </dev/null >/dev/null 2>&1 &
slow_pid=$!
for _ in $(seq 1 100); do [ -s "$state/slow.port" ] && break; sleep 0.1; done
slow_port=$(cat "$state/slow.port")
measure "taviro  slow download" "$bench" 127.0.0.1 "$slow_port" bench bench-secret get slow.bin /dev/null passive
measure "curl    slow download" curl -sS -o /dev/null "ftp://bench:bench-secret@127.0.0.1:$slow_port/slow.bin"
