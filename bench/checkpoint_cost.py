#!/usr/bin/env python3
"""The sweep's own time per run, beside the time the benchmark takes to
start and end at N = 1, side by side in one run:

    bench/checkpoint_cost.py [--runs 250 2500 25000] [--decided 10 40 100] [--repeat 30] [--dir DIR] [--bin PATH]

Each sweep is the sweep's own command (tools/sweep, here in this process)
with --json and --csv, on a stand-in for the benchmark's process that gives
its readings at once; so its wall time per run is what the sweep adds to
each run: its record and journal, its CSV, its table and progress, its
stopping rule. --runs gives sweeps of one build at 10 repetitions a size
(250 runs: 25 sizes); --decided gives sweeps of two builds under
--until-decided --max-repeat 32 at that many sizes, the second build the
same as the first at some sizes, slower at others, 3% slower (which the
rule cannot tell) at the rest. Beside each sweep's time a run, the part
of it spent syncing the journal and the record to disk, which the disk
decides. The benchmark's own start, at N = 1 as a whole process, is the
median of --repeat runs. The files go to DIR
(default: a temporary folder in the current one, on the disk a user's
record would be on). Builds the benchmark (CPU backend, Release) in
build-bench/ unless --bin names one.
"""

import argparse
import collections
import contextlib
import io
import os
import random
import statistics
import sys
import tempfile
import time
from pathlib import Path
from unittest import mock

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from sweeplib import environment  # noqa: E402

environment.enter("checkpoint_cost", __file__, "scipy")

from benchlib import BenchError, build, stoppable  # noqa: E402
from sweeplib import atomic, cli, host, journal, record, running  # noqa: E402

REPEAT = 10  # a size's repetitions in the sweeps of one build
RATIOS = (1.0, 1.25, 1.03)  # the second build's, size after size, under --until-decided


def readings(label, n, repetition):
    """A precise build's readings of one run: the product's time at N, with
    a spread of about 5% from a seed of its own, times the build's ratio."""
    ratio = RATIOS[n % len(RATIOS)] if label == "b" else 1.0
    event_ms = 2e-9 * n**3 * ratio * random.Random(f"{label} {n} {repetition}").lognormvariate(0, 0.05) + 0.01
    return {"ms": round(event_ms), "window_us": round(event_ms * 1000) + 40, "event_ms": round(event_ms, 6)}


class TimedSyncs:
    """os as the sweep's writers see it, with the time of every sync summed."""

    def __init__(self):
        self.seconds = 0.0

    def __getattr__(self, name):
        return getattr(os, name)

    def fsync(self, fd):
        start = time.perf_counter()
        try:
            return os.fsync(fd)
        finally:
            self.seconds += time.perf_counter() - start


def swept(args, folder):
    """(wall seconds, of them in syncs to disk, runs made) of tools/sweep
    with args, its files in folder, on runs that take no time."""
    made = collections.Counter()
    syncs = TimedSyncs()

    def at_once(binary, n, timeout=None, env=None, wrapper=(), precise=False, signals=None):
        label = Path(binary).name
        made[label, n] += 1
        return readings(label, n, made[label, n])

    out, err = io.StringIO(), io.StringIO()
    start = time.perf_counter()
    with mock.patch.object(running, "run_once", at_once), mock.patch.object(atomic, "os", syncs), \
            mock.patch.object(journal, "os", syncs), contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = cli.main([*args, "--json", f"{folder}/r.json", "--csv", f"{folder}/r.csv"])
        except SystemExit as e:  # a usage error
            status = e.code
    wall = time.perf_counter() - start
    if status != 0:
        raise BenchError(f"tools/sweep {' '.join(args)} exited {status}:\n{err.getvalue().strip()}")
    return wall, syncs.seconds, sum(made.values())


def mkdir(*parts):
    path = Path(*parts)
    path.mkdir()
    return str(path)


def sizes(count):
    """count sizes from 100 up, each a dimension the benchmark takes."""
    return ",".join(str(100 + k) for k in range(count))


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runs", type=int, nargs="+", default=[250, 2500, 25000],
                   help="runs in each sweep of one build (default 250 2500 25000)")
    p.add_argument("--decided", type=int, nargs="+", default=[10, 40, 100],
                   help="sizes in each sweep under --until-decided (default 10 40 100)")
    p.add_argument("--repeat", type=int, default=30, help="runs of the benchmark at N = 1 (default 30)")
    p.add_argument("--dir", help="where to write the files (default: a temporary folder in the current one)")
    p.add_argument("--bin", help="a built matrix_benchmark (default: build one in build-bench/)")
    args = p.parse_args(argv)
    if any(r < REPEAT or r % REPEAT for r in args.runs):
        p.error(f"--runs must be multiples of {REPEAT}")
    if any(s < 1 for s in args.decided) or args.repeat < 1:
        p.error("--decided and --repeat must be positive")
    if max(args.runs) // REPEAT + 100 > running.MAX_DIMENSION or max(args.decided) + 100 > running.MAX_DIMENSION:
        p.error("too many sizes")
    try:
        binary = Path(args.bin) if args.bin else build("matrix_benchmark", ROOT / "build-bench")
        precise = record.build_facts(binary).get("precise") is True
        print(f"{host.cpu_model()}, {host.workers()} workers", flush=True)
        start = [time.perf_counter()]
        for _ in range(args.repeat):
            start.append(time.perf_counter())
            running.run_once(binary, 1, precise=precise)
            start[-1] = time.perf_counter() - start[-1]
        process_ms = statistics.median(start[1:]) * 1000
        print(f"the benchmark at N = 1, as a whole process: median {process_ms:.2f} ms over {args.repeat}",
              flush=True)
        # Two builds that the sweep tells apart by their labels and runs
        # by the binary's name: the stand-in reads the build from it.
        folder = tempfile.TemporaryDirectory(dir=args.dir or ".", prefix="checkpoint-cost-")
        links = {}
        for label in ("a", "b"):
            links[label] = Path(folder.name) / label
            links[label].symlink_to(binary.resolve())
        cases = [(f"{count} runs", ["--bin", f"a={links['a']}", "--sizes", sizes(count // REPEAT), "--repeat",
                                    str(REPEAT)]) for count in args.runs]
        cases += [(f"--until-decided, {count} sizes", ["--bin", f"a={links['a']}", "--bin", f"b={links['b']}",
                                                       "--sizes", sizes(count), "--until-decided"])
                  for count in args.decided]
        with folder:
            # Each kind once first, so that no sweep measured pays for the imports.
            swept(["--bin", f"a={links['a']}", "--sizes", sizes(2), "--repeat", "2"], mkdir(folder.name, "first"))
            swept(["--bin", f"a={links['a']}", "--bin", f"b={links['b']}", "--sizes", sizes(1), "--until-decided"],
                  mkdir(folder.name, "first decided"))
            print(f"{'sweep':>28} {'runs':>7} {'wall s':>8} {'ms a run':>9} {'of the start':>13} "
                  f"{'syncs ms':>9} {'the rest ms':>12}", flush=True)
            for i, (what, sweep_args) in enumerate(cases):
                wall, synced, made = swept(sweep_args, mkdir(folder.name, str(i)))
                per_run, synced_per_run = wall / made * 1000, synced / made * 1000
                print(f"{what:>28} {made:>7} {wall:>8.2f} {per_run:>9.3f} {per_run / process_ms:>12.1%} "
                      f"{synced_per_run:>9.3f} {per_run - synced_per_run:>12.3f}", flush=True)
    except (BenchError, running.RunError) as e:
        print(f"checkpoint_cost: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(stoppable("checkpoint_cost", main))
