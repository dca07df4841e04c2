#!/usr/bin/env bash
# Starts and stops the loopback FTP servers that the end-to-end tests use:
# pyftpdlib (Debian's python3-pyftpdlib) and vsftpd, each on 127.0.0.1
# (TAVIRO_PYFTPDLIB_*, TAVIRO_VSFTPD_*) and on the IPv6 loopback ::1
# (TAVIRO_PYFTPDLIB6_*, TAVIRO_VSFTPD6_*), on free ports, each serving a
# writable directory of sample files under a state directory. A machine
# without ::1 gets no IPv6 servers: the script says so, and the tests that
# need them fail with that message. Beside them run TLS instances with a
# self-signed certificate made at start (TAVIRO_TLS_CERT, its SHA-256
# fingerprint in TAVIRO_TLS_FINGERPRINT): pyftpdlib's TLS handler, and
# vsftpd with explicit and with implicit TLS, both requiring TLS and, by
# vsftpd's default, the control connection's TLS session on every data
# connection. One more pyftpdlib takes at most 2 sessions at a time and
# refuses further logins with 421 (TAVIRO_PYFTPDLIB_LIMITED_*). vsftpd's settings are the templates in tools/ftp-servers/.
#
#   tools/ftp-servers.sh start DIR   start them; print `export TAVIRO_...` lines
#                                    (also kept in DIR/env); first stops what an
#                                    earlier `start DIR` left running
#   tools/ftp-servers.sh stop DIR    stop what `start DIR` started, by PID
#   tools/ftp-servers.sh run CMD...  start in a fresh directory, run CMD with
#                                    the variables set, stop, exit with CMD's status
#
# vsftpd needs root: its one virtual user logs in through a private PAM user
# database in DIR and a PAM service file /etc/pam.d/taviro-vsftpd-<digest of
# DIR>, which `stop` removes. No system account is created: the virtual user
# works as Debian's `ftp` system user (created by the vsftpd package).
set -euo pipefail

tools_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
templates=$tools_dir/ftp-servers
log_name=ftp-servers
# shellcheck source=tools/lib.sh
source "$tools_dir/lib.sh"
# shellcheck source=tools/ftp-servers/files.sh
source "$templates/files.sh"

# port_file_greets FILE ADDRESS: the server that writes its port into FILE
# has written it and greets there.
port_file_greets() { [ -s "$1" ] && greets "$(cat "$1")" "$2"; }

# start_pyftpdlib STATE NAME ADDRESS KEY [tls | sessions N]: the plain
# server; with "tls" one that requires TLS (explicit, AUTH TLS) on the
# control and data connections; with "sessions N" one that takes at most N
# sessions at a time and answers any further login with 421.
start_pyftpdlib() {
    local name=$2 address=$3 key=$4 options=()
    if [ "${5:-}" = tls ]; then
        options=(--tls "$1/tls/cert.pem" "$1/tls/key.pem")
    elif [ "${5:-}" = sessions ]; then
        options=(--max-sessions "$6")
    fi
    local dir=$1/$name
    mkdir -p "$dir"
    make_root "$dir/root"
    "$python" "$tools_dir/pyftpd.py" "${options[@]}" "$dir/root" taviro pyftp-secret "$dir/port" "$dir/server.log" \
        0 "$address" </dev/null >"$dir/stdout.log" 2>&1 &
    echo $! > "$dir/pid"
    if wait_until "$(cat "$dir/pid")" 100 port_file_greets "$dir/port" "$address"; then
        write_env "$1" "$key" "$(cat "$dir/port")" "$dir/root" taviro pyftp-secret "$address"
        return 0
    fi
    log "$name did not start; its output:"
    cat "$dir/stdout.log" >&2
    return 1
}

