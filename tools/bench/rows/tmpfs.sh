# The download of SIZE_MIB MiB through vsftpd (passive) into a real file on
# tmpfs rather than /dev/null: what writing the bytes costs each client
# (Taviro splices them from the socket into the file). Each client has its
# own target file, removed untimed before each run and compared with the
# source after its first run.
row_tmpfs() {
    local work="download ${size_mib} MiB to tmpfs (passive)" target=$state/tmpfs fstype
    echo "== ${size_mib} MiB into a file on tmpfs =="
    mkdir -p "$target"
    fstype=$(findmnt -n -o FSTYPE -T "$target" | head -n 1)
    [ "$fstype" = tmpfs ] || { log "$target is on $fstype, not tmpfs"; return 1; }
    lftp_for "$vport" "$vuser" "$vpass" passive "get big.bin -o $target/lftp.bin"
    taviro_for "$vport" "$vuser" "$vpass" passive get big.bin "$target/taviro.bin"
    rounds "$runs" tmpfs_one taviro curl lftp wget ftplib
}

tmpfs_one() {
    local file=$target/$1.bin
    rm -f "$file"
    case $1 in
        taviro) measure "$work" taviro "$size" "${taviro[@]}" ;;
        curl) measure "$work" curl "$size" curl -sS -o "$file" "$url/big.bin" ;;
        lftp) measure "$work" lftp "$size" "${lftp[@]}" ;;
        wget) measure "$work" wget "$size" wget -q --passive-ftp -O "$file" "$url/big.bin" ;;
        ftplib) measure "$work" ftplib "$size" "${pyftp[@]}" 127.0.0.1 "$vport" "$vuser" "$vpass" get big.bin "$file" passive ;;
    esac
    [ "$run" != 1 ] || cmp -s "$file" "$vroot/big.bin" || echo "tmpfs download by $1: file differs"
    rm -f "$file"
}
