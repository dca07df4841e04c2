# 4 MiB from a pyftpdlib throttled to 1 MiB/s: what the waits cost in CPU.
row_throttled() {
    local work="throttled 4 MiB" sport
    echo "== 4 MiB from a server throttled to 1 MiB/s (CPU while waiting) =="
    mkdir -p "$state/slow"
    head -c $((4 * 1024 * 1024)) /dev/urandom > "$state/slow/slow.bin"
    "$python" "$top/tools/pyftpd.py" --rate 1048576 "$state/slow" bench bench-secret "$state/slow.port" \
        "$state/slow.log" </dev/null >/dev/null 2>&1 &
    slow_pid=$!
    wait_until "$slow_pid" 100 test -s "$state/slow.port" || { log "the throttled server did not start"; return 1; }
    sport=$(cat "$state/slow.port")
    lftp_for "$sport" bench bench-secret passive "get slow.bin -o /dev/null"
    taviro_for "$sport" bench bench-secret passive get slow.bin /dev/null
    rounds "$runs" throttled_one taviro curl lftp ftplib
}

throttled_one() {
    case $1 in
        taviro) measure "$work" taviro 4194304 "${taviro[@]}" ;;
        curl) measure "$work" curl 4194304 curl -sS -o /dev/null "ftp://bench:bench-secret@127.0.0.1:$sport/slow.bin" ;;
        lftp) measure "$work" lftp 4194304 "${lftp[@]}" ;;
        ftplib) measure "$work" ftplib 4194304 "${pyftp[@]}" 127.0.0.1 "$sport" bench bench-secret get slow.bin /dev/null passive ;;
    esac
}
