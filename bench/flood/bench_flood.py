#!/usr/bin/env python3
"""Flood benchmark: what a hostile host on the LAN costs a zorvinka-peer
listener, and whether a real partner still gets through.

    bench_flood.py BUILD_DIR [--seconds S] [--rate N] [--stream-mib N] [--runs N]

1. Datagrams: N datagrams a second for S seconds (forged shutdown notices,
   some naming the listener's real partner, queries, announcements and
   junk) at a listener at rest, and at one busy storing a large stream.
   Reports the listener's largest thread count (target <= 64), whether it
   survived and stored the stream whole, and the time of a pair-and-send of
   8 MiB right after the flood.
2. Idle connections: 64 connections from 8 or from 40 addresses that
   send nothing and are opened again as soon as they are closed, while a
   partner pairs and sends 8 MiB. Reports the time against the same run
   without the flood (target <= 2x).

Runs inside a private network namespace (re-starts itself through
scripts/netns-run.sh when needed); every packet stays on its loopback.
"""
import argparse
import os
import random
import selectors
import shutil
import socket
import statistics
import struct
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "link"))
from bench_link import MIB, NETNS_RUN, PIN, Peer, free_port, make_data  # noqa: E402

THREAD_TARGET = 64


def text(s):
    data = s.encode()
    return struct.pack(">H", len(data)) + data


def random_id():
    return "{" + os.urandom(16).hex().upper() + "}"


def datagram(kind, body):
    return b"ZTDP" + bytes([1, kind]) + body


class Background:
    """Runs self._run on a thread from `with` until the end of the block."""

    def __init__(self):
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        self.thread.join()


