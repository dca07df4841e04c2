# shellcheck shell=bash disable=SC2154  # $python comes from tools/lib.sh
# Sourced by tools/ftp-servers.sh (after tools/lib.sh): the files the
# servers serve and present.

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
