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
# Rows: download of SIZE_MIB MiB (passive and active), upload, resumed
# download of its second half (vsftpd); LIST and NLST of 20,000 entries
# (vsftpd, and NLST from pyftpdlib); 50 sessions of connect, login and QUIT
# in one process (pyftpdlib; the component itself, tools/bench/ftpbench, as
# the client makes one session a process); 4 MiB from a server throttled to 1 MiB/s (what
# the waits cost in CPU); a download through the window's own button beside
# the component alone, with tabs switched every 10 ms; over explicit TLS through vsftpd, beside curl and
# lftp, a download of TLS_GET_MIB and an upload of TLS_PUT_MIB MiB; and the
# loopback limit of the machine, measured in turn with the downloads.
#
# Environment: BENCH_RUNS (runs per row and client), BENCH_NOISY_RUNS (runs
# per client in the upload and resume rows, default 2 * BENCH_RUNS + 1),
# TAVIRO_BENCH_TLS_GET_MIB and TAVIRO_BENCH_TLS_PUT_MIB (default 1024 and
# 256), BENCH_RESULTS (keep the raw results in this file, and those of the
# untimed warm-up rounds of the upload, resume and TLS upload rows in
# FILE.warm-up), TAVIRO_BENCH_CLIENT (the command-line client that does
# Taviro's side, default the Release build of taviro-ftp; the function
# `taviro_for` below is the one place that builds its commands).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
size_mib=${1:-1024}
runs=${BENCH_RUNS:-5}
# The upload and resume rows' runs fall into a fast kind and a slow one for
# every client, in proportions that change from run to run: the slow ones
# spend most of their time in the kernel copying into fresh tmpfs pages,
# which this virtual machine's host must back again (it takes freed memory
# back). Five runs leave their medians to chance, so those rows take more.
noisy_runs=${BENCH_NOISY_RUNS:-$((2 * runs + 1))}
python=/usr/bin/python3
listing_entries=20000
sessions=50

bash "$top/tools/setup.sh"
# The peers: installed here, not by setup.sh, since only the benchmark needs them.
peers=()
for p in curl lftp; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || peers+=("$p")
done
if [ ${#peers[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
    echo "bench: installing ${peers[*]}"
    $SUDO apt-get install -y -qq --no-install-recommends "${peers[@]}" >/dev/null \
        || { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${peers[@]}" >/dev/null; }
fi

cmake -S "$top" -B "$top/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVIRO_BUILD_APP=ON -DTAVIRO_BUILD_WINDOW_BENCH=ON -DTAVIRO_BUILD_TESTS=OFF >/dev/null
ninja -C "$top/build-bench" taviro-ftp ftpbench windowbench peakrun loopback >/dev/null
TAVIRO_BENCH_CLIENT=${TAVIRO_BENCH_CLIENT:-$top/build-bench/cli/taviro-ftp}
ftpbench=$top/build-bench/tools/bench/ftpbench
windowbench=$top/build-bench/tools/bench/windowbench
export BENCH_PEAKRUN="$top/build-bench/tools/bench/peakrun"

# taviro_for PORT USER PASSWORD MODE WORK ARGS... [OPTIONS...]: Taviro's
# command line for WORK on 127.0.0.1:PORT, into the array `taviro`; WORK is
# get|put|resume REMOTE LOCAL, or list|nlst DIRECTORY; OPTIONS go before
# the command (e.g. --tls --cacert FILE).
taviro_for() {
    local port=$1 user=$2 password=$3 mode=$4 work=$5
    shift 5
    local url="ftp://$user:$password@127.0.0.1:$port"
    local options=()
    [ "$mode" = active ] && options=(--active)
    case $work in
        get) taviro=("$TAVIRO_BENCH_CLIENT" "${options[@]}" "${@:3}" get "$url/$1" -o "$2") ;;
        resume) taviro=("$TAVIRO_BENCH_CLIENT" "${options[@]}" "${@:3}" --resume get "$url/$1" -o "$2") ;;
        put) taviro=("$TAVIRO_BENCH_CLIENT" "${options[@]}" "${@:3}" put "$2" "$url/$1") ;;
        list) taviro=("$TAVIRO_BENCH_CLIENT" "${options[@]}" "${@:2}" ls "$url/$1/") ;;
        nlst) taviro=("$TAVIRO_BENCH_CLIENT" "${options[@]}" "${@:2}" nls "$url/$1/") ;;
    esac
}

