#!/usr/bin/env python3
"""What one of the sweep's checkpoints costs (the record and the CSV written
whole, flushed to disk and renamed over their paths) against the run it
follows, side by side in one run:

    bench/checkpoint_cost.py [--repeat 30] [--sizes N ...] [--runs R ...] [--dir DIR] [--bin PATH]

The record is the default range's on this machine: the sizes a sweep without
--sizes chooses, found first by the sweep's own plan and rule at one run a
size (at 5 runs a size, the sweep itself may stop one size sooner where a run
is near the budget), or --sizes as a default range chose them
(bench/default_range.py prints them). For each record size (runs in it: by
default the default range's, 5 a size, then 250 and 2500), the median time of
one checkpoint, interleaved with runs of the benchmark at the default range's
smallest and shortest size, timed as the sweep times a run (the whole
process, from start to exit). It also gives the cost of all the default
range's checkpoints together. The files go to DIR (default: a temporary
folder in the current one, on the disk a user's record would be on). Builds
the benchmark (CPU backend, Release) in build-bench/ unless --bin names one.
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
from benchlib import BenchError, build, check_runs, stoppable  # noqa: E402
from sweeplib import checkpoint, cli, record, resume, running  # noqa: E402

REPEAT = cli.DEFAULT_REPEAT


def default_sizes(b):
    """The sizes the default range chooses here, by the sweep's own plan and
    budget, at one run a size."""
    plan = cli.default_range([b], repeat=1)
    out = running.sweep(plan)
    if out.error:
        raise running.RunError(out.error)
    return plan.sizes


def outcome_of(count, label, sizes):
    """An outcome of count runs with a precise build's readings, over sizes,
    REPEAT runs a size in each round."""
    out = running.Outcome()
    for i in range(count):
        n = sizes[i // REPEAT % len(sizes)]
        event_ms = 2e-9 * n**3 / 25 * (1 + 0.01 * (i % 7))
        out.runs.append({"build": label, "n": n, "repetition": i % REPEAT + 1 + i // (REPEAT * len(sizes)) * REPEAT,
                         "ms": round(event_ms), "window_us": round(event_ms * 1000) + 40, "event_ms": event_ms})
    return out


def timed(f):
    start = time.perf_counter()
    f()
    return (time.perf_counter() - start) * 1000


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--repeat", type=int, default=30, help="checkpoints and runs of each kind (default 30)")
    p.add_argument("--sizes", type=int, nargs="+",
                   help="the default range's sizes as a sweep chose them (default: found here, one run of each)")
    p.add_argument("--runs", type=int, nargs="+", help="runs in the record (default: the default range's, 250, 2500)")
    p.add_argument("--dir", help="where to write the files (default: a temporary folder in the current one)")
    p.add_argument("--bin", help="a built matrix_benchmark (default: build one in build-bench/)")
    args = p.parse_args(argv)
    if any(r < 1 for r in args.runs or []):
        p.error("--runs must be positive")
    check_runs(p, args.sizes or [], args.repeat)
    try:
        binary = Path(args.bin) if args.bin else build("matrix_benchmark", ROOT / "build-bench")
    except BenchError as e:
        print(f"checkpoint_cost: {e}", file=sys.stderr)
        return 1
    b = running.Build("bench", str(binary), facts=record.build_facts(binary), digest=record.digest(binary))
    print(f"{record.cpu_model()}, {record.workers()} workers", flush=True)
    try:
        sizes = args.sizes or default_sizes(b)
    except running.RunError as e:
        print(f"checkpoint_cost: {e}", file=sys.stderr)
        return 1
    default_count = REPEAT * len(sizes)
    counts = args.runs or [default_count, 250, 2500]
    print(f"the default range: {len(sizes)} sizes ({', '.join(map(str, sizes))}), {default_count} runs", flush=True)
    machine = record.machine_facts()
    folder = tempfile.TemporaryDirectory(dir=args.dir or ".", prefix="checkpoint-cost-")
    # Every setting a record keeps, as a sweep given none of them has it.
    files = SimpleNamespace(json=f"{folder.name}/r.json", csv=f"{folder.name}/r.csv", plot=None,
                            **{name: None for name, _ in resume.SETTINGS})

    def outputs_for(count):
        """The files of a sweep of these sizes whose record holds count runs when it is whole."""
        plan = running.Plan([b], sizes, max(REPEAT, -(-count // len(sizes))), budget=cli.DEFAULT_BUDGET)
        return checkpoint.Outputs(files, plan, machine, resume.asked(files, plan), lambda series: "events")

    writes = {count: (outputs_for(count), outcome_of(count, b.label, sizes)) for count in counts}
    default_outputs = outputs_for(default_count)
    default_range = [outcome_of(count, b.label, sizes) for count in range(default_count + 1)]

    print(f"files in {folder.name}", flush=True)
    costs = {count: [] for count in counts}
    runs, whole = [], []
    try:
        for _ in range(args.repeat):
            runs.append(timed(lambda: running.run_once(binary, sizes[0], precise=b.precise)))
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
    print(f"a run at N = {sizes[0]} (the whole process): median {run:.2f} ms over {args.repeat}")
    print(f"{'runs in the record':>18} {'checkpoint ms':>14} {'of that run':>12}")
    for count in counts:
        cost = statistics.median(costs[count])
        print(f"{count:>18} {cost:>14.3f} {cost / run:>11.1%}")
    print(f"all {len(default_range)} checkpoints of the default range: median {statistics.median(whole):.1f} ms "
          f"in total")
    return 0


if __name__ == "__main__":
    sys.exit(stoppable("checkpoint_cost", main))
