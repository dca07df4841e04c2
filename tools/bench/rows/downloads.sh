# The download of SIZE_MIB MiB through vsftpd, in passive and in active mode.
# Each client also fetches the empty file in its turn: the cost of a session
# without the bytes (start, login, data connection, QUIT), which the table's
# share of the loopback limit takes off the download's time. The loopback
# limit takes its turn among the clients, so that a slow or a fast spell of
# the machine falls on it as on them.
row_downloads() {
    local mode work empty curl_mode lftp_empty taviro_empty
    for mode in passive active; do
        work="download ${size_mib} MiB ($mode)"
        empty="empty download ($mode)"
        curl_mode=()
        [ "$mode" = active ] && curl_mode=(-P 127.0.0.1)
        lftp_for "$vport" "$vuser" "$vpass" "$mode" "get empty.txt -o /dev/null"
        lftp_empty=("${lftp[@]}")
        lftp_for "$vport" "$vuser" "$vpass" "$mode" "get big.bin -o /dev/null"
        taviro_for "$vport" "$vuser" "$vpass" "$mode" get empty.txt /dev/null
        taviro_empty=("${taviro[@]}")
        taviro_for "$vport" "$vuser" "$vpass" "$mode" get big.bin /dev/null
        rounds "$runs" download_one taviro curl lftp ftplib limit
    done
}

download_one() {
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
        limit) measure "loopback limit ($mode)" sendfile "$size" "$loopback" "$vroot/big.bin" ;;
    esac
}
