"""A loopback FTP server for Taviro's end-to-end tests and demo.

Usage: /usr/bin/python3 tools/pyftpd.py [--tls CERT KEY | --rate BYTES_PER_SECOND]
           [--max-sessions N] ROOT USER PASSWORD PORTFILE LOGFILE [PORT [ADDRESS]]

Serves ROOT (read and write) to USER on ADDRESS, 127.0.0.1 unless given (::1
serves on the IPv6 loopback, where passive mode is EPSV). With no PORT, or PORT 0,
it binds a port the system picks and writes that number to PORTFILE once it
is listening, so the caller never races another program for a port. With
--tls it requires TLS (AUTH TLS, then PROT P) on the control and data
connections, with the certificate in CERT and its key in KEY. With --rate
every data connection moves at most BYTES_PER_SECOND each way, so that a
transfer lasts long enough to be watched and aborted. With --max-sessions
at most N sessions from one address are served at a time; a further
connection is answered with 421 and closed.
"""

import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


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
