#!/usr/bin/env python3
"""What the precise report's two events add to the benchmark's timed window,
on the CPU backend:

    bench/event_overhead.py [--sizes 64 128 256 512] [--repeat 200] [--bin PATH]

Builds bench/event_overhead.cu against the CPU backend (Release) in
build-bench/, unless --bin names a built one or a build folder with one, and runs it: for each N it
opens the benchmark's own window (the same function the benchmark uses)
alternately without and with the two events, and prints the median window of
each in microseconds, their difference, and the events' own median reading.
"""

import argparse
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from sweeplib import environment  # noqa: E402

environment.enter("event_overhead", __file__)

from benchlib import run_program, stoppable  # noqa: E402
from sweeplib import host, running  # noqa: E402


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", type=int, nargs="+", default=[64, 128, 256, 512])
    p.add_argument("--repeat", type=int, default=200)
    p.add_argument("--bin", help="a built event_overhead, or the build folder it is in, given as the folder or any "
                                  "program in it such as build/matrix_benchmark (default: build one in build-bench/)")
    args = p.parse_args(argv)
    if args.repeat < 1 or any(not 1 <= n <= running.MAX_DIMENSION for n in args.sizes):
        p.error(f"--repeat must be positive and --sizes from 1 to {running.MAX_DIMENSION}")
    print(f"{host.cpu_model()}, {host.workers()} workers (cpu backend)", flush=True)
    return run_program("event_overhead", args.bin, ["--repeat", args.repeat, *args.sizes])


if __name__ == "__main__":
    sys.exit(stoppable("event_overhead", main))
