"""Python's ftplib doing the work of one benchmark row, as a peer for
tools/bench.sh.

Usage: /usr/bin/python3 pyftp.py HOST PORT USER PASSWORD WORK ARGS... [passive|active]
  get|put|resume REMOTE LOCAL, list|nlst DIRECTORY, sessions COUNT
"""

import ftplib
import os
import sys

BLOCK = 65536


def session(host, port, user, password, passive):
    ftp = ftplib.FTP()
    ftp.connect(host, port, timeout=10)
    ftp.login(user, password)
    ftp.set_pasv(passive)
    return ftp


def main():
    host, port, user, password, work = sys.argv[1:6]
    rest = sys.argv[6:]
    passive = not (rest and rest[-1] == "active")
    if rest and rest[-1] in ("active", "passive"):
        rest = rest[:-1]
    port = int(port)
    if work == "sessions":
        for _ in range(int(rest[0])):
            session(host, port, user, password, passive).quit()
        return 0
    ftp = session(host, port, user, password, passive)
    ftp.voidcmd("TYPE I")
    if work == "get":
        with open(rest[1], "wb") as out:
            ftp.retrbinary("RETR " + rest[0], out.write, BLOCK)
    elif work == "resume":
        start = os.path.getsize(rest[1])
        with open(rest[1], "ab") as out:
            ftp.retrbinary("RETR " + rest[0], out.write, BLOCK, rest=start)
    elif work == "put":
        with open(rest[1], "rb") as source:
            ftp.storbinary("STOR " + rest[0], source, BLOCK)
    elif work in ("list", "nlst"):
        lines = []
        ftp.cwd(rest[0])
        ftp.retrlines("LIST" if work == "list" else "NLST", lines.append)
    else:
        print("pyftp: unknown work " + work, file=sys.stderr)
        return 2
    ftp.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
