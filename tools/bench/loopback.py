"""The loopback limit of this machine: one file sent with sendfile over a
127.0.0.1 TCP connection and read in 1 MiB blocks into a file on tmpfs, as
fast as the kernel moves it. Prints the seconds and GB/s.

Usage: /usr/bin/python3 loopback.py FILE TMPFS_TARGET
"""

import os
import socket
import sys
import threading
import time


def main():
    source, target = sys.argv[1:3]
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
    block = bytearray(1 << 20)
    view = memoryview(block)
    start = time.monotonic()
    got = 0
    with open(target, "wb") as out:
        while True:
            n = reader.recv_into(block)
            if n == 0:
                break
            out.write(view[:n])
            got += n
    seconds = time.monotonic() - start
    sender.join()
    os.unlink(target)
    if got != size:
        print("loopback: %d of %d bytes" % (got, size), file=sys.stderr)
        return 1
    print("seconds=%.3f GBps=%.2f" % (seconds, size / seconds / 1e9))
    return 0


if __name__ == "__main__":
    sys.exit(main())