class DatagramFlood(Background):
    """Sends `rate` datagrams a second to the discovery port until stopped."""

    def __init__(self, port, rate, partner=lambda: None):
        super().__init__()
        self.port, self.rate, self.partner = port, rate, partner
        self.sent = 0

    def _one(self, i):
        kind = i % 10
        if kind < 6:  # shutdown notices, a new nonce each, half of them naming the real partner
            claimed = (self.partner() if kind % 2 else None) or random_id()
            return datagram(3, text(claimed) + os.urandom(16) + struct.pack(">H", 1) + text(random_id()) +
                            os.urandom(32))
        if kind == 6:
            return datagram(1, text(random_id()) + struct.pack(">IH", random.getrandbits(32) | 1, 9))
        if kind == 7:
            return datagram(2, text(random_id()) + text("RuvuRarodarerIredide") + text("x") +
                            struct.pack(">HI", 1, random.getrandbits(32)))
        return os.urandom(random.randint(1, 200))

    def _run(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        target = ("127.255.255.255", self.port)
        batch = max(1, self.rate // 100)
        start = time.perf_counter()
        while not self.stop.is_set():
            for _ in range(batch):
                try:
                    s.sendto(self._one(self.sent), target)
                except OSError:
                    pass
                self.sent += 1
            ahead = self.sent / self.rate - (time.perf_counter() - start)
            if ahead > 0:
                time.sleep(ahead)
        self.seconds = time.perf_counter() - start
        s.close()


class ThreadSampler(Background):
    """The largest thread count of a process, sampled every 50 ms."""

    def __init__(self, pid):
        super().__init__()
        self.pid, self.most = pid, 0

    def _run(self):
        while not self.stop.wait(0.05):
            try:
                self.most = max(self.most, len(os.listdir(f"/proc/{self.pid}/task")))
            except OSError:
                return


def listening_port(pid):
    """The TCP port the process listens on (its manager's listener)."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[3] == "0A" and fields[9] in inodes:
                return int(fields[1].split(":")[1], 16)
    return None


def listener(peer, port, inbox, extra=()):
    p = Peer([peer, "listen", "--pin", PIN, "--port", str(port), "--inbox", inbox, "--timeout", "900", *extra])
    if p.wait_event("ready", 30)[1] is None:
        sys.exit(f"bench_flood: the listening peer did not start:\n{p.stderr}")
    return p


def pair_and_send(peer, port, path, size):
    """One discover run that pairs and sends the file: seconds from its start
    to its exit, or None when it failed."""
    start = time.perf_counter()
    sender = Peer([peer, "discover", "--pin", PIN, "--port", str(port), "--timeout", "120",
                   "--send-file", "flood-bench", path])
    status, _ = sender.finish(150)
    _, sent = sender.first("sent")
    if status != 0 or not sent or not sent["ok"] or sent["bytes"] != size:
        print(f"  pair-and-send FAILED (exit {status}):\n{sender.stderr}")
        return None
    return time.perf_counter() - start


def stop(p):
    if p.proc.returncode is None:
        p.proc.terminate()
        p.finish(30)


def datagram_flood(peer, args, small, scratch, busy):
    port = free_port()
    inbox = tempfile.mkdtemp(prefix="inbox-", dir=scratch)
    lst = listener(peer, port, inbox)
    stream = None
    try:
        partner = lambda: next((e["manager"] for _, e in lst.events if e["event"] == "paired"), None)  # noqa: E731
        with ThreadSampler(lst.proc.pid) as threads, DatagramFlood(port, args.rate, partner) as flood:
            if busy:
                big, big_digest = make_data(args.data, args.stream_mib)
                time.sleep(1)
                stream = Peer([peer, "discover", "--pin", PIN, "--port", str(port), "--timeout", "600",
                               "--send-file", "big", big])
                stream_status, _ = stream.finish(600)
            time.sleep(max(0.0, args.seconds - (time.perf_counter() - lst.started)))
        alive = lst.proc.poll() is None
        stored_ok = None
        if busy:
            stored = [e for _, e in lst.events if e["event"] == "resource" and e.get("hint") == "big"]
            stored_ok = stream_status == 0 and bool(stored) and stored[0]["sha256"] == big_digest
        after = pair_and_send(peer, port, small[0], small[1]) if alive else None
    finally:
        stop(lst)
        shutil.rmtree(inbox, ignore_errors=True)
    where = f"while storing a {args.stream_mib} MiB stream" if busy else "at rest"
    print(f"datagram flood {where}: {flood.sent} datagrams in {flood.seconds:.1f} s "
          f"({flood.sent / flood.seconds:.0f}/s)")
    print(f"  listener survived: {'yes' if alive else 'NO'}; most threads {threads.most} "
          f"(target <= {THREAD_TARGET})   {'met' if alive and threads.most <= THREAD_TARGET else 'MISSED'}")
    if busy:
        print(f"  the {args.stream_mib} MiB stream was stored whole: {'yes' if stored_ok else 'NO'}")
    print(f"  pair and send 8 MiB right after: " + (f"{after:.2f} s" if after else "FAILED"))


class IdleConnections(Background):
    """Holds `count` connections from `addresses` loopback addresses that send
    nothing, and opens a new one as soon as one is closed."""

    def __init__(self, port, count, addresses):
        super().__init__()
        self.port, self.reopened = port, 0
        self.sources = [f"127.0.1.{1 + i % addresses}" for i in range(count)]

    def _open(self, source):
        s = socket.socket()
        s.bind((source, 0))
        s.connect(("127.0.0.1", self.port))
        s.setblocking(False)
        return s

    def _run(self):
        sel = selectors.DefaultSelector()
        for source in self.sources:
            sel.register(self._open(source), selectors.EVENT_READ, source)
        while not self.stop.is_set():
            for key, _ in sel.select(0.05):
                try:
                    if key.fileobj.recv(4096):
                        continue
                except OSError:
                    pass
                sel.unregister(key.fileobj)
                key.fileobj.close()
                sel.register(self._open(key.data), selectors.EVENT_READ, key.data)
                self.reopened += 1
        for key in list(sel.get_map().values()):
            key.fileobj.close()


def idle_flood(peer, args, small, scratch):
    port = free_port()
    inbox = tempfile.mkdtemp(prefix="inbox-", dir=scratch)
    lst = listener(peer, port, inbox)
    try:
        tcp = listening_port(lst.proc.pid)
        quiet = [pair_and_send(peer, port, *small) for _ in range(args.runs)]
        rows = {}
        for addresses in (8, 40):
            with IdleConnections(tcp, 64, addresses) as flood:
                time.sleep(0.5)
                rows[addresses] = ([pair_and_send(peer, port, *small) for _ in range(args.runs)], flood.reopened)
    finally:
        stop(lst)
        shutil.rmtree(inbox, ignore_errors=True)
    if None in quiet:
        print("idle-connection flood: the run without the flood FAILED")
        return
    base = statistics.median(quiet)
    print(f"idle-connection flood: pair and send 8 MiB, median of {args.runs} "
          f"(includes the 2.9 s search window)")
    print(f"  without the flood        {base:6.2f} s   runs {', '.join(f'{x:.2f}' for x in quiet)}")
    for addresses, (runs, reopened) in rows.items():
        if None in runs:
            print(f"  64 idle from {addresses:2} addresses  FAILED")
            continue
        ratio = statistics.median(runs) / base
        print(f"  64 idle from {addresses:2} addresses  {statistics.median(runs):6.2f} s   runs "
              f"{', '.join(f'{x:.2f}' for x in runs)}   {ratio:.2f}x (target <= 2x)   "
              f"{'met' if ratio <= 2 else 'MISSED'}   ({reopened} connections re-opened)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--rate", type=int, default=10000)
    parser.add_argument("--stream-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--data", default=os.path.join(HERE, "..", "data"))
    args = parser.parse_args()
    if os.environ.get("ZT_IN_NETNS") != "1":
        os.execv(NETNS_RUN, [NETNS_RUN, sys.executable, os.path.abspath(__file__)] + sys.argv[1:])

    peer = os.path.join(os.path.abspath(args.build), "bin", "zorvinka-peer")
    if not os.path.exists(peer):
        sys.exit(f"bench_flood: {peer} is missing (build zorvinka-peer first)")
    small = (make_data(args.data, 8)[0], 8 * MIB)
    scratch = tempfile.mkdtemp(prefix="zorvinka-flood-bench-", dir=args.data)
    print(f"\n== flood: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    try:
        datagram_flood(peer, args, small, scratch, busy=False)
        datagram_flood(peer, args, small, scratch, busy=True)
        idle_flood(peer, args, small, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
