"""A loopback FTP server for Taviro's end-to-end tests and demo.

Usage: /usr/bin/python3 tools/pyftpd.py [--tls CERT KEY | --rate BYTES_PER_SECOND]
           [--max-sessions N] [--hash] ROOT USER PASSWORD PORTFILE LOGFILE [PORT [ADDRESS]]

Serves ROOT (read and write) to USER on ADDRESS, 127.0.0.1 unless given (::1
serves on the IPv6 loopback, where passive mode is EPSV). With no PORT, or PORT 0,
it binds a port the system picks and writes that number to PORTFILE once it
is listening, so the caller never races another program for a port. With
--tls it requires TLS (AUTH TLS, then PROT P) on the control and data
connections, with the certificate in CERT and its key in KEY. With --rate
every data connection moves at most BYTES_PER_SECOND each way, so that a
transfer lasts long enough to be watched and aborted. With --max-sessions
at most N sessions from one address are served at a time; a further
connection is answered with 421 and closed. With --hash it offers file
checksums as draft-bryan-ftpext-hash describes: FEAT lists
"HASH SHA-256*;SHA-512;SHA-1;MD5;CRC32" (the star marks the session's
current algorithm), "OPTS HASH NAME" selects another, and "HASH FILE"
answers "213 SHA-256 0-SIZE HEX FILE" for the whole file.
"""

import hashlib
import logging
import os
import sys
import zlib

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


# The algorithms HASH offers, by their names in FEAT, in the order listed.
HASH_ALGORITHMS = ("SHA-256", "SHA-512", "SHA-1", "MD5", "CRC32")


def file_digest(path, name):
    """The hex digest of the file at `path` by the algorithm `name`."""
    block = 1024 * 1024
    if name == "CRC32":
        crc = 0
        with open(path, "rb") as stream:
            for chunk in iter(lambda: stream.read(block), b""):
                crc = zlib.crc32(chunk, crc)
        return "%08x" % crc
    digest = hashlib.new(name.replace("-", "").lower())
    with open(path, "rb") as stream:
        for chunk in iter(lambda: stream.read(block), b""):
            digest.update(chunk)
    return digest.hexdigest()


def with_hash(base):
    """`base`, the handler class, with HASH and OPTS HASH."""

    class HashHandler(base):
        proto_cmds = dict(base.proto_cmds)
        proto_cmds["HASH"] = dict(perm="r", auth=True, arg=True,
                                  help="Syntax: HASH <SP> file-name (the file's checksum).")

        def __init__(self, *args, **kwargs):
            base.__init__(self, *args, **kwargs)
            self._hash_name = HASH_ALGORITHMS[0]
            self._extra_feats = list(self._extra_feats) + [self._hash_feature()]

        def _hash_feature(self):
            return "HASH " + ";".join(name + ("*" if name == self._hash_name else "")
                                      for name in HASH_ALGORITHMS)

        def ftp_FEAT(self, line):
            self._extra_feats = [f for f in self._extra_feats if not f.startswith("HASH ")]
            self._extra_feats.append(self._hash_feature())
            base.ftp_FEAT(self, line)

        # "OPTS HASH" -> "200 SHA-256"; "OPTS HASH MD5" -> "200 MD5".
        def ftp_OPTS(self, line):
            words = line.split()
            if not words or words[0].upper() != "HASH":
                return base.ftp_OPTS(self, line)
            if len(words) == 1:
                self.respond("200 " + self._hash_name)
            elif len(words) == 2 and words[1].upper() in HASH_ALGORITHMS:
                self._hash_name = words[1].upper()
                self.respond("200 " + self._hash_name)
            else:
                self.respond("501 Unknown algorithm.")

        # "HASH big.bin" -> "213 SHA-256 0-1048576 <hex> big.bin"; the range
        # is the whole file, its end the file's size.
        def ftp_HASH(self, path):
            name = self.fs.fs2ftp(path)
            if not self.fs.isfile(self.fs.realpath(path)):
                self.respond("550 %s is not a file." % name)
                return
            try:
                size = self.run_as_current_user(self.fs.getsize, path)
                hex_digest = self.run_as_current_user(file_digest, path, self._hash_name)
            except OSError as err:
                self.respond("550 %s." % os.strerror(err.errno or 5))
                return
            self.respond("213 %s 0-%d %s %s" % (self._hash_name, size, hex_digest, name.lstrip("/")))

    return HashHandler


def main():
    args = sys.argv[1:]
    tls = None
    rate = None
    if args[:1] == ["--tls"] and len(args) >= 3:
        tls = args[1:3]
        args = args[3:]
    elif args[:1] == ["--rate"] and len(args) >= 2 and args[1].isdigit() and int(args[1]) > 0:
        rate = int(args[1])
        args = args[2:]
    max_sessions = None
    if args[:1] == ["--max-sessions"] and len(args) >= 2 and args[1].isdigit() and int(args[1]) > 0:
        max_sessions = int(args[1])
        args = args[2:]
    hashes = args[:1] == ["--hash"]
    if hashes:
        args = args[1:]
    if len(args) not in (5, 6, 7) or args[0].startswith("--"):
        sys.stderr.write(__doc__)
        return 2
    root, user, password, port_file, log_file = args[:5]
    port = int(args[5]) if len(args) >= 6 else 0
    address = args[6] if len(args) == 7 else "127.0.0.1"

    logging.basicConfig(filename=log_file, level=logging.INFO,
                        format="%(asctime)s %(message)s")

    authorizer = DummyAuthorizer()
    # Every permission: list, retrieve, store, append, delete, rename,
    # make directories, change mode and modification time.
    authorizer.add_user(user, password, root, perm="elradfmwMT")

    handler = FTPHandler
    if tls:
        # Imported only here: the plain server needs no python3-openssl.
        from pyftpdlib.handlers import TLS_FTPHandler
        handler = TLS_FTPHandler
        handler.certfile, handler.keyfile = tls
        handler.tls_control_required = True
        handler.tls_data_required = True
    if rate:
        dtp = ThrottledDTPHandler
        dtp.read_limit = rate
        dtp.write_limit = rate
        handler.dtp_handler = dtp
    if hashes:
        handler = with_hash(handler)
    handler.authorizer = authorizer
    handler.banner = "Taviro test server ready."
    # Passive ports are left to the system (port 0), so they are always free.
    handler.passive_ports = None
    # A refused login answers after one second, as vsftpd does by default.
    handler.auth_failed_timeout = 1

    server = FTPServer((address, port), handler)
    if max_sessions:
        # Counted per address: every client here comes from the loopback
        # address, and the total count (max_cons) would also count the
        # listener and the data connections.
        server.max_cons_per_ip = max_sessions
    bound = server.socket.getsockname()[1]

    # Write, then rename: a reader never sees half a number.
    temporary = port_file + ".tmp"
    with open(temporary, "w") as stream:
        stream.write("%d\n" % bound)
    os.replace(temporary, port_file)

    server.serve_forever(handle_exit=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
