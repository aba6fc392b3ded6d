#!/usr/bin/env python3
"""Whole-upload benchmark: the window's upload of the generated ~300 MB
project (click to last log line, zorvinka-peer listening on loopback) against
Info-ZIP `zip -r -q -6` plus a raw loopback TCP copy of its archive into a
file, in the same run. Must run inside scripts/netns-run.sh.

    bench_upload.py BUILD_DIR [--runs N] [--data DIR]

Runs alternate (one upload, one baseline) so that load changes hit both.
Target: the upload takes at most 0.5x the baseline. Figures taken while
other jobs use the cores are noisy.
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def loopback_copy(path, target):
    """Sends the file over a loopback TCP connection into target."""
    server = socket.create_server(("127.0.0.1", 0))
    port = server.getsockname()[1]

    def receive():
        conn, _ = server.accept()
        with conn, open(target, "wb") as out:
            buffer = bytearray(1 << 20)
            view = memoryview(buffer)
            while True:
                n = conn.recv_into(buffer)
                if not n:
                    break
                out.write(view[:n])

    receiver = threading.Thread(target=receive)
    receiver.start()
    with socket.create_connection(("127.0.0.1", port)) as client, open(path, "rb") as f:
        client.sendfile(f)
    receiver.join()
    server.close()


def baseline(project, scratch):
    archive = os.path.join(scratch, "baseline.zip")
    if os.path.exists(archive):
        os.remove(archive)
    start = time.perf_counter()
    subprocess.run(["zip", "-r", "-q", "-6", archive, "."], cwd=project, check=True)
    loopback_copy(archive, os.path.join(scratch, "received.zip"))
    return time.perf_counter() - start


def upload(build, project):
    out = subprocess.run([os.path.join(build, "bin", "upload-bench"), os.path.join(project, "projekt.opx"), "1"],
                         check=True, capture_output=True, text=True, env=dict(os.environ, HOME=os.environ["TMPDIR"]))
    fields = out.stdout.split()
    return float(fields[1]), float(fields[3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--data", default=os.path.join(HERE, "..", "data"))
    args = parser.parse_args()
    runs, data = args.runs, args.data
    if not shutil.which("zip"):
        sys.exit("bench_upload: zip is missing (scripts/install-deps.sh --bench installs it)")
    build = os.path.abspath(args.build)
    project = os.path.join(data, "zip-project")
    subprocess.run([sys.executable, os.path.join(HERE, "..", "zip", "make_project.py"), project], check=True)
    scratch = tempfile.mkdtemp(prefix="zorvinka-upload-bench-", dir=data)
    # The window's temporary folder and HOME go to the scratch folder too.
    os.environ["TMPDIR"] = scratch
    try:
        for d, _, fs in os.walk(project):
            for f in fs:
                with open(os.path.join(d, f), "rb") as fh:
                    while fh.read(1 << 20):
                        pass
        ours, packs, theirs = [], [], []
        for _ in range(runs):
            total, packed = upload(build, project)
            ours.append(total)
            packs.append(packed)
            theirs.append(baseline(project, scratch))
    finally:
        shutil.rmtree(scratch)
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(project) for f in fs)
    u, b = statistics.median(ours), statistics.median(theirs)
    print(f"\n== whole upload: {project}")
    print(f"input {size / 1e6:.1f} MB, {runs} alternating runs, {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"window upload (click to last line)    median {u:7.2f} s   runs {', '.join(f'{x:.2f}' for x in ours)}")
    print(f"  of which packing (to the next line) median {statistics.median(packs):7.2f} s, "
          f"sending median {statistics.median(t - p for t, p in zip(ours, packs)):.2f} s")
    print(f"zip -r -6 + loopback copy (baseline)  median {b:7.2f} s   runs {', '.join(f'{x:.2f}' for x in theirs)}")
    ratio = u / b
    print(f"upload time vs baseline  {ratio:5.2f}   (target <= 0.50)   {'met' if ratio <= 0.5 else 'MISSED'}")


if __name__ == "__main__":
    main()
