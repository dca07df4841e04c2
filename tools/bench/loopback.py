"""The loopback limit of this machine: one file sent with sendfile over a
127.0.0.1 TCP connection, read in 256 KiB blocks and dropped, as the
benchmark's downloads into /dev/null are. Prints the seconds and GB/s.

Usage: /usr/bin/python3 loopback.py FILE
"""

import os
import socket
import sys
import threading
import time


def main():
    source = sys.argv[1]
    size = os.path.getsize(source)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def send():
        peer, _ = listener.accept()
        with open(source, "rb") as f:
            peer.sendfile(f)
        peer.close()

    sender = threading.Thread(target=send)
    sender.start()
    reader = socket.create_connection(listener.getsockname())
    block = bytearray(256 * 1024)
    start = time.monotonic()
    got = 0
    while True:
        n = reader.recv_into(block)
        if n == 0:
            break
        got += n
    seconds = time.monotonic() - start
    sender.join()
    if got != size:
        print("loopback: %d of %d bytes" % (got, size), file=sys.stderr)
        return 1
    print("seconds=%.3f GBps=%.2f" % (seconds, size / seconds / 1e9))
    return 0


if __name__ == "__main__":
    sys.exit(main())
