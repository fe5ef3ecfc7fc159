#!/usr/bin/env python3
"""How long the sweep's default range takes, and which sizes it chooses:

    bench/default_range.py [--bin PATH] [--repeat 5]

Runs tools/sweep without --sizes on the build given (default: this source
tree's build/matrix_benchmark), as a user's first sweep does, and prints the
sizes it chose, each size's median, the slowest run and the whole sweep's
wall-clock time, with the machine and its load.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from sweeplib import environment  # noqa: E402

environment.enter("default_range", __file__)

from benchlib import run, stoppable  # noqa: E402
from sweeplib import host  # noqa: E402


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bin", default=str(ROOT / "build" / "matrix_benchmark"))
    p.add_argument("--repeat", type=int, default=5)
    args = p.parse_args(argv)
    if not os.access(args.bin, os.X_OK):
        p.error(f"--bin {args.bin}: not an executable file (build it first)")
    print(f"{host.cpu_model()}, {host.workers()} workers; load {os.getloadavg()[0]:.1f} before", flush=True)
    with tempfile.TemporaryDirectory() as d:
        start = time.monotonic()
        # The sweep, stopped, ends its own run and writes its record first.
        r = run([sys.executable, ROOT / "tools" / "sweep", "--bin", args.bin, "--repeat", args.repeat, "--json",
                 f"{d}/r.json"], stdout=subprocess.DEVNULL, stderr=None, grace=30)
        took = time.monotonic() - start
        if r.returncode != 0:
            print(f"default_range: the sweep failed with status {r.returncode}", file=sys.stderr)
            return 1
        doc = json.loads(Path(f"{d}/r.json").read_text())
    print(f"{'N':>7} {'median ms':>10} {'GOPS':>8}")
    for x in doc["summary"]:
        print(f"{x['n']:>7} {x['median_ms']:>10.3f} {x['gops_at_median'] or 0:>8.2f}")
    print(f"sizes chosen: {len(doc['asked']['sizes'])}, up to N = {doc['asked']['sizes'][-1]}; "
          f"{args.repeat} runs each; the whole sweep took {took:.1f} s; load {os.getloadavg()[0]:.1f} after")
    return 0


if __name__ == "__main__":
    sys.exit(stoppable("default_range", main))
