# Over explicit TLS through the TLS vsftpd (session reuse required), beside
# curl (--ssl-reqd) and lftp (ftp:ssl-force): a download of TLS_GET_MIB and
# an upload of TLS_PUT_MIB MiB.
row_tls() {
    local tport=$TAVIRO_VSFTPD_TLS_PORT client
    local tls_get=$((tls_get_mib * 1024 * 1024)) tls_put=$((tls_put_mib * 1024 * 1024))
    local curl_tls=(curl -sS --ssl-reqd --cacert "$TAVIRO_TLS_CERT")
    local tls_url="ftp://$vuser:$vpass@127.0.0.1:$tport"
    echo "== TLS (explicit, session reuse required) through vsftpd on 127.0.0.1:$tport =="
    head -c "$tls_get" "$vroot/big.bin" > "$vroot/tls-big.bin" 2>/dev/null || true
    [ "$(stat -c %s "$vroot/tls-big.bin")" -eq "$tls_get" ] || head -c "$tls_get" /dev/urandom > "$vroot/tls-big.bin"
    chmod a+r "$vroot/tls-big.bin"
    head -c "$tls_put" /dev/urandom > "$state/tls-upload.bin"

    local work="TLS download ${tls_get_mib} MiB"
    tls_lftp "get tls-big.bin -o /dev/null"
    taviro_for "$tport" "$vuser" "$vpass" passive get tls-big.bin /dev/null --tls --cacert "$TAVIRO_TLS_CERT"
    rounds "$runs" tls_download_one taviro curl lftp

    work="TLS upload ${tls_put_mib} MiB"
    tls_lftp "put $state/tls-upload.bin -o tls-up-lftp.bin"
    taviro_for "$tport" "$vuser" "$vpass" passive put tls-up-taviro.bin "$state/tls-upload.bin" \
        --tls --cacert "$TAVIRO_TLS_CERT"
    warm_up tls_upload_one taviro curl lftp
    rounds "$runs" tls_upload_one taviro curl lftp
    for client in taviro curl lftp; do
        cmp -s "$vroot/tls-up-$client.bin" "$state/tls-upload.bin" || echo "TLS upload by $client: file differs"
        rm -f "$vroot/tls-up-$client.bin"
    done
    rm -f "$vroot/tls-big.bin" "$state/tls-upload.bin"
}

# tls_lftp COMMANDS: lftp's command line over TLS, into the array `lftp`.
tls_lftp() {
    lftp=(lftp -c "set cmd:interactive off; set xfer:clobber on; set net:max-retries 1; set ftp:passive-mode on;
                   set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:ca-file $TAVIRO_TLS_CERT;
                   open -u $vuser,$vpass -p $tport 127.0.0.1; $1")
}

tls_download_one() {
    case $1 in
        taviro) measure "$work" taviro "$tls_get" "${taviro[@]}" ;;
        curl) measure "$work" curl "$tls_get" "${curl_tls[@]}" -o /dev/null "$tls_url/tls-big.bin" ;;
        lftp) measure "$work" lftp "$tls_get" "${lftp[@]}" ;;
    esac
}

tls_upload_one() {
    rm -f "$vroot/tls-up-$1.bin"
    warm_server_pages "$tls_put"
    case $1 in
        taviro) measure "$work" taviro "$tls_put" "${taviro[@]}" ;;
        curl) measure "$work" curl "$tls_put" "${curl_tls[@]}" -T "$state/tls-upload.bin" "$tls_url/tls-up-curl.bin" ;;
        lftp) measure "$work" lftp "$tls_put" "${lftp[@]}" ;;
    esac
}