# write_vsftpd_config DIR NAME PORT PASV SERVICE ADDRESS [TLS]: DIR/NAME.conf
# from the templates in tools/ftp-servers/; TLS is "explicit" or "implicit"
# for an instance that requires TLS.
write_vsftpd_config() {
    local dir=$1 name=$2 port=$3 pasv=$4 service=$5 address=$6 tls=${7:-}
    local pasv_max=$((pasv + 99))
    [ "$pasv_max" -le 65535 ] || pasv_max=65535
    # On ::1 passive mode is EPSV, which names no address: no pasv_address.
    local listen
    if [ "$address" = ::1 ]; then
        listen=$'listen=NO\nlisten_ipv6=YES\nlisten_address6=::1'
    else
        listen=$'listen=YES\nlisten_ipv6=NO\n'"listen_address=$address"$'\n'"pasv_address=$address"
    fi
    fill_template "$templates/vsftpd.conf.in" "LISTEN=$listen" "PORT=$port" "DIR=$dir" "NAME=$name" \
        "SERVICE=$service" "PASV_MIN=$pasv" "PASV_MAX=$pasv_max" > "$dir/$name.conf"
    if [ -n "$tls" ]; then
        fill_template "$templates/vsftpd-tls.conf.in" "TLS_DIR=$(dirname "$dir")/tls" \
            "IMPLICIT=$([ "$tls" = implicit ] && echo YES || echo NO)" >> "$dir/$name.conf"
    fi
    chmod 600 "$dir/$name.conf"
}

start_vsftpd() {
    local dir=$1/vsftpd
    if [ "$(id -u)" -ne 0 ]; then
        log "vsftpd needs root; not started (its tests will fail)"
        local key
        for key in VSFTPD VSFTPD_TLS VSFTPD_IMPLICIT VSFTPD6; do
            echo "export TAVIRO_${key}_MISSING='vsftpd needs root; the servers were started by another user, so it was not'" >> "$1/env"
        done
        return 0
    fi
    if ! getent passwd ftp >/dev/null; then
        log "no system user 'ftp' (created by Debian's vsftpd package); vsftpd not started"
        return 1
    fi
    mkdir -p "$dir/empty"
    chmod 755 "$dir" "$dir/empty"
    make_root "$dir/root"
    chown -R ftp: "$dir/root"

    # The virtual user's password lives in a private Berkeley DB file that
    # pam_userdb reads (Debian's Python dbm.ndbm writes that format).
    "$python" -c 'import dbm.ndbm, sys
db = dbm.ndbm.open(sys.argv[1], "n", 0o600)
db[b"taviro"] = b"vsftp-secret"
db.close()' "$dir/users"
    # PAM lower-cases service names, so the name is a hex digest of DIR.
    local service
    service="taviro-vsftpd-$(printf '%s' "$1" | md5sum | cut -c1-16)"
    echo "$service" > "$dir/pam-service"
    fill_template "$templates/pam-service.in" "DIR=$dir" > "/etc/pam.d/$service"

    launch_vsftpd "$1" vsftpd VSFTPD "" greets 127.0.0.1 &&
        launch_vsftpd "$1" vsftpd-tls VSFTPD_TLS explicit greets 127.0.0.1 &&
        launch_vsftpd "$1" vsftpd-implicit VSFTPD_IMPLICIT implicit greets_tls 127.0.0.1 || return 1
    if has_ipv6_loopback; then
        launch_vsftpd "$1" vsftpd6 VSFTPD6 "" greets ::1
    fi
}

# launch_vsftpd STATE NAME KEY TLS GREETS ADDRESS: one instance over the
# shared root and user database, its pid in STATE/vsftpd/NAME.pid.
launch_vsftpd() {
    local dir=$1/vsftpd name=$2 key=$3 tls=$4 check=$5 address=$6
    local attempt port
    for attempt in 1 2 3 4 5; do
        port=$(free_port "$address")
        write_vsftpd_config "$dir" "$name" "$port" "$(free_port "$address")" "$(cat "$dir/pam-service")" \
            "$address" "$tls"
        /usr/sbin/vsftpd "$dir/$name.conf" </dev/null >"$dir/$name.stdout.log" 2>&1 &
        echo $! > "$dir/$name.pid"
        if wait_until "$(cat "$dir/$name.pid")" 100 "$check" "$port" "$address"; then
            write_env "$1" "$key" "$port" "$dir/root" taviro vsftp-secret "$address"
            return 0
        fi
        stop_pid "$(cat "$dir/$name.pid")"
        log "$name did not start on port $port (attempt $attempt); its output:"
        cat "$dir/$name.stdout.log" >&2
    done
    return 1
}