# Files on tmpfs, so the disk does not take part.
state=$(mktemp -d /dev/shm/taviro-bench.XXXXXX)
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
results=${BENCH_RESULTS:-$state/results.tsv}
: > "$results"
: > "$results.warm-up"

vroot=$TAVIRO_VSFTPD_ROOT vport=$TAVIRO_VSFTPD_PORT vuser=$TAVIRO_VSFTPD_USER vpass=$TAVIRO_VSFTPD_PASSWORD
proot=$TAVIRO_PYFTPDLIB_ROOT pport=$TAVIRO_PYFTPDLIB_PORT puser=$TAVIRO_PYFTPDLIB_USER pass2=$TAVIRO_PYFTPDLIB_PASSWORD
size=$((size_mib * 1024 * 1024))
head -c "$size" /dev/urandom > "$vroot/big.bin"
head -c $((size / 2)) "$vroot/big.bin" > "$state/half.bin"
cp "$vroot/big.bin" "$state/upload.bin"
for root in "$vroot" "$proot"; do
    mkdir -p "$root/list"
    (cd "$root/list" && seq -f "entry-%05g.txt" 1 "$listing_entries" | xargs touch)
done
chmod -R a+rX "$vroot" "$proot"
# Before each resumed download, untimed: the first half again, and the
# second half's worth of tmpfs written and freed once, as before an upload
# (see warm_server_pages), here on the client's side.
{
    printf 'cp %q %q\n' "$state/half.bin" "$state/resume.bin"
    printf 'head -c %d /dev/zero > %q && rm -f %q\n' $((size - size / 2)) "$state/.warm" "$state/.warm"
} > "$state/before-resume.sh"

# measure WORK CLIENT BYTES CMD...: one run, appended to the results.
measure() {
    local work=$1 client=$2 bytes=$3
    shift 3
    "$python" "$top/tools/bench/measure.py" run "$results" "$work" "$client" "$bytes" -- "$@" || true
}
# lftp_for PORT USER PASSWORD MODE COMMANDS: lftp's command line for COMMANDS
# on 127.0.0.1:PORT, into the array `lftp`.
lftp_for() {
    local pasv=on
    [ "$4" = active ] && pasv=off
    lftp=(lftp -c "set cmd:interactive off; set xfer:clobber on; set net:max-retries 1; set ftp:passive-mode $pasv;
                   open -u $2,$3 -p $1 127.0.0.1; $5")
}
pyftp=("$python" "$top/tools/bench/pyftp.py")
# Each row runs its clients in turn, run after run, so that a burst of load
# on the machine falls on all of them alike; every run starts with the next
# client, so that neither the first place in a run (after another row, or
# after the others' files were written) nor what the client before left
# behind falls on one client only. A row defines `one CLIENT`, one measured
# run of that client, and calls `in_turn RUN CLIENT...` for every run.
in_turn() {
    local run=$1
    shift
    local clients=("$@") i
    for ((i = 0; i < ${#clients[@]}; i++)); do
        one "${clients[$(((run - 1 + i) % ${#clients[@]}))]}"
    done
}
# warm_up CLIENT...: one untimed round of the row before its measured runs,
# its results kept apart (RESULTS.warm-up). In some whole runs, the first
# runs of the rows that write a large file were the slowest for every
# client, whichever went first: they measured the machine's warming as
# much as the clients.
warm_up() {
    local kept=$results run=0
    results=$results.warm-up
    in_turn 1 "$@"
    results=$kept
}

echo "== ${size_mib} MiB through vsftpd on 127.0.0.1:$vport =="
url="ftp://$vuser:$vpass@127.0.0.1:$vport"
for mode in passive active; do
    work="download ${size_mib} MiB ($mode)"
    curl_mode=()
    [ "$mode" = active ] && curl_mode=(-P 127.0.0.1)
    # Each client also fetches the empty file in its turn: the cost of a
    # session without the bytes (start, login, data connection, QUIT), which
    # the table's share of the loopback limit takes off the download's time.
    empty="empty download ($mode)"
    lftp_for "$vport" "$vuser" "$vpass" "$mode" "get empty.txt -o /dev/null"
    lftp_empty=("${lftp[@]}")
    lftp_for "$vport" "$vuser" "$vpass" "$mode" "get big.bin -o /dev/null"
    taviro_for "$vport" "$vuser" "$vpass" "$mode" get empty.txt /dev/null
    taviro_empty=("${taviro[@]}")
    taviro_for "$vport" "$vuser" "$vpass" "$mode" get big.bin /dev/null
    one() {
        case $1 in
            taviro)
                measure "$work" taviro "$size" "${taviro[@]}"
                measure "$empty" taviro 0 "${taviro_empty[@]}"
                ;;
            curl)
                measure "$work" curl "$size" curl -sS "${curl_mode[@]}" -o /dev/null "$url/big.bin"
                measure "$empty" curl 0 curl -sS "${curl_mode[@]}" -o /dev/null "$url/empty.txt"
                ;;
            lftp)
                measure "$work" lftp "$size" "${lftp[@]}"
                measure "$empty" lftp 0 "${lftp_empty[@]}"
                ;;
            ftplib)
                measure "$work" ftplib "$size" "${pyftp[@]}" 127.0.0.1 "$vport" "$vuser" "$vpass" get big.bin /dev/null "$mode"
                measure "$empty" ftplib 0 "${pyftp[@]}" 127.0.0.1 "$vport" "$vuser" "$vpass" get empty.txt /dev/null "$mode"
                ;;
            limit) measure "loopback limit ($mode)" sendfile "$size" "$top/build-bench/tools/bench/loopback" "$vroot/big.bin" ;;
        esac
    }
    # The loopback limit takes its turn among the clients, so that a slow
    # or a fast spell of the machine falls on it as on them.
    for run in $(seq 1 "$runs"); do in_turn "$run" taviro curl lftp ftplib limit; done
