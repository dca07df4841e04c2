#!/usr/bin/env bash
# The local FTP server that the window is tried against: pyftpdlib (Debian's
# python3-pyftpdlib) on 127.0.0.1:21, the window's fixed port, serving a
# directory of sample files to user "taviro" with password "taviro". Its data
# connections move at most 2 MiB/s each way, so that big.bin (20 MiB) takes
# about 10 s: long enough to watch the progress and to press "中止".
#
#   tools/demo-server.sh start DIR   fill DIR/root with sample files, start the
#                                    server, wait for its greeting
#   tools/demo-server.sh stop DIR    stop the server that `start DIR` started, by PID
#
# Port 21 is privileged: without root the server is started through sudo.
# Optional environment: TAVIRO_DEMO_RATE (bytes per second, default 2 MiB).
set -euo pipefail

tools_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
log_name=demo-server
# shellcheck source=tools/lib.sh
source "$tools_dir/lib.sh"
port=21
user=taviro
password=taviro
rate=${TAVIRO_DEMO_RATE:-2097152}

make_samples() {
    local root=$1
    mkdir -p "$root/docs" "$root/incoming"
    printf 'Welcome to the Taviro demo server.\r\nTry downloading, uploading and renaming files here.\r\n' > "$root/readme.txt"
    printf 'Line one\nLine two\nLine three\n' > "$root/docs/notes.txt"
    printf 'A file in a sub-directory.\n' > "$root/docs/nested.txt"
    "$python" -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 16)' > "$root/binary.bin"
    # Ten seconds at the server's rate: time to watch the progress and to
    # press "中止".
    head -c $((20 * 1024 * 1024)) /dev/urandom > "$root/big.bin"
    printf 'first part, ' > "$root/resume-me.txt"
    chmod -R a+rwX "$root"
}

start() {
    local dir=$1
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if greets "$port" || port_in_use "$port"; then
        log "127.0.0.1:$port is already in use by another program."
        log "Stop it first (on Debian the vsftpd package runs a server there: 'systemctl stop vsftpd')."
        return 1
    fi
    make_samples "$dir/root"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    # Started straight from here, so that $! is the server (or sudo, which
    # hands the stop signal on to it).
    "${sudo[@]}" "$python" "$tools_dir/pyftpd.py" --rate "$rate" "$dir/root" "$user" "$password" \
        "$dir/port" "$dir/server.log" "$port" </dev/null >"$dir/stdout.log" 2>&1 &
    echo $! > "$dir/pid"
    if wait_until "$(cat "$dir/pid")" 100 greets "$port"; then
        log "pyftpdlib on 127.0.0.1:$port, user '$user', password '$password', files in $dir/root"
        return 0
    fi
    log "the server did not start; its output:"
    cat "$dir/stdout.log" >&2
    stop "$dir"
    return 1
}

stop() {
    local dir=$1 pid
    [ -s "$dir/pid" ] || return 0
    pid=$(cat "$dir/pid")
    rm -f "$dir/pid"
    stop_pid "$pid" as_root
}

case "${1:-}" in
    start) [ $# -eq 2 ] || { log "usage: $0 start DIR"; exit 2; }; start "$2" ;;
    stop) [ $# -eq 2 ] || { log "usage: $0 stop DIR"; exit 2; }; stop "$2" ;;
    *) log "usage: $0 start DIR | stop DIR"; exit 2 ;;
esac
