#!/usr/bin/env python3
"""What one of the sweep's checkpoints costs (the record and the CSV written
whole, flushed to disk and renamed over their paths) against the run it
follows, side by side in one run:

    bench/checkpoint_cost.py [--repeat 30] [--runs 25 250 2500] [--dir DIR] [--bin PATH]

For each record size (runs in it: the default range, 256:4096 with 5
repetitions of one build, makes 25), the median time of one checkpoint,
interleaved with runs of the benchmark at N = 256, the default range's
smallest and shortest run, timed as the sweep times a run (the whole
process, from start to exit). It also gives the cost of all the default
range's checkpoints together. The files go to DIR (default: a temporary
folder in the current one, on the disk a user's record would be on).
Builds the benchmark (CPU backend, Release) in build-bench/ unless --bin
names one.
"""

import argparse
import statistics
import sys
import tempfile
import time
from pathlib import Path
from types import SimpleNamespace

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from benchlib import BenchError, build  # noqa: E402
from sweeplib import checkpoint, record, resume, running  # noqa: E402

DEFAULT_SIZES, DEFAULT_REPEAT = [256, 512, 1024, 2048, 4096], 5
SMALLEST = DEFAULT_SIZES[0]


def outcome_of(count, label):
    """An outcome of count runs with a precise build's readings, over the
    default range's sizes."""
    out = running.Outcome()
    for i in range(count):
        n = DEFAULT_SIZES[i // DEFAULT_REPEAT % len(DEFAULT_SIZES)]
        event_ms = 2e-9 * n**3 / 25 * (1 + 0.01 * (i % 7))
        out.runs.append({"build": label, "n": n, "repetition": i % DEFAULT_REPEAT + 1 + i // 25 * DEFAULT_REPEAT,
                         "ms": round(event_ms), "window_us": round(event_ms * 1000) + 40, "event_ms": event_ms})
    return out


def timed(f):
    start = time.perf_counter()
    f()
    return (time.perf_counter() - start) * 1000


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--repeat", type=int, default=30, help="checkpoints and runs of each kind (default 30)")
    p.add_argument("--runs", type=int, nargs="+", default=[25, 250, 2500], help="runs in the record (default 25 250 2500)")
    p.add_argument("--dir", help="where to write the files (default: a temporary folder in the current one)")
    p.add_argument("--bin", help="a built matrix_benchmark (default: build one in build-bench/)")
    args = p.parse_args(argv)
    if args.repeat < 1 or any(r < 1 for r in args.runs):
        p.error("--repeat and --runs must be positive")
    try:
        binary = Path(args.bin) if args.bin else build("matrix_benchmark", ROOT / "build-bench")
    except BenchError as e:
        print(f"checkpoint_cost: {e}", file=sys.stderr)
        return 1
    b = running.Build("bench", str(binary), facts=record.build_facts(binary), digest=record.digest(binary))
    machine = record.machine_facts()
    folder = tempfile.TemporaryDirectory(dir=args.dir or ".", prefix="checkpoint-cost-")
    files = SimpleNamespace(json=f"{folder.name}/r.json", csv=f"{folder.name}/r.csv", plot=None, meter=None,
                            check=False, timeout=None, keep_going=False, backend=None)

    def outputs_for(count):
        """The files of a sweep of the default sizes whose record holds count runs when it is whole."""
        plan = running.Plan([b], DEFAULT_SIZES, max(DEFAULT_REPEAT, -(-count // len(DEFAULT_SIZES))))
        return checkpoint.Outputs(files, plan, machine, resume.asked(files, plan), lambda series: "events")

    writes = {count: (outputs_for(count), outcome_of(count, b.label)) for count in args.runs}
    default_outputs = outputs_for(DEFAULT_REPEAT * len(DEFAULT_SIZES))
    default_range = [outcome_of(count, b.label) for count in range(len(DEFAULT_SIZES) * DEFAULT_REPEAT + 1)]

    print(f"{record.cpu_model()}, {record.workers()} workers; files in {folder.name}", flush=True)
    costs = {count: [] for count in args.runs}
    runs, whole = [], []
    try:
        for _ in range(args.repeat):
            runs.append(timed(lambda: running.run_once(binary, SMALLEST, precise=b.precise)))
            for count, (outputs, outcome) in writes.items():
                costs[count].append(timed(lambda: outputs.write(outcome, "running")))
            whole.append(sum(timed(lambda: default_outputs.write(o, "running")) for o in default_range))
    except running.RunError as e:
        print(f"checkpoint_cost: {e}", file=sys.stderr)
        return 1
    finally:
        folder.cleanup()
    unwritten = [line for outputs, _ in [*writes.values(), (default_outputs, None)] for line in outputs.unwritten()]
    if unwritten:
        print("checkpoint_cost: " + "; ".join(unwritten), file=sys.stderr)
        return 1

    run = statistics.median(runs)
    print(f"a run at N = {SMALLEST} (the whole process): median {run:.2f} ms over {args.repeat}")
    print(f"{'runs in the record':>18} {'checkpoint ms':>14} {'of that run':>12}")
    for count in args.runs:
        cost = statistics.median(costs[count])
        print(f"{count:>18} {cost:>14.3f} {cost / run:>11.1%}")
    print(f"all {len(default_range)} checkpoints of the default range: median {statistics.median(whole):.1f} ms "
          f"in total")
    return 0


if __name__ == "__main__":
    sys.exit(main())