done

# The window's download button (active mode, as the window sets it) against
# the component alone in the same mode; windowbench fails its run when the
# window left a 10 ms timer (which switches tabs) waiting more than 50 ms.
# Both programs time connect, login, download and QUIT themselves; the row
# "window program" beside it gives the whole processes, Qt's start included.
work="window download ${size_mib} MiB"
one() {
    case $1 in
        window) measure "$work" window "$size" "$windowbench" "$vport" "$vuser" "$vpass" big.bin /dev/null ;;
        component) measure "$work" component "$size" "$ftpbench" 127.0.0.1 "$vport" "$vuser" "$vpass" get big.bin /dev/null active ;;
    esac
}
for run in $(seq 1 "$runs"); do in_turn "$run" window component; done

# Before each upload run, untimed: the server's tmpfs gets SIZE bytes
# written and freed again. Most likely the virtual machines here back
# memory that was never touched, or was handed back, only at its first
# touch: in the first run of the upload row, before any file had been
# freed, every client took 2.2-3.5 s a GiB against 0.4-1.6 s in the later
# runs; with this step, 0.5-2.0 s (two whole runs).
warm_server_pages() {
    head -c "$1" /dev/zero > "$vroot/.warm"
    rm -f "$vroot/.warm"
}

work="upload ${size_mib} MiB"
lftp_for "$vport" "$vuser" "$vpass" passive "put $state/upload.bin -o up-lftp.bin"
taviro_for "$vport" "$vuser" "$vpass" passive put up-taviro.bin "$state/upload.bin"
# The client's file of the run before goes first, untimed: freeing 1 GiB
# of tmpfs is not the upload's work; nor is the first touch of the pages.
one() {
    rm -f "$vroot/up-$1.bin"
    warm_server_pages "$size"
    case $1 in
        taviro) measure "$work" taviro "$size" "${taviro[@]}" ;;
        curl) measure "$work" curl "$size" curl -sS -T "$state/upload.bin" "$url/up-curl.bin" ;;
        lftp) measure "$work" lftp "$size" "${lftp[@]}" ;;
        ftplib) measure "$work" ftplib "$size" "${pyftp[@]}" 127.0.0.1 "$vport" "$vuser" "$vpass" put up-ftplib.bin "$state/upload.bin" passive ;;
    esac
}
warm_up taviro curl lftp ftplib
for run in $(seq 1 "$noisy_runs"); do in_turn "$run" taviro curl lftp ftplib; done
for client in taviro curl lftp ftplib; do
    cmp -s "$vroot/up-$client.bin" "$state/upload.bin" || echo "upload by $client: file differs"
    rm -f "$vroot/up-$client.bin"
