#!/usr/bin/env bash
# Starts and stops the loopback FTP servers that the end-to-end tests use:
# pyftpdlib (Debian's python3-pyftpdlib, run with /usr/bin/python3) and
# vsftpd, each twice: on 127.0.0.1 (TAVIRO_PYFTPDLIB_*, TAVIRO_VSFTPD_*) and
# on the IPv6 loopback ::1 (TAVIRO_PYFTPDLIB6_*, TAVIRO_VSFTPD6_*). They
# listen on loopback only, on free ports, each serving a writable directory
# of sample files under a state directory. A machine without ::1 gets no
# IPv6 servers: the script says so, and the tests that need them fail with
# that message. Beside the
# plain ones run TLS instances with a self-signed certificate made at start
# (the openssl tool): pyftpdlib's TLS handler (python3-openssl), and vsftpd
# with explicit and with implicit TLS, both requiring TLS and, by vsftpd's
# default, the control connection's TLS session on every data connection.
# TAVIRO_TLS_CERT names the certificate, TAVIRO_TLS_FINGERPRINT gives its
# SHA-256 fingerprint.
#
#   tools/ftp-servers.sh start DIR   start both; print `export TAVIRO_...` lines
#                                    (also kept in DIR/env); first stops what an
#                                    earlier `start DIR` left running
#   tools/ftp-servers.sh stop DIR    stop what `start DIR` started, by PID
#   tools/ftp-servers.sh run CMD...  start in a fresh directory, run CMD with
#                                    the variables set, stop, exit with CMD's status
#
# vsftpd needs root: it authenticates its one virtual user through a private
# PAM user database in DIR, which needs a PAM service file
# /etc/pam.d/taviro-vsftpd-<digest of DIR> for as long as the server runs;
# `stop` removes it. No system account is created: the virtual user works as
# Debian's `ftp` system user (created by the vsftpd package).
set -euo pipefail

tools_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
python=/usr/bin/python3

log() { echo "ftp-servers: $*" >&2; }

# A free port on loopback address $1 (default 127.0.0.1): bound to port 0
# and closed again.
free_port() {
    "$python" -c 'import socket, sys
address = sys.argv[1]
s = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
s.bind((address, 0))
print(s.getsockname()[1])
s.close()' "${1:-127.0.0.1}"
}

# Succeeds once port $1 of address $2 (default 127.0.0.1) greets with a 220 reply.
greets() {
    "$python" -c 'import socket, sys
try:
    with socket.create_connection((sys.argv[2], int(sys.argv[1])), timeout=2) as s:
        s.settimeout(2)
        sys.exit(0 if s.recv(4).startswith(b"220") else 1)
except OSError:
    sys.exit(1)' "$1" "${2:-127.0.0.1}"
}

# Succeeds when the IPv6 loopback address ::1 can be bound.
has_ipv6_loopback() {
    "$python" -c 'import socket
with socket.socket(socket.AF_INET6) as s:
    s.bind(("::1", 0))' 2>/dev/null
}

# Whether PID $1 runs (a zombie does not). The process may end between
# any two looks, so a stat that cannot be read means it is gone.
alive() {
    local state
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
    [ -n "$state" ] && [ "$state" != Z ]
}

# Direct children of a PID, found through /proc (procps may be missing).
children_of() {
    local stat pid ppid
    for stat in /proc/[0-9]*/stat; do
        read -r pid ppid < <(sed 's/^\([0-9]*\) (.*) [A-Za-z] \([0-9]*\) .*$/\1 \2/' "$stat" 2>/dev/null) || continue
        [ "$ppid" = "$1" ] && echo "$pid"
    done
    return 0
}

# Succeeds once port $1 of address $2 (default 127.0.0.1) greets with a 220
# reply inside TLS from the first byte (the certificate is not checked: only
# the server's start is).
greets_tls() {
    "$python" -c 'import socket, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
try:
    with socket.create_connection((sys.argv[2], int(sys.argv[1])), timeout=2) as raw:
        with context.wrap_socket(raw) as s:
            s.settimeout(2)
            sys.exit(0 if s.recv(4).startswith(b"220") else 1)
except (OSError, ssl.SSLError):
    sys.exit(1)' "$1" "${2:-127.0.0.1}"
}

