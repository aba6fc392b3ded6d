#!/usr/bin/env python3
"""Link benchmark: one large stream between two zorvinka-peer processes on
loopback against raw loopback TCP in the same run, the peak memory of both
peers, and the time from the start of a search to a connected profile, with
the unicast datagrams that search swept with.
Runs inside a private network namespace (re-starts itself through
scripts/netns-run.sh when needed), on a random free discovery port.

    bench_link.py BUILD_DIR [--size-mib N] [--runs N] [--data DIR] [--no-latency]

Throughput is the `sent` line of the sending peer: bytes over the time from
the start of the send to its acknowledgement. Targets: at least 0.25x raw
loopback TCP; at most 64 MiB peak RSS for each peer (judged on a 4 GiB
stream); at most 300 ms beyond the 2,900 ms search window to connect, and
no unicast sweep datagram when the partner answers the broadcast (the search
runs on every interface, as the window's does, with a subnet it could sweep
on a veth pair of the namespace; one search nobody answers shows the count).
Figures taken while other jobs use the cores are noisy.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NETNS_RUN = os.path.join(HERE, "..", "..", "scripts", "netns-run.sh")
PRODUCT_PORT = 47474
SEARCH_WINDOW_MS = 2900
PIN = "4711"
MIB = 1 << 20


def make_data(data, size_mib):
    """A file of random bytes, kept for later runs, and its SHA-256."""
    os.makedirs(data, exist_ok=True)
    path = os.path.join(data, f"link-{size_mib}MiB.bin")
    digest_path = path + ".sha256"
    if os.path.exists(path) and os.path.getsize(path) == size_mib * MIB and os.path.exists(digest_path):
        with open(digest_path) as f:
            return path, f.read().strip()
    digest = hashlib.sha256()
    with open(path + ".part", "wb") as f:
        for _ in range(size_mib):
            block = os.urandom(MIB)
            digest.update(block)
            f.write(block)
    os.replace(path + ".part", path)
    with open(digest_path, "w") as f:
        f.write(digest.hexdigest() + "\n")
    return path, digest.hexdigest()


def free_port():
    """A random port free for UDP and TCP, never the product's."""
    while True:
        port = random.randint(20000, 60999)
        if port == PRODUCT_PORT:
            continue
        try:
            for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
                with socket.socket(socket.AF_INET, kind) as s:
                    s.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue


class Peer:
    """A zorvinka-peer process whose JSON lines are collected with the time
    (since its start) at which each arrived."""

    def __init__(self, args):
        self.started = time.perf_counter()
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.events = []
        self.cond = threading.Condition()
        self.stderr = ""
        self.ended = False
        self.rss = None
        self.readers = [threading.Thread(target=self._read_stdout), threading.Thread(target=self._read_stderr)]
        for r in self.readers:
            r.start()

    def _read_stdout(self):
        for line in self.proc.stdout:
            at = time.perf_counter() - self.started
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self.cond:
                self.events.append((at, event))
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def _read_stderr(self):
        self.stderr = self.proc.stderr.read()

    def wait_event(self, name, timeout):
        with self.cond:
            self.cond.wait_for(lambda: any(e["event"] == name for _, e in self.events) or self.ended,
                               timeout)
            return self.first(name)

    def first(self, name):
        return next(((at, e) for at, e in self.events if e["event"] == name), (None, None))

    def finish(self, timeout):
        """Waits for the exit; gives the exit status and the peak RSS in bytes.
        Reaped here through wait4 (never Popen.wait/poll) for its rusage."""
        deadline = time.monotonic() + timeout
        pid = 0
        while not pid and time.monotonic() < deadline:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if not pid:
                time.sleep(0.02)
        if not pid:
            self.proc.kill()
            _, status, usage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.rss = usage.ru_maxrss * 1024
        self.cpu = usage.ru_utime + usage.ru_stime
        for r in self.readers:
            r.join()
        return self.proc.returncode, self.rss


