# SESSIONS sessions of connect, login and QUIT in one process (pyftpdlib):
# the component itself (ftpbench), as the command-line client makes one
# session a process, against ftplib; curl and lftp have no such mode.
row_sessions() {
    local work="$sessions sessions (pyftpdlib)"
    echo "== $sessions sessions of connect, login and QUIT in one process (pyftpdlib) =="
    rounds "$runs" sessions_one taviro ftplib
}

sessions_one() {
    case $1 in
        taviro) measure "$work" taviro 0 "$ftpbench" 127.0.0.1 "$pport" "$puser" "$ppass" sessions "$sessions" ;;
        ftplib) measure "$work" ftplib 0 "${pyftp[@]}" 127.0.0.1 "$pport" "$puser" "$ppass" sessions "$sessions" ;;
    esac
}