# The test certificate: self-signed, for 127.0.0.1 only (so "localhost" is
# a wrong name for it), valid for two days.
make_certificate() {
    local dir=$1/tls fingerprint
    mkdir -p "$dir"
    if ! openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/key.pem" -out "$dir/cert.pem" -days 2 \
        -subj "/CN=Taviro test server" -addext "subjectAltName=IP:127.0.0.1" >"$dir/openssl.log" 2>&1; then
        log "openssl could not make the test certificate:"
        cat "$dir/openssl.log" >&2
        return 1
    fi
    chmod 755 "$dir"
    chmod 644 "$dir/cert.pem"
    chmod 600 "$dir/key.pem"
    fingerprint=$(openssl x509 -in "$dir/cert.pem" -noout -fingerprint -sha256 | cut -d= -f2)
    {
        echo "export TAVIRO_TLS_CERT='$dir/cert.pem'"
        echo "export TAVIRO_TLS_FINGERPRINT=$fingerprint"
    } >> "$1/env"
}

# Fills a server's root with the sample files that tests may rely on.
make_root() {
    local root=$1
    mkdir -p "$root/sub"
    printf 'Taviro sample file.\r\nSecond line.\r\n' > "$root/readme.txt"
    : > "$root/empty.txt"
    printf 'nested\n' > "$root/sub/nested.txt"
    # Every byte value four times, so text-mode damage shows.
    "$python" -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 4)' > "$root/binary.bin"
}

# start_pyftpdlib STATE NAME ADDRESS KEY [tls]: the plain server, or with
# "tls" one that requires TLS (explicit, AUTH TLS) on the control and data
# connections.
start_pyftpdlib() {
    local name=$2 address=$3 key=$4 tls=()
    if [ "${5:-}" = tls ]; then
        tls=(--tls "$1/tls/cert.pem" "$1/tls/key.pem")
    fi
    local dir=$1/$name
    mkdir -p "$dir"
    make_root "$dir/root"
    "$python" "$tools_dir/pyftpd.py" "${tls[@]}" "$dir/root" taviro pyftp-secret "$dir/port" "$dir/server.log" \
        0 "$address" </dev/null >"$dir/stdout.log" 2>&1 &
    echo $! > "$dir/pid"
    local pass
    for pass in $(seq 1 100); do
        if [ -s "$dir/port" ] && greets "$(cat "$dir/port")" "$address"; then
            write_env "$1" "$key" "$(cat "$dir/port")" "$dir/root" taviro pyftp-secret "$address"
            return 0
        fi
        alive "$(cat "$dir/pid")" || break
        sleep 0.1
    done
    log "$name did not start; its output:"
    cat "$dir/stdout.log" >&2
    return 1
}

