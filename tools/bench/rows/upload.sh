# The upload of SIZE_MIB MiB to vsftpd. Before each run, untimed, the
# client's file of the run before is removed (freeing 1 GiB of tmpfs is not
# the upload's work) and the server's pages are warmed (warm_server_pages).
row_upload() {
    local work="upload ${size_mib} MiB" client
    lftp_for "$vport" "$vuser" "$vpass" passive "put $state/upload.bin -o up-lftp.bin"
    taviro_for "$vport" "$vuser" "$vpass" passive put up-taviro.bin "$state/upload.bin"
    warm_up upload_one taviro curl lftp ftplib
    rounds "$noisy_runs" upload_one taviro curl lftp ftplib
    for client in taviro curl lftp ftplib; do
        cmp -s "$vroot/up-$client.bin" "$state/upload.bin" || echo "upload by $client: file differs"
        rm -f "$vroot/up-$client.bin"
    done
}

upload_one() {
    rm -f "$vroot/up-$1.bin"
    warm_server_pages "$size"
    case $1 in
        taviro) measure "$work" taviro "$size" "${taviro[@]}" ;;
        curl) measure "$work" curl "$size" curl -sS -T "$state/upload.bin" "$url/up-curl.bin" ;;
        lftp) measure "$work" lftp "$size" "${lftp[@]}" ;;
        ftplib) measure "$work" ftplib "$size" "${pyftp[@]}" 127.0.0.1 "$vport" "$vuser" "$vpass" put up-ftplib.bin "$state/upload.bin" passive ;;
    esac
}