done

work="resume second half of ${size_mib} MiB"
rest=$((size - size / 2))
export BENCH_BEFORE_EACH="$state/before-resume.sh"
lftp_for "$vport" "$vuser" "$vpass" passive "get -c big.bin -o $state/resume.bin"
# The resumed file is checked after every client's first run.
resumed() { [ "$run" != 1 ] || cmp -s "$state/resume.bin" "$vroot/big.bin" || echo "resume by $1: file differs"; }
taviro_for "$vport" "$vuser" "$vpass" passive resume big.bin "$state/resume.bin"
one() {
    case $1 in
        taviro) measure "$work" taviro "$rest" "${taviro[@]}" ;;
        curl) measure "$work" curl "$rest" curl -sS -C - -o "$state/resume.bin" "$url/big.bin" ;;
        lftp) measure "$work" lftp "$rest" "${lftp[@]}" ;;
        ftplib) measure "$work" ftplib "$rest" "${pyftp[@]}" 127.0.0.1 "$vport" "$vuser" "$vpass" resume big.bin "$state/resume.bin" passive ;;
    esac
    resumed "$1"
}
warm_up taviro curl lftp ftplib
for run in $(seq 1 "$noisy_runs"); do in_turn "$run" taviro curl lftp ftplib; done
unset BENCH_BEFORE_EACH

tls_get_mib=${TAVIRO_BENCH_TLS_GET_MIB:-1024}
tls_put_mib=${TAVIRO_BENCH_TLS_PUT_MIB:-256}
tport=$TAVIRO_VSFTPD_TLS_PORT
echo "== TLS (explicit, session reuse required) through vsftpd on 127.0.0.1:$tport =="
tls_get=$((tls_get_mib * 1024 * 1024)) tls_put=$((tls_put_mib * 1024 * 1024))
head -c "$tls_get" "$vroot/big.bin" > "$vroot/tls-big.bin" 2>/dev/null || true
[ "$(stat -c %s "$vroot/tls-big.bin")" -eq "$tls_get" ] || head -c "$tls_get" /dev/urandom > "$vroot/tls-big.bin"
chmod a+r "$vroot/tls-big.bin"
head -c "$tls_put" /dev/urandom > "$state/tls-upload.bin"
tls_lftp() {
    lftp=(lftp -c "set cmd:interactive off; set xfer:clobber on; set net:max-retries 1; set ftp:passive-mode on;
                   set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:ca-file $TAVIRO_TLS_CERT;
                   open -u $vuser,$vpass -p $tport 127.0.0.1; $1")
}
curl_tls=(curl -sS --ssl-reqd --cacert "$TAVIRO_TLS_CERT")
work="TLS download ${tls_get_mib} MiB"
tls_lftp "get tls-big.bin -o /dev/null"
taviro_for "$tport" "$vuser" "$vpass" passive get tls-big.bin /dev/null --tls --cacert "$TAVIRO_TLS_CERT"
one() {
    case $1 in
        taviro) measure "$work" taviro "$tls_get" "${taviro[@]}" ;;
        curl) measure "$work" curl "$tls_get" "${curl_tls[@]}" -o /dev/null "ftp://$vuser:$vpass@127.0.0.1:$tport/tls-big.bin" ;;
        lftp) measure "$work" lftp "$tls_get" "${lftp[@]}" ;;
    esac
}
for run in $(seq 1 "$runs"); do in_turn "$run" taviro curl lftp; done
work="TLS upload ${tls_put_mib} MiB"
tls_lftp "put $state/tls-upload.bin -o tls-up-lftp.bin"
taviro_for "$tport" "$vuser" "$vpass" passive put tls-up-taviro.bin "$state/tls-upload.bin" --tls --cacert "$TAVIRO_TLS_CERT"
one() {
    rm -f "$vroot/tls-up-$1.bin"
    warm_server_pages "$tls_put"
    case $1 in
        taviro) measure "$work" taviro "$tls_put" "${taviro[@]}" ;;
        curl) measure "$work" curl "$tls_put" "${curl_tls[@]}" -T "$state/tls-upload.bin" \
            "ftp://$vuser:$vpass@127.0.0.1:$tport/tls-up-curl.bin" ;;
        lftp) measure "$work" lftp "$tls_put" "${lftp[@]}" ;;
    esac
}
warm_up taviro curl lftp
for run in $(seq 1 "$runs"); do in_turn "$run" taviro curl lftp; done
for client in taviro curl lftp; do
    cmp -s "$vroot/tls-up-$client.bin" "$state/tls-upload.bin" || echo "TLS upload by $client: file differs"
    rm -f "$vroot/tls-up-$client.bin"
