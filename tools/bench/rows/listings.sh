# LIST and NLST of LISTING_ENTRIES entries from vsftpd, and NLST from
# pyftpdlib.
row_listings() {
    local server port user password kinds kind work lower curl_list lftp_list
    echo "== listings of $listing_entries entries =="
    for server in vsftpd pyftpdlib; do
        if [ $server = vsftpd ]; then
            port=$vport user=$vuser password=$vpass kinds="LIST NLST"
        else
            port=$pport user=$puser password=$ppass kinds="NLST"
        fi
        for kind in $kinds; do
            work="$kind $listing_entries ($server)"
            lower=$(echo "$kind" | tr A-Z a-z)
            curl_list=() lftp_list=ls
            [ "$kind" = NLST ] && curl_list=(-l) lftp_list=nlist
            lftp_for "$port" "$user" "$password" passive "cd list && $lftp_list"
            taviro_for "$port" "$user" "$password" passive "$lower" list
            rounds "$runs" listing_one taviro curl lftp ftplib
        done
    done
}

listing_one() {
    case $1 in
        taviro) measure "$work" taviro 0 "${taviro[@]}" ;;
        curl) measure "$work" curl 0 curl -sS "${curl_list[@]}" -o /dev/null "ftp://$user:$password@127.0.0.1:$port/list/" ;;
        lftp) measure "$work" lftp 0 "${lftp[@]}" ;;
        ftplib) measure "$work" ftplib 0 "${pyftp[@]}" 127.0.0.1 "$port" "$user" "$password" "$lower" list passive ;;
    esac
}
