#!/usr/bin/env python3
"""What two benchmarks started together cost each other, on the CPU backend,
where each starts a worker per usable core:

    bench/two_at_once.py [--sizes 1000 2000 4000] [--repeat 5] [--bin PATH]

Builds the benchmark (CPU backend, Release) in build-bench/ unless --bin names
one. For each N and repetition it times one run alone, then two runs started
together, each by the precise report's window, and prints the medians and
the slowdown of a run that shares the machine.
"""

import argparse
import contextlib
import os
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from sweeplib import environment  # noqa: E402

environment.enter("two_at_once", __file__)

from benchlib import BenchError, build, check_runs, start, stoppable  # noqa: E402
from sweeplib import host, running  # noqa: E402


def window_ms(process, binary, n):
    """The window of a started run, from its precise line."""
    out, err = process.communicate()
    running.milliseconds(binary, n, process.returncode, out, err)  # RunError unless it ran
    found = running.PRECISE_LINE.findall(err)
    if len(found) != 1:
        raise BenchError(f"N={n}: {binary} printed no precise line:\n{err.strip()}")
    return int(found[0][0]) / 1000


def together(binary, n, count):
    """The windows of count runs started at once."""
    env = dict(os.environ, **{running.PRECISE_SETTING: "1"})
    with contextlib.ExitStack() as stack:
        started = [stack.enter_context(start([binary, n], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                             env=env)) for _ in range(count)]
        return [window_ms(p, binary, n) for p in started]


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", type=int, nargs="+", default=[1000, 2000, 4000])
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--bin", help="the benchmark to measure (default: build one in build-bench/)")
    args = p.parse_args(argv)
    check_runs(p, args.sizes, args.repeat)
    try:
        binary = Path(args.bin) if args.bin else build("matrix_benchmark", ROOT / "build-bench")
        print(f"{host.cpu_model()}, {host.workers()} workers a run; median of {args.repeat} rounds, ms")
        print(f"{'N':>7} {'alone':>9} {'two at once':>12} {'slowdown':>9}")
        for n in args.sizes:
            alone, shared = [], []
            for _ in range(args.repeat):
                alone += together(binary, n, 1)
                shared += together(binary, n, 2)
            a, s = statistics.median(alone), statistics.median(shared)
            print(f"{n:>7} {a:>9.2f} {s:>12.2f} {s / a:>8.2f}×", flush=True)
    except (BenchError, running.RunError) as e:
        print(f"two_at_once: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(stoppable("two_at_once", main))
