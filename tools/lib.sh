# Shared by the scripts in tools/ (sourced, not run): messages, free ports,
# waiting for a server, stopping what a script started by its PID, and
# installing missing Debian packages. A script sets `log_name` (the prefix of
# its messages) and sources this file:
#
#   log_name=ftp-servers
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Debian's own interpreter: `python3` on PATH may be another one, without
# the python3-* packages the servers need.
python=/usr/bin/python3

# say MESSAGE: a line on standard output; log MESSAGE: on standard error.
say() { echo "${log_name:-tools}: $*"; }
log() { echo "${log_name:-tools}: $*" >&2; }

# free_port [ADDRESS]: a free port on loopback ADDRESS (default 127.0.0.1),
# bound to port 0 and closed again.
free_port() {
    "$python" -c 'import socket, sys
address = sys.argv[1]
s = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
s.bind((address, 0))
print(s.getsockname()[1])
s.close()' "${1:-127.0.0.1}"
}

# port_in_use PORT [ADDRESS]: succeeds when something holds PORT on ADDRESS
# (default 127.0.0.1). A privileged port we may not bind counts as free.
port_in_use() {
    "$python" -c 'import socket, sys
s = socket.socket(socket.AF_INET6 if ":" in sys.argv[2] else socket.AF_INET)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind((sys.argv[2], int(sys.argv[1])))
except PermissionError:
    sys.exit(1)
except OSError:
    sys.exit(0)
finally:
    s.close()
sys.exit(1)' "$1" "${2:-127.0.0.1}"
}

# greets PORT [ADDRESS]: succeeds once PORT on ADDRESS (default 127.0.0.1)
# greets with a 220 reply.
greets() {
    "$python" -c 'import socket, sys
try:
    with socket.create_connection((sys.argv[2], int(sys.argv[1])), timeout=2) as s:
        s.settimeout(2)
        sys.exit(0 if s.recv(4).startswith(b"220") else 1)
except OSError:
    sys.exit(1)' "$1" "${2:-127.0.0.1}"
}

# greets_tls PORT [ADDRESS]: the same inside TLS from the first byte (the
# certificate is not checked: only the server's start is).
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

# has_ipv6_loopback: succeeds when the IPv6 loopback address ::1 can be bound.
has_ipv6_loopback() {
    "$python" -c 'import socket
with socket.socket(socket.AF_INET6) as s:
    s.bind(("::1", 0))' 2>/dev/null
}

# alive PID: whether PID runs (a zombie does not). The process may end
# between any two looks, so a stat that cannot be read means it is gone.
alive() {
    local state
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
    [ -n "$state" ] && [ "$state" != Z ]
}

# gone PID: whether PID has ended.
gone() { ! alive "$1"; }

# wait_until PID TRIES CMD...: runs CMD up to TRIES times, 0.1 s apart, and
# succeeds as soon as it does; fails after the last try, or at once when PID
# (the server being waited for; empty for none) has ended.
wait_until() {
    local pid=$1 tries=$2 pass
    shift 2
    for ((pass = 0; pass < tries; pass++)); do
        "$@" && return 0
        [ -z "$pid" ] || alive "$pid" || return 1
        sleep 0.1
    done
    return 1
}

# children_of PID: its direct children, from the kernel's list of each of
# its threads' children; where the kernel keeps no such list, by reading the
# parent of every process in /proc (slow: one sed a process).
children_of() {
    local lists=(/proc/"$1"/task/*/children) stat pid ppid
    [ -d "/proc/$1" ] || return 0
    if [ -r "${lists[0]}" ]; then
        cat "${lists[@]}" 2>/dev/null | tr ' ' '\n' | sed '/^$/d'
        return 0
    fi
    for stat in /proc/[0-9]*/stat; do
        read -r pid ppid < <(sed 's/^\([0-9]*\) (.*) [A-Za-z] \([0-9]*\) .*$/\1 \2/' "$stat" 2>/dev/null) || continue
        [ "$ppid" = "$1" ] && echo "$pid"
    done
    return 0
}

# as_root CMD...: runs CMD as root, directly when we are root, else through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# stop_pid PID [as_root]: stops one process we started, and its direct
# children (vsftpd's sessions): TERM, up to 5 s, then KILL. With as_root,
# the signals are sent as root (a server started through sudo).
stop_pid() {
    local pid=$1 run=() child
    [ "${2:-}" = as_root ] && run=(as_root)
    alive "$pid" || return 0
    for child in $(children_of "$pid"); do
        "${run[@]}" kill -TERM "$child" 2>/dev/null || true
    done
    "${run[@]}" kill -TERM "$pid" 2>/dev/null || true
    wait_until "" 50 gone "$pid" && return 0
    "${run[@]}" kill -KILL "$pid" 2>/dev/null || true
}

# fill_template IN NAME=VALUE...: prints IN with every @NAME@ replaced by
# its VALUE (which may span lines).
fill_template() {
    local text pair
    text=$(<"$1")
    shift
    for pair in "$@"; do
        text=${text//"@${pair%%=*}@"/"${pair#*=}"}
    done
    printf '%s\n' "$text"
}

# install_missing PACKAGE...: installs with apt-get the Debian packages that
# are not installed yet (through sudo when not root).
install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
