#!/usr/bin/env python3
"""matrix_check's host check of the product: the fast one against --exact,
side by side on the same matrices, and the device's own product beside them:

    bench/check_speed.py [--sizes 1000 2000 4000 8000] [--product-up-to 8000] [--bin PATH]

Builds bench/check_speed.cu (CPU backend, Release) in build-bench/, unless
--bin names a built one, and prints for each N the milliseconds of each check,
their ratio, and the CPU backend's own product of that size where N is at
most --product-up-to (without its lanes, or on few cores, the naive product
at 8000 takes minutes), with the fast check's share of it.
"""

import argparse
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from sweeplib import environment  # noqa: E402

environment.enter("check_speed", __file__)

from benchlib import run_program, stoppable  # noqa: E402
from sweeplib import host, running  # noqa: E402


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", type=int, nargs="+", default=[1000, 2000, 4000, 8000])
    p.add_argument("--product-up-to", type=int, default=8000)
    p.add_argument("--bin", help="a built check_speed, or the build folder it is in, given as the folder or any "
                                  "program in it such as build/matrix_benchmark (default: build one in build-bench/)")
    args = p.parse_args(argv)
    if any(not 1 <= n <= running.MAX_DIMENSION for n in args.sizes):
        p.error(f"--sizes from 1 to {running.MAX_DIMENSION}")
    print(f"{host.cpu_model()}, {host.machine_facts()['cores']} cores", flush=True)
    return run_program("check_speed", args.bin, ["--product-up-to", args.product_up_to, *args.sizes])


if __name__ == "__main__":
    sys.exit(stoppable("check_speed", main))