def stream_run(peer, path, digest, size, scratch):
    port = free_port()
    inbox = tempfile.mkdtemp(prefix="inbox-", dir=scratch)
    timeout = 120 + size // (20 * MIB)  # at worst 20 MB/s
    listener = Peer([peer, "listen", "--pin", PIN, "--port", str(port), "--inbox", inbox,
                     "--exit-after", "1", "--timeout", str(timeout)])
    try:
        if listener.wait_event("ready", 30)[1] is None:
            sys.exit(f"bench_link: the listening peer did not start:\n{listener.stderr}")
        sender = Peer([peer, "discover", "--pin", PIN, "--port", str(port), "--timeout", str(timeout),
                       "--send-file", "big", path])
        sender_status, sender_rss = sender.finish(timeout + 30)
        listener_status, listener_rss = listener.finish(60)
    finally:
        if listener.proc.returncode is None:
            listener.proc.kill()
        shutil.rmtree(inbox, ignore_errors=True)
    _, sent = sender.first("sent")
    _, received = listener.first("resource")
    connected_at, _ = sender.first("connected")
    problems = []
    if sender_status != 0 or not sent or not sent["ok"] or sent["bytes"] != size:
        problems.append(f"send failed (exit {sender_status}, sent {sent}):\n{sender.stderr}")
    if listener_status != 0 or not received or received["size"] != size or received["sha256"] != digest:
        problems.append(f"receive failed (exit {listener_status}, resource {received}):\n{listener.stderr}")
    if problems:
        sys.exit("bench_link: " + "\n".join(problems))
    return {
        "mbps": sent["bytes"] / 1e6 / (max(sent["ms"], 1) / 1000),
        "ms": sent["ms"],
        "sender_rss": sender_rss,
        "listener_rss": listener_rss,
        "connected_ms": connected_at * 1000 if connected_at is not None else None,
        "sender_cpu": sender.cpu,
        "listener_cpu": listener.cpu,
    }