# write_vsftpd_config DIR NAME PORT PASV SERVICE ADDRESS [TLS]: DIR/NAME.conf;
# TLS is "explicit" or "implicit" for an instance that requires TLS.
write_vsftpd_config() {
    local dir=$1 name=$2 port=$3 pasv=$4 service=$5 address=$6 tls=${7:-}
    local pasv_max=$((pasv + 99))
    [ "$pasv_max" -le 65535 ] || pasv_max=65535
    # On ::1 passive mode is EPSV, which names no address: no pasv_address.
    local listen_lines
    if [ "$address" = ::1 ]; then
        listen_lines="listen=NO
listen_ipv6=YES
listen_address6=::1"
    else
        listen_lines="listen=YES
listen_ipv6=NO
listen_address=$address
pasv_address=$address"
    fi
    cat > "$dir/$name.conf" <<EOF
$listen_lines
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
guest_enable=YES
guest_username=ftp
virtual_use_local_privs=YES
local_root=$dir/root
chroot_local_user=YES
allow_writeable_chroot=YES
pam_service_name=$service
secure_chroot_dir=$dir/empty
pasv_enable=YES
pasv_min_port=$pasv
pasv_max_port=$pasv_max
port_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
userlist_enable=NO
tcp_wrappers=NO
xferlog_enable=YES
dual_log_enable=YES
log_ftp_protocol=YES
vsftpd_log_file=$dir/$name.log
xferlog_file=$dir/$name-xfer.log
ftpd_banner=Taviro test server (vsftpd) ready.
max_clients=0
max_per_ip=0
EOF
    if [ -n "$tls" ]; then
        # require_ssl_reuse keeps its default (YES): a data connection must
        # resume the control connection's TLS session.
        cat >> "$dir/$name.conf" <<EOF
ssl_enable=YES
rsa_cert_file=$(dirname "$dir")/tls/cert.pem
rsa_private_key_file=$(dirname "$dir")/tls/key.pem
force_local_logins_ssl=YES
force_local_data_ssl=YES
implicit_ssl=$([ "$tls" = implicit ] && echo YES || echo NO)
debug_ssl=YES
EOF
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
    cat > "/etc/pam.d/$service" <<EOF
# Written by Taviro's tools/ftp-servers.sh for a test server; removed when it stops.
auth    required pam_userdb.so db=$dir/users
account required pam_userdb.so db=$dir/users
EOF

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
    local attempt port pass
    for attempt in 1 2 3 4 5; do
        port=$(free_port "$address")
        write_vsftpd_config "$dir" "$name" "$port" "$(free_port "$address")" "$(cat "$dir/pam-service")" \
            "$address" "$tls"
        /usr/sbin/vsftpd "$dir/$name.conf" </dev/null >"$dir/$name.stdout.log" 2>&1 &
        echo $! > "$dir/$name.pid"
        for pass in $(seq 1 100); do
            if "$check" "$port" "$address"; then
                write_env "$1" "$key" "$port" "$dir/root" taviro vsftp-secret "$address"
                return 0
            fi
            alive "$(cat "$dir/$name.pid")" || break
            sleep 0.1
        done
        stop_pid "$(cat "$dir/$name.pid")"
        log "$name did not start on port $port (attempt $attempt); its output:"
        cat "$dir/$name.stdout.log" >&2
    done
    return 1
}

write_env() {
    local dir=$1 key=$2 port=$3 root=$4 user=$5 password=$6 address=$7
    {
        echo "export TAVIRO_${key}_HOST=$address"
        echo "export TAVIRO_${key}_PORT=$port"
        echo "export TAVIRO_${key}_ROOT='$root'"
        echo "export TAVIRO_${key}_USER=$user"
        echo "export TAVIRO_${key}_PASSWORD=$password"
    } >> "$dir/env"
    log "$key listening on $address port $port, root $root"
}

# Stops one process we started, and its children (vsftpd's sessions).
stop_pid() {
    local pid=$1 child pass
    alive "$pid" || return 0
    for child in $(children_of "$pid"); do
        kill -TERM "$child" 2>/dev/null || true
    done
    kill -TERM "$pid" 2>/dev/null || true
    for pass in $(seq 1 50); do
        alive "$pid" || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

start() {
    local dir=$1
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    chmod 755 "$dir"
    # A run that was interrupted may have left servers and files behind.
    stop "$dir"
    rm -rf "${dir:?}/pyftpdlib" "${dir:?}/pyftpdlib-tls" "${dir:?}/pyftpdlib6" "${dir:?}/vsftpd" "${dir:?}/tls"
    : > "$dir/env"
    if ! make_certificate "$dir" || ! start_pyftpdlib "$dir" pyftpdlib 127.0.0.1 PYFTPDLIB \
        || ! start_pyftpdlib "$dir" pyftpdlib-tls 127.0.0.1 PYFTPDLIB_TLS tls \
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
    for pidfile in "$dir/pyftpdlib/pid" "$dir/pyftpdlib-tls/pid" "$dir/pyftpdlib6/pid" "$dir"/vsftpd/*.pid; do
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
