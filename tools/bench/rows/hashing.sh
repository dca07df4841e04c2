# What checking a download by its SHA-256 costs: SIZE_MIB MiB (big.bin) from
# two pyftpdlib servers on the same root, one that offers HASH (--hash) and
# one that does not, fetched by Taviro into /dev/null. Taviro checks by
# SHA-256 where the server offers it, so the difference in CPU time between
# the rows "hashing: sha-256" and "hashing: none" is the digest's cost. The
# server computes its own digest after the transfer; that shows in the wall
# time, not in Taviro's CPU time.
row_hashing() {
    local root=$state/hashing hport nport verbose
    echo "== ${size_mib} MiB from pyftpdlib with and without HASH =="
    mkdir -p "$root"
    ln -f "$vroot/big.bin" "$root/big.bin" 2>/dev/null || cp "$vroot/big.bin" "$root/big.bin"
    chmod -R a+rX "$root"
    "$python" "$top/tools/pyftpd.py" --hash "$root" bench bench-secret "$state/hashing.port" \
        "$state/hashing.log" </dev/null >/dev/null 2>&1 &
    hashing_pid=$!
    "$python" "$top/tools/pyftpd.py" "$root" bench bench-secret "$state/nohash.port" \
        "$state/nohash.log" </dev/null >/dev/null 2>&1 &
    nohash_pid=$!
    wait_until "$hashing_pid" 100 test -s "$state/hashing.port" || { log "the HASH server did not start"; return 1; }
    wait_until "$nohash_pid" 100 test -s "$state/nohash.port" || { log "the plain server did not start"; return 1; }
    hport=$(cat "$state/hashing.port")
    nport=$(cat "$state/nohash.port")
    taviro_for "$hport" bench bench-secret passive get big.bin /dev/null
    hashing_taviro=("${taviro[@]}")
    taviro_for "$nport" bench bench-secret passive get big.bin /dev/null
    nohash_taviro=("${taviro[@]}")
    # Untimed: the one server's download must be checked by SHA-256, the
    # other's by its size alone.
    taviro_for "$hport" bench bench-secret passive get big.bin /dev/null -v
    verbose=$("${taviro[@]}" 2>&1 >/dev/null || true)
    grep -q "SHA-256 verified" <<<"$verbose" || log "hashing: no SHA-256 check from the HASH server"
    taviro_for "$nport" bench bench-secret passive get big.bin /dev/null -v
    verbose=$("${taviro[@]}" 2>&1 >/dev/null || true)
    grep -q "Size verified" <<<"$verbose" || log "hashing: the plain server's download was not checked by its size"
    rounds "$runs" hashing_one sha-256 none
    stop_pid "$hashing_pid"
    stop_pid "$nohash_pid"
    hashing_pid=
    nohash_pid=
}

hashing_one() {
    case $1 in
        sha-256) measure "hashing: sha-256" taviro "$size" "${hashing_taviro[@]}" ;;
        none) measure "hashing: none" taviro "$size" "${nohash_taviro[@]}" ;;
    esac
}
