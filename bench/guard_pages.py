#!/usr/bin/env python3
"""Guard pages against none: the product's time and the buffers' huge pages.

    bench/guard_pages.py [--bin build/matrix_benchmark] [--sizes 1000 2000] [--repeat 5]

Runs the benchmark with CUDACPU_GUARD_PAGES=1 (the default) and =0,
interleaved, so that drift of the machine hits both alike, each timed by
the precise report's window, to the microsecond. While each run goes on,
/proc/PID/smaps_rollup is polled for the peak AnonHugePages, which is
printed as a share of the 16 N^2 bytes of buffers.
"""

import argparse
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from sweeplib import environment  # noqa: E402

environment.enter("guard_pages", __file__)

from benchlib import start, stoppable  # noqa: E402
from sweeplib import running  # noqa: E402


def huge_kib(pid):
    try:
        text = Path(f"/proc/{pid}/smaps_rollup").read_text()
    except OSError:
        return 0
    m = re.search(r"^AnonHugePages:\s+(\d+) kB", text, re.M)
    return int(m.group(1)) if m else 0


def run(binary, n, guard):
    env = {"CUDACPU_GUARD_PAGES": "1" if guard else "0", running.PRECISE_SETTING: "1", "PATH": "/usr/bin:/bin"}
    with start([binary, n], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env) as p:
        peak = 0
        while p.poll() is None:
            peak = max(peak, huge_kib(p.pid))
            time.sleep(0.005)
        out, err = p.communicate()
    try:
        running.milliseconds(binary, n, p.returncode, out, err)  # the run's own failure, if it failed
    except running.RunError as e:
        sys.exit(f"guard_pages: {e}")
    window = running.PRECISE_LINE.findall(err)
    if len(window) != 1:
        sys.exit(f"guard_pages: N={n}: {binary} printed no precise line, {err.strip()!r}")
    return int(window[0][0]) / 1000, peak * 1024 / (16 * n * n)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bin", default=str(ROOT / "build" / "matrix_benchmark"))
    p.add_argument("--sizes", type=int, nargs="+", default=[1000, 2000])
    p.add_argument("--repeat", type=int, default=5)
    args = p.parse_args()
    if args.repeat < 1 or any(n < 1 for n in args.sizes):
        p.error("--sizes and --repeat must be positive")
    if not Path(args.bin).is_file():
        p.error(f"--bin {args.bin}: no such file (build it first)")

    print(f"median of {args.repeat} interleaved runs each, on the precise window; "
          f"huge: peak AnonHugePages / 16 N^2")
    print(f"{'N':>6} {'guard ms':>9} {'none ms':>9} {'ratio':>7} {'guard huge':>11} {'none huge':>10}")
    for n in args.sizes:
        results = {True: [], False: []}
        for _ in range(args.repeat):
            for guard in (True, False):
                results[guard].append(run(args.bin, n, guard))
        ms = {g: statistics.median(t for t, _ in r) for g, r in results.items()}
        huge = {g: min(h for _, h in r) for g, r in results.items()}
        ratio = ms[True] / ms[False] if ms[False] else float("nan")
        print(f"{n:>6} {ms[True]:>9.2f} {ms[False]:>9.2f} {ratio:>7.3f} {huge[True]:>11.3f} {huge[False]:>10.3f}",
              flush=True)


if __name__ == "__main__":
    sys.exit(stoppable("guard_pages", main))
