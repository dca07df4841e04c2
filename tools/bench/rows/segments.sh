# 64 MiB from a pyftpdlib that throttles each data connection to 8 MiB/s:
# one file over four sessions at once (--segments 4, lftp's pget -n 4)
# against Taviro's one stream (taviro-1-stream, counted with the peers).
# Into a file on tmpfs: the segments write in place.
# The file is checked after every client's first run.
row_segments() {
    local work="segments 64 MiB, 8 MiB/s a connection" bytes=$((64 * 1024 * 1024)) rate=$((8 * 1024 * 1024)) gport
    echo "== 64 MiB from a server throttled to 8 MiB/s a connection, in 4 segments =="
    mkdir -p "$state/segmented"
    head -c "$bytes" /dev/urandom > "$state/segmented/seg.bin"
    "$python" "$top/tools/pyftpd.py" --rate "$rate" "$state/segmented" bench bench-secret "$state/segmented.port" \
        "$state/segmented.log" </dev/null >/dev/null 2>&1 &
    segmented_pid=$!
    wait_until "$segmented_pid" 100 test -s "$state/segmented.port" || {
        log "the throttled server did not start"
        return 1
    }
    gport=$(cat "$state/segmented.port")
    lftp_for "$gport" bench bench-secret passive "pget -n 4 seg.bin -o $state/seg-out.bin"
    taviro_for "$gport" bench bench-secret passive get seg.bin "$state/seg-out.bin" --segments 4
    segmented_taviro=("${taviro[@]}")
    taviro_for "$gport" bench bench-secret passive get seg.bin "$state/seg-out.bin"
    rounds "$runs" segments_one taviro lftp-pget taviro-1-stream
    stop_pid "$segmented_pid"
    segmented_pid=
}

segments_one() {
    rm -f "$state/seg-out.bin"
    case $1 in
        taviro) measure "$work" taviro "$bytes" "${segmented_taviro[@]}" ;;
        lftp-pget) measure "$work" lftp-pget "$bytes" "${lftp[@]}" ;;
        taviro-1-stream) measure "$work" taviro-1-stream "$bytes" "${taviro[@]}" ;;
    esac
    [ "$run" != 1 ] || cmp -s "$state/seg-out.bin" "$state/segmented/seg.bin" || echo "segments by $1: file differs"
}