# write_env STATE KEY PORT ROOT USER PASSWORD ADDRESS: one server's settings.
write_env() {
    local dir=$1 key=$2 port=$3 root=$4 user=$5 password=$6 address=$7
    local setting
    for setting in "HOST=$address" "PORT=$port" "ROOT='$root'" "USER=$user" "PASSWORD=$password"; do
        echo "export TAVIRO_${key}_$setting"
    done >> "$dir/env"
    log "$key listening on $address port $port, root $root"
}

start() {
    local dir=$1
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    chmod 755 "$dir"
    # A run that was interrupted may have left servers and files behind.
    stop "$dir"
    rm -rf "${dir:?}/pyftpdlib" "${dir:?}/pyftpdlib-tls" "${dir:?}/pyftpdlib-limited" "${dir:?}/pyftpdlib6" "${dir:?}/vsftpd" "${dir:?}/tls"
    : > "$dir/env"
    if ! make_certificate "$dir" || ! start_pyftpdlib "$dir" pyftpdlib 127.0.0.1 PYFTPDLIB \
        || ! start_pyftpdlib "$dir" pyftpdlib-tls 127.0.0.1 PYFTPDLIB_TLS tls \
        || ! start_pyftpdlib "$dir" pyftpdlib-limited 127.0.0.1 PYFTPDLIB_LIMITED sessions 2 \
        || ! start_vsftpd "$dir"; then
        stop "$dir"
        return 1
    fi
    if has_ipv6_loopback; then
        if ! start_pyftpdlib "$dir" pyftpdlib6 ::1 PYFTPDLIB6; then
            stop "$dir"
            return 1
        fi
    else
        log "this machine has no IPv6 loopback (::1 cannot be bound): the IPv6 servers were not started, their tests will fail"
        local key
        for key in PYFTPDLIB6 VSFTPD6; do
            echo "export TAVIRO_${key}_MISSING='this machine has no IPv6 loopback address ::1'" >> "$dir/env"
        done
    fi
    cat "$dir/env"
}

stop() {
    local dir=$1 service pidfile
    for pidfile in "$dir/pyftpdlib/pid" "$dir/pyftpdlib-tls/pid" "$dir/pyftpdlib-limited/pid" "$dir/pyftpdlib6/pid" "$dir"/vsftpd/*.pid; do
        if [ -s "$pidfile" ]; then
            stop_pid "$(cat "$pidfile")"
            rm -f "$pidfile"
        fi
    done
    if [ -s "$dir/vsftpd/pam-service" ]; then
        service=$(cat "$dir/vsftpd/pam-service")
        rm -f "/etc/pam.d/$service" "$dir/vsftpd/pam-service"
    fi
}

run_dir=
run() {
    local status=0
    run_dir=$(mktemp -d "${TMPDIR:-/tmp}/taviro-ftp.XXXXXX")
    trap 'stop "$run_dir"; rm -rf "$run_dir"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    start "$run_dir" >/dev/null
    # shellcheck disable=SC1091
    source "$run_dir/env"
    "$@" || status=$?
    return "$status"
}

case "${1:-}" in
    start) [ $# -eq 2 ] || { log "usage: $0 start DIR"; exit 2; }; start "$2" ;;
    stop) [ $# -eq 2 ] || { log "usage: $0 stop DIR"; exit 2; }; stop "$2" ;;
    run) shift; [ $# -ge 1 ] || { log "usage: $0 run CMD..."; exit 2; }; run "$@" ;;
    *) log "usage: $0 start DIR | stop DIR | run CMD..."; exit 2 ;;
esac
