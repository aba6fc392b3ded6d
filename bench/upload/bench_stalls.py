#!/usr/bin/env python3
"""How long the window's GUI thread goes without serving its event loop:
(a) while uploading a 600 MB project, (b) while storing a 600 MB file the
partner sends, (c) while connecting with three paired partners (the second
"Připojit" unpairs all three first). Goal: at most 100 ms each. The window
runs offscreen against zorvinka-peer on loopback; must run inside
scripts/netns-run.sh.

    bench_stalls.py BUILD_DIR [--size-mib N]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

GOAL_MS = 100


def make_project(scratch, size_mib):
    """A project of size_mib MiB below scratch, of content that does not
    compress: packing and sending both see it all. Its folder."""
    project = os.path.join(scratch, "projekt")
    os.makedirs(os.path.join(project, "data"))
    with open(os.path.join(project, "projekt.opx"), "w") as f:
        f.write("<projekt/>\n")
    chunk = 8 << 20
    for i in range(max(1, size_mib * (1 << 20) // chunk)):
        with open(os.path.join(project, "data", f"part{i:03}.bin"), "wb") as f:
            f.write(os.urandom(chunk))
    return project


def run(build, args, scratch):
    env = dict(os.environ, HOME=scratch, TMPDIR=scratch)
    out = subprocess.run([os.path.join(build, "bin", "upload-bench")] + args, check=True,
                         capture_output=True, text=True, env=env).stdout.split()
    return dict(zip(out[0::2], out[1::2]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--size-mib", type=int, default=600)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    scratch = tempfile.mkdtemp(prefix="zorvinka-stall-bench-")
    try:
        project = make_project(scratch, args.size_mib)
        big = os.path.join(scratch, "big.bin")
        with open(big, "wb") as f:
            for _ in range(args.size_mib):
                f.write(os.urandom(1 << 20))

        rows = []
        upload = run(build, [os.path.join(project, "projekt.opx"), "1"], scratch)
        rows.append((f"upload of {args.size_mib} MiB", float(upload["upload_s"]), int(upload["stall_ms"])))
        receive = run(build, ["--receive", big], scratch)
        rows.append((f"receive of {args.size_mib} MiB", float(receive["receive_s"]), int(receive["stall_ms"])))
        connect = subprocess.run([os.path.join(build, "bin", "upload-bench"), "--connect", "3"], check=True,
                                 capture_output=True, text=True,
                                 env=dict(os.environ, HOME=scratch, TMPDIR=scratch)).stdout.splitlines()
        for line in connect:
            name, seconds, _, stall = line.split()
            rows.append((f"connect, 3 partners ({name[:9]})", float(seconds), int(stall)))
    finally:
        shutil.rmtree(scratch)

    print(f"\n== GUI thread stalls ({os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f})")
    missed = False
    for name, seconds, stall in rows:
        ok = stall <= GOAL_MS
        missed = missed or not ok
        print(f"{name:34} {seconds:7.2f} s   longest stall {stall:5d} ms   "
              f"(goal <= {GOAL_MS})   {'met' if ok else 'MISSED'}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
