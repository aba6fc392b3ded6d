#!/usr/bin/env python3
"""Packing benchmark: zorvinka-zip against Info-ZIP `zip -r -q -6` and
Python's zipfile at level 6, on the generated project folder and on 70,000
tiny files.

    bench_zip.py BUILD_DIR [--runs N] [--data DIR]

Runs alternate between the tools (so load changes hit all of them alike);
prints the median wall time, MB/s of input, the ratios to Info-ZIP and each
tool's peak RSS (from /usr/bin/time -v). Targets on 2 cores: throughput at
least 2.2x Info-ZIP's, peak RSS at most 128 MiB, tiny files in at most 0.35x
Info-ZIP's time. Figures taken while other jobs use the cores are noisy.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

PY_ZIP = r"""
import os, sys, zipfile
archive, root = sys.argv[1:3]
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for folder, dirs, files in os.walk(root):
        for name in files:
            full = os.path.join(folder, name)
            z.write(full, os.path.relpath(full, root))
"""


def tools(build):
    zorvinka = os.path.join(build, "bin", "zorvinka-zip")
    return {
        "zorvinka-zip": lambda out, src: ([zorvinka, out, src], None),
        "Info-ZIP zip -6": lambda out, src: (["zip", "-r", "-q", "-6", out, "."], src),
        "Python zipfile 6": lambda out, src: ([sys.executable, "-c", PY_ZIP, out, src], None),
    }


def run_once(make, out, src):
    if os.path.exists(out):
        os.remove(out)
    args, cwd = make(out, src)
    with tempfile.NamedTemporaryFile("r") as stats:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-v", "-o", stats.name, *args], cwd=cwd, check=True,
                       stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        text = stats.read()
    rss_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    cpu = sum(float(re.search(rf"{kind} time \(seconds\): ([\d.]+)", text).group(1)) for kind in ("User", "System"))
    return elapsed, rss_kib, os.path.getsize(out), cpu


def folder_bytes(root):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(root) for f in fs)


def bench(name, src, build, runs, scratch):
    print(f"\n== {name}: {src}")
    size = folder_bytes(src)
    # Warm the page cache so that no tool pays for the first read alone.
    for d, _, fs in os.walk(src):
        for f in fs:
            with open(os.path.join(d, f), "rb") as fh:
                while fh.read(1 << 20):
                    pass
    results = {t: [] for t in tools(build)}
    for _ in range(runs):
        for tool, make in tools(build).items():
            results[tool].append(run_once(make, os.path.join(scratch, "out.zip"), src))
    rows = {}
    for tool, rs in results.items():
        rows[tool] = (statistics.median(r[0] for r in rs), max(r[1] for r in rs), rs[-1][2],
                      statistics.median(r[3] for r in rs))
    base = rows["Info-ZIP zip -6"][0]
    print(f"input {size / 1e6:.1f} MB, {runs} alternating runs per tool, {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f}")
    # CPU seconds (user + system) show the work apart from the machine's load.
    print(f"{'tool':18} {'median s':>9} {'MB/s':>8} {'speed vs zip':>13} {'time vs zip':>12} {'peak RSS':>12} "
          f"{'archive MB':>11} {'CPU s':>7}")
    for tool, (t, rss, out, cpu) in rows.items():
        print(f"{tool:18} {t:9.2f} {size / 1e6 / t:8.1f} {base / t:12.2f}x {t / base:12.2f} {rss / 1024:8.1f} MiB "
              f"{out / 1e6:11.1f} {cpu:7.2f}")
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--data", default=os.path.join(HERE, "..", "data"))
    args = parser.parse_args()
    runs, data = args.runs, args.data
    build = os.path.abspath(args.build)
    for tool in ("zip", "/usr/bin/time"):
        if not shutil.which(tool):
            sys.exit(f"bench_zip: {tool} is missing (scripts/install-deps.sh --bench installs it)")
    project = os.path.join(data, "zip-project")
    tiny = os.path.join(data, "zip-tiny")
    subprocess.run([sys.executable, os.path.join(HERE, "make_project.py"), project], check=True)
    subprocess.run([sys.executable, os.path.join(HERE, "make_project.py"), "--tiny", tiny], check=True)
    scratch = tempfile.mkdtemp(prefix="zorvinka-bench-", dir=data)
    try:
        p = bench("project folder", project, build, runs, scratch)
        t = bench("70,000 tiny files", tiny, build, runs, scratch)
    finally:
        shutil.rmtree(scratch)
    speed = p["Info-ZIP zip -6"][0] / p["zorvinka-zip"][0]
    rss = max(p["zorvinka-zip"][1], t["zorvinka-zip"][1]) / 1024
    tiny_ratio = t["zorvinka-zip"][0] / t["Info-ZIP zip -6"][0]
    print("\n== targets (2 cores)")
    print(f"throughput vs Info-ZIP  {speed:5.2f}x  (target >= 2.20x)  {'met' if speed >= 2.2 else 'MISSED'}")
    print(f"peak RSS                {rss:5.1f} MiB (target <= 128 MiB) {'met' if rss <= 128 else 'MISSED'}")
    print(f"tiny files time vs zip  {tiny_ratio:5.2f}   (target <= 0.35)   {'met' if tiny_ratio <= 0.35 else 'MISSED'}")


if __name__ == "__main__":
    main()
