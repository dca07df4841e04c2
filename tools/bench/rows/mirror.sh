# A folder of 2,000 files (1 B to 64 KiB, in 20 directories) mirrored down
# from vsftpd with one session and with four, and up with four, against
# lftp's mirror (and -P 4, and -R -P 4 up) and wget -m. Before each run,
# untimed, the client's copy of the run before is removed, so every run
# copies the whole tree.
row_mirror() {
    local tree=$state/tree bytes work sessions client
    echo "== mirror of 2000 files in 20 directories =="
    mirror_make_tree "$tree"
    rm -rf "$vroot/tree"
    cp -r "$tree" "$vroot/tree"
    chmod -R a+rwX "$vroot/tree"
    bytes=$(du -sb --apparent-size "$tree" | cut -f1)
    for sessions in 1 4; do
        work="mirror down 2000 files ($sessions session$([ $sessions = 1 ] || echo s))"
        if [ "$sessions" = 1 ]; then
            rounds "$runs" mirror_down_one taviro lftp wget
        else
            rounds "$runs" mirror_down_one taviro lftp
        fi
    done
    work="mirror up 2000 files (4 sessions)"
    rounds "$runs" mirror_up_one taviro lftp
    for client in taviro lftp; do
        diff -r "$tree" "$vroot/up-$client" >/dev/null || echo "mirror up by $client: tree differs"
        rm -rf "$vroot/up-$client"
    done
    for client in taviro lftp wget; do
        [ -d "$state/down-$client" ] || continue
        diff -r "$tree" "$state/down-$client" >/dev/null || echo "mirror down by $client: tree differs"
        rm -rf "$state/down-$client"
    done
}

# mirror_make_tree DIR: the tree, the same in every run of the benchmark:
# file k of 2,000 in directory k mod 20, of a size spread from 1 B to 64 KiB.
mirror_make_tree() {
    [ -d "$1" ] && return
    "$python" - "$1" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(2000)
for k in range(2000):
    directory = os.path.join(root, "dir-%02d" % (k % 20))
    os.makedirs(directory, exist_ok=True)
    size = 1 + (k * 65535) // 1999
    with open(os.path.join(directory, "file-%04d.bin" % k), "wb") as out:
        out.write(rng.randbytes(size))
PY
}

mirror_down_one() {
    local target=$state/down-$1
    rm -rf "$target"
    case $1 in
        taviro)
            taviro_for "$vport" "$vuser" "$vpass" passive mirror tree "$target" --parallel "$sessions"
            measure "$work" taviro "$bytes" "${taviro[@]}"
            ;;
        lftp)
            lftp_for "$vport" "$vuser" "$vpass" passive "mirror -P $sessions tree $target"
            measure "$work" lftp "$bytes" "${lftp[@]}"
            ;;
        wget) measure "$work" wget "$bytes" wget -q -m -e remove_listing=on -nH --cut-dirs=1 -P "$target" "$url/tree/" ;;
    esac
}

mirror_up_one() {
    rm -rf "$vroot/up-$1"
    case $1 in
        taviro)
            taviro_for "$vport" "$vuser" "$vpass" passive mirror-up up-taviro "$state/tree" --parallel 4
            measure "$work" taviro "$bytes" "${taviro[@]}"
            ;;
        lftp)
            lftp_for "$vport" "$vuser" "$vpass" passive "mirror -R -P 4 $state/tree up-lftp"
            measure "$work" lftp "$bytes" "${lftp[@]}"
            ;;
    esac
}