def raw_tcp_mbps(size):
    """Raw loopback TCP for the same byte count: iperf3 when installed, else a
    plain socket copy."""
    if shutil.which("iperf3"):
        port = free_port()
        server = subprocess.Popen(["iperf3", "-s", "-1", "-B", "127.0.0.1", "-p", str(port)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(50):
                out = subprocess.run(["iperf3", "-c", "127.0.0.1", "-p", str(port), "-n", str(size), "-J"],
                                     capture_output=True, text=True)
                try:
                    received = json.loads(out.stdout)["end"]["sum_received"]
                    return received["bits_per_second"] / 8 / 1e6, "iperf3"
                except (ValueError, KeyError):
                    pass
                time.sleep(0.1)  # the server is not up yet
        finally:
            server.kill()
            server.wait()
        sys.exit("bench_link: iperf3 did not run")

    server = socket.create_server(("127.0.0.1", 0))
    port = server.getsockname()[1]

    def receive():
        conn, _ = server.accept()
        with conn:
            buffer = bytearray(MIB)
            while conn.recv_into(buffer):
                pass

    receiver = threading.Thread(target=receive)
    receiver.start()
    block = b"\xa5" * MIB
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as client:
        for offset in range(0, size, MIB):
            client.sendall(block[:min(MIB, size - offset)])
    receiver.join()
    server.close()
    return size / 1e6 / (time.perf_counter() - start), "socket copy"


# A subnet for a search on every interface to sweep, on one end of a veth
# pair inside this namespace: what goes there reaches the other end, which
# has no address, and nothing further.
SWEEP_LINK, SWEEP_PEER, SWEEP_SUBNET = "zt-sweep0", "zt-sweep1", "10.250.0.1/24"


def add_sweep_link():
    steps = [["ip", "link", "add", SWEEP_LINK, "type", "veth", "peer", "name", SWEEP_PEER],
             ["ip", "addr", "add", SWEEP_SUBNET, "brd", "+", "dev", SWEEP_LINK],
             ["ip", "link", "set", SWEEP_LINK, "up"], ["ip", "link", "set", SWEEP_PEER, "up"]]
    for step in steps:
        if subprocess.run(step, capture_output=True).returncode != 0:
            remove_sweep_link()
            return False
    return True


def remove_sweep_link():
    subprocess.run(["ip", "link", "del", SWEEP_LINK], capture_output=True)


def connect_latency(build, lone_search):
    """tether-bench on the default settings, searching on every interface:
    the search-to-connected time, the sweep datagrams of that search and, with
    lone_search, those of a search nobody answers."""
    tool = os.path.join(build, "bin", "tether-bench")
    if not os.path.exists(tool):
        return None
    args = [tool, "1", "--lan"] + (["--lone-search"] if lone_search else [])
    out = subprocess.run(args, capture_output=True, text=True, timeout=120)
    figures = {}
    for line in out.stdout.splitlines():
        if line.startswith("discovery-to-connected:"):
            figures["ms"] = float(line.split()[1])
        elif line.startswith("sweep datagrams:"):
            figures["swept"] = int(line.split()[2])
        elif line.startswith("a search nobody answers:"):
            figures["lone_swept"] = int(line.split("sweep datagrams ")[1].split(",")[0])
    return figures if "ms" in figures and "swept" in figures else None


def mib(n):
    return f"{n / MIB:.1f} MiB" if n is not None else "?"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--data", default=os.path.join(HERE, "..", "data"))
    parser.add_argument("--latency", action=argparse.BooleanOptionalAction, default=True,
                        help="also measure the search-to-connected time (tether-bench)")
    args = parser.parse_args()
    if os.environ.get("ZT_IN_NETNS") != "1":
        os.execv(NETNS_RUN, [NETNS_RUN, sys.executable, os.path.abspath(__file__)] + sys.argv[1:])

    build = os.path.abspath(args.build)
    peer = os.path.join(build, "bin", "zorvinka-peer")
    if not os.path.exists(peer):
        sys.exit(f"bench_link: {peer} is missing (build zorvinka-peer first)")
    size = args.size_mib * MIB
    path, digest = make_data(args.data, args.size_mib)
    scratch = tempfile.mkdtemp(prefix="zorvinka-link-bench-", dir=args.data)
    try:
        # Warm the page cache so the first run does not measure the disk.
        with open(path, "rb") as f:
            while f.read(8 * MIB):
                pass
        runs, raws = [], []
        for _ in range(args.runs):
            runs.append(stream_run(peer, path, digest, size, scratch))
            raw, how = raw_tcp_mbps(size)
            raws.append(raw)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    ours, theirs = statistics.median(r["mbps"] for r in runs), statistics.median(raws)
    print(f"\n== link: {args.size_mib} MiB stream between two zorvinka-peer processes on loopback")
    print(f"{args.runs} runs, {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    print(f"stream (send to acknowledgement)  median {ours:8.1f} MB/s   runs "
          f"{', '.join(f'{mbps:.1f}' for mbps in (r['mbps'] for r in runs))}  "
          f"({', '.join(str(ms) for ms in (r['ms'] for r in runs))} ms)")
    print(f"{'raw loopback TCP (' + how + ')':34}median {theirs:8.1f} MB/s   runs {', '.join(f'{x:.1f}' for x in raws)}")
    ratio = ours / theirs
    print(f"stream vs raw TCP  {ratio:5.2f}   (target >= 0.25)   {'met' if ratio >= 0.25 else 'MISSED'}")
    sender_rss = max(r["sender_rss"] for r in runs)
    listener_rss = max(r["listener_rss"] for r in runs)
    limit = 64 * MIB
    verdict = "met" if max(sender_rss, listener_rss) <= limit else "MISSED"
    if size < 4096 * MIB:
        verdict = f"{verdict} (the target is for a 4096 MiB stream)"
    print(f"peak RSS: sender {mib(sender_rss)}, receiver {mib(listener_rss)}   (target <= 64 MiB each)   {verdict}")
    # Wall-clock figures suffer when other jobs take the cores; CPU time less so.
    print(f"CPU time per GiB: sender {statistics.median(r['sender_cpu'] for r in runs) * MIB * 1024 / size:.2f} s, "
          f"receiver {statistics.median(r['listener_cpu'] for r in runs) * MIB * 1024 / size:.2f} s "
          f"(with storing and hashing after the acknowledgement)")
    connected = [r["connected_ms"] for r in runs if r["connected_ms"] is not None]
    if connected:
        print(f"zorvinka-peer discover: start to connected  median {statistics.median(connected):.0f} ms")

    if args.latency:
        linked = add_sweep_link()
        try:
            results = [r for r in (connect_latency(build, i == 0) for i in range(args.runs)) if r is not None]
        finally:
            if linked:
                remove_sweep_link()
        if not results:
            print("search to connected: tether-bench is missing or failed (build tether-bench)")
            return
        latencies = [r["ms"] for r in results]
        beyond = statistics.median(latencies) - SEARCH_WINDOW_MS
        print(f"search to connected (tether-bench, every interface)  median {statistics.median(latencies):.0f} ms   "
              f"runs {', '.join(f'{x:.0f}' for x in latencies)}")
        print(f"beyond the {SEARCH_WINDOW_MS} ms window  {beyond:.0f} ms   (target <= 300 ms)   "
              f"{'met' if beyond <= 300 else 'MISSED'}")
        swept = max(r["swept"] for r in results)
        where = f"{SWEEP_LINK} {SWEEP_SUBNET} to sweep" if linked else "no subnet to sweep (no veth pair)"
        print(f"unicast sweep datagrams when the partner answers the broadcast  {swept}   (target 0)   "
              f"{'met' if swept == 0 else 'MISSED'}   ({where})")
        lone = [r["lone_swept"] for r in results if "lone_swept" in r]
        if lone:
            print(f"unicast sweep datagrams of a search nobody answers  {lone[0]}")


if __name__ == "__main__":
    main()
