#!/usr/bin/env python3
"""How soon a close of the window, and Storno, end an upload whose partner
has stopped reading: the close under the first text, Storno under the
stream. Goals: the window gone in under 2 s, the upload ended by Storno in
under 1 s. The window runs offscreen against zorvinka-peer on loopback; must
run inside scripts/netns-run.sh. The suite's tests bound these only loosely
(they catch a wait on the partner's limits); the figures live here.

    bench_stop.py BUILD_DIR [--runs N] [--size-mib N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_stalls import make_project  # noqa: E402

GOALS_MS = {"close": 2000, "storno": 1000}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size-mib", type=int, default=64)
    args = parser.parse_args()
    bench = os.path.join(os.path.abspath(args.build), "bin", "upload-bench")
    scratch = tempfile.mkdtemp(prefix="zorvinka-stop-bench-")
    try:
        # More than the sockets hold while the partner does not read.
        project = make_project(scratch, args.size_mib)
        env = dict(os.environ, HOME=scratch, TMPDIR=scratch)
        figures = {}
        for how in GOALS_MS:
            figures[how] = []
            for _ in range(args.runs):
                out = subprocess.run([bench, "--stalled", how, os.path.join(project, "projekt.opx")], check=True,
                                     capture_output=True, text=True, env=env).stdout.split()
                figures[how].append(int(dict(zip(out[0::2], out[1::2]))[f"{how}_ms"]))
    finally:
        shutil.rmtree(scratch)

    print(f"\n== stopping an upload on a stalled partner ({os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f}, {args.runs} runs)")
    missed = False
    for how, goal in GOALS_MS.items():
        worst = max(figures[how])
        ok = worst < goal
        missed = missed or not ok
        print(f"{how:8} median {statistics.median(figures[how]):6.0f} ms   longest {worst:6d} ms   "
              f"(goal < {goal})   {'met' if ok else 'MISSED'}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
