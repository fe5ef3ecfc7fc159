#!/usr/bin/env python3
"""What running block by block costs the benchmark's scalar path.

    bench/block_by_block.py [--sizes 1000 2000] [--repeat 5]

Without the lane pass (no clang, sanitized builds) no kernel is registered,
so every kernel is taken to cooperate and runs block by block, the
benchmark's too. Builds the benchmark without lanes in build-bench/no-lanes,
as it is (`blocks`) and with its kernels registered as not cooperating
(`threads`, bench/independent_kernels.cpp), runs the two interleaved, each
timed by the precise report's window, and prints the medians and their ratio.
"""

import argparse
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from benchlib import BenchError, build, check_runs, run, stoppable  # noqa: E402
from sweeplib import running  # noqa: E402


def window_ms(binary, n):
    p = run([binary, str(n)], env={running.PRECISE_SETTING: "1", "PATH": "/usr/bin:/bin"})
    running.milliseconds(binary, n, p.returncode, p.stdout, p.stderr)  # RunError unless it ran
    found = running.PRECISE_LINE.findall(p.stderr)
    if len(found) != 1:
        raise BenchError(f"N={n}: {binary} printed no precise line:\n{p.stderr.strip()}")
    return int(found[0][0]) / 1000


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", type=int, nargs="+", default=[1000, 2000])
    p.add_argument("--repeat", type=int, default=5)
    args = p.parse_args()
    check_runs(p, args.sizes, args.repeat)
    try:
        folder = ROOT / "build-bench" / "no-lanes"
        binaries = {"blocks": build("matrix_benchmark", folder, "-DMATRIX_BENCHMARK_LANES=OFF"),
                    "threads": build("matrix_benchmark_threads", folder, "-DMATRIX_BENCHMARK_LANES=OFF")}
        print(f"median of {args.repeat} interleaved runs each, on the precise window, ms")
        print(f"{'N':>6} {'blocks':>9} {'threads':>9} {'blocks/threads':>15}")
        for n in args.sizes:
            times = {k: [] for k in binaries}
            for _ in range(args.repeat):
                for k, binary in binaries.items():
                    times[k].append(window_ms(binary, n))
            ms = {k: statistics.median(t) for k, t in times.items()}
            print(f"{n:>6} {ms['blocks']:>9.1f} {ms['threads']:>9.1f} {ms['blocks'] / ms['threads']:>15.2f}",
                  flush=True)
    except (BenchError, running.RunError) as e:
        sys.exit(f"block_by_block: {e}")
    return 0


if __name__ == "__main__":
    sys.exit(stoppable("block_by_block", main))