done
rm -f "$vroot/tls-big.bin" "$state/tls-upload.bin"

echo "== listings of $listing_entries entries =="
for server in vsftpd pyftpdlib; do
    if [ $server = vsftpd ]; then
        port=$vport user=$vuser password=$vpass kinds="LIST NLST"
    else
        port=$pport user=$puser password=$pass2 kinds="NLST"
    fi
    for kind in $kinds; do
        work="$kind $listing_entries ($server)"
        lower=$(echo "$kind" | tr A-Z a-z)
        curl_list=()
        [ "$kind" = NLST ] && curl_list=(-l)
        lftp_list="ls"
        [ "$kind" = NLST ] && lftp_list="nlist"
        lftp_for "$port" "$user" "$password" passive "cd list && $lftp_list"
        taviro_for "$port" "$user" "$password" passive "$lower" list
        one() {
            case $1 in
                taviro) measure "$work" taviro 0 "${taviro[@]}" ;;
                curl) measure "$work" curl 0 curl -sS "${curl_list[@]}" -o /dev/null "ftp://$user:$password@127.0.0.1:$port/list/" ;;
                lftp) measure "$work" lftp 0 "${lftp[@]}" ;;
                ftplib) measure "$work" ftplib 0 "${pyftp[@]}" 127.0.0.1 "$port" "$user" "$password" "$lower" list passive ;;
            esac
        }
        for run in $(seq 1 "$runs"); do in_turn "$run" taviro curl lftp ftplib; done
    done
done

echo "== $sessions sessions of connect, login and QUIT in one process (pyftpdlib) =="
work="$sessions sessions (pyftpdlib)"
one() {
    case $1 in
        taviro) measure "$work" taviro 0 "$ftpbench" 127.0.0.1 "$pport" "$puser" "$pass2" sessions "$sessions" ;;
        ftplib) measure "$work" ftplib 0 "${pyftp[@]}" 127.0.0.1 "$pport" "$puser" "$pass2" sessions "$sessions" ;;
    esac
}
for run in $(seq 1 "$runs"); do in_turn "$run" taviro ftplib; done

echo "== 4 MiB from a server throttled to 1 MiB/s (CPU while waiting) =="
mkdir -p "$state/slow"
head -c $((4 * 1024 * 1024)) /dev/urandom > "$state/slow/slow.bin"
"$python" "$top/tools/bench/slowftpd.py" "$state/slow" bench bench-secret "$state/slow.port" 1048576 \
    </dev/null >/dev/null 2>&1 &
slow_pid=$!
for _ in $(seq 1 100); do [ -s "$state/slow.port" ] && break; sleep 0.1; done
sport=$(cat "$state/slow.port")
work="throttled 4 MiB"
lftp_for "$sport" bench bench-secret passive "get slow.bin -o /dev/null"
taviro_for "$sport" bench bench-secret passive get slow.bin /dev/null
one() {
    case $1 in
        taviro) measure "$work" taviro 4194304 "${taviro[@]}" ;;
        curl) measure "$work" curl 4194304 curl -sS -o /dev/null "ftp://bench:bench-secret@127.0.0.1:$sport/slow.bin" ;;
        lftp) measure "$work" lftp 4194304 "${lftp[@]}" ;;
        ftplib) measure "$work" ftplib 4194304 "${pyftp[@]}" 127.0.0.1 "$sport" bench bench-secret get slow.bin /dev/null passive ;;
    esac
}
for run in $(seq 1 "$runs"); do in_turn "$run" taviro curl lftp ftplib; done

echo
echo "== medians of $runs runs ($noisy_runs in the upload and resume rows); $(nproc) cores, $(uname -sr) =="
"$python" "$top/tools/bench/measure.py" table "$results"
