#!/usr/bin/env python3
"""Two real builds judged by tools/sweep's verdicts, at a fixed number of
runs and under --until-decided, side by side:

    bench/verdicts.py [--sizes 128,256,512,1024,2000] [--repeat 16] [--max-repeat 64]
                      [--base LABEL=PATH] [--new LABEL=PATH] [--same] [--json FILE]

By default the builds are this machine's native CPU build and its portable
one, each made in a folder of its own under build-bench-*/ (as bench/meters.py
makes them); --same compares the native build with itself, two builds of one
binary. For each size it runs the two interleaved --repeat times, then again
under --until-decided with at most --max-repeat runs, and prints for each the
verdict, the ratio new/base with its interval, and the runs a side it took,
with each side's spread. The times are the CUDA events' (the precise
report); --json writes both sweeps' records.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "tools"))
from sweeplib import environment  # noqa: E402

environment.enter("verdicts", __file__, "scipy")

import argparse  # noqa: E402
import math  # noqa: E402
import statistics  # noqa: E402
from pathlib import Path  # noqa: E402

from benchlib import BenchError, build, stoppable  # noqa: E402
from sweeplib import cli, host, options, record, running, stats, stopping  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent

METER = "events"


def builds_of(args):
    native = lambda: f"native={build('matrix_benchmark', ROOT / 'build-bench-native')}"
    portable = lambda: "portable=" + str(build("matrix_benchmark", ROOT / "build-bench-portable",
                                                 "-DMATRIX_BENCHMARK_PORTABLE=ON"))
    base = running.parse_build(args.base or native())
    if args.same:
        new = running.Build(base.label + "-again", base.path)
    else:
        new = running.parse_build(args.new or portable())
    for b in (base, new):
        b.facts = record.build_facts(b.path)
        if not b.precise:
            raise running.RunError(f"{b.path} does not say it gives the precise report")
    return [base, new]


def log_spread(times):
    """The standard deviation of the log-times, in percent."""
    return 100 * statistics.stdev([math.log(t) for t in times]) if len(times) > 1 else math.nan


def judged(plan, outcome, n, until=None):
    """The row at N (stats.verdict), with the runs a side it was judged on."""
    runs = stopping.at_size(outcome.runs, [b.label for b in plan.builds], n)
    if until:
        look, why = stopping.stopping_point(until, runs) or (stopping.repetitions_made(runs), "not finished")
        row = stopping.judge_look(until, runs, look)[0]
        return dict(row, runs=look, why=why)
    base, new = ([stats.reading_ms(r, METER) for r in side if r["ms"] is not None] for side in runs)
    return dict(stats.verdict(base, new, stats.DEFAULT_ALPHA, stats.DEFAULT_THRESHOLD, METER), runs=len(base), why="")


def fmt(row):
    interval = f"{row['ratio_low']:.3f}-{row['ratio_high']:.3f}" if row.get("ratio") else "-"
    ratio = f"{row['ratio']:.3f}" if row.get("ratio") else "-"
    return f"{row['verdict']:<10} {ratio:>6} {interval:>12} {row['runs']:>4}"


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", type=options.parse_sizes, default=options.parse_sizes("128,256,512,1024,2000"))
    p.add_argument("--repeat", type=int, default=16, help="the fixed sample's runs a side (default 16)")
    p.add_argument("--max-repeat", type=int, default=64, help="--until-decided's most runs a side (default 64)")
    p.add_argument("--base", metavar="LABEL=PATH", help="default: the native CPU build, made in build-bench-native/")
    p.add_argument("--new", metavar="LABEL=PATH", help="default: the portable build, made in build-bench-portable/")
    p.add_argument("--same", action="store_true", help="compare the base build with itself")
    p.add_argument("--json", metavar="PREFIX", help="write PREFIX-fixed.json and PREFIX-until.json, the records")
    args = p.parse_args(argv)
    if args.repeat < 2:
        p.error("--repeat must be at least 2")
    lacking = environment.needs("bench/verdicts.py", "scipy")
    if lacking:
        p.error(lacking)
    try:
        until = stopping.plan(stats.DEFAULT_ALPHA, stats.DEFAULT_THRESHOLD, args.max_repeat, 2, METER)
        for what in ("fixed", "until") if args.json else ():
            options.check_writable(f"{args.json}-{what}.json", "--json")
    except (stopping.PlanError, options.Usage) as e:
        p.error(str(e))
    try:
        builds = builds_of(args)
        plans = {"fixed": running.Plan(builds, args.sizes, args.repeat),
                 "until": running.Plan(builds, args.sizes, until["looks"][-1], until=until)}
        outcomes = {}
        for what, plan in plans.items():
            outcomes[what] = running.sweep(plan)
            if outcomes[what].error:
                raise running.RunError(outcomes[what].error)
    except (running.RunError, BenchError) as e:
        print(f"verdicts: {e}", file=sys.stderr)
        return 1
    machine = host.machine_facts()
    for what, plan in plans.items() if args.json else ():  # before the table, which a closed pipe would cut short
        series = [record.make_series(b, outcomes[what], machine) for b in builds]
        part = cli.until_decided_part(plan, outcomes[what])
        record.write(f"{args.json}-{what}.json", record.make_document(series, machine, METER, True, None, part))
    print(f"{builds[1].label} against {builds[0].label}: {host.device_name('cpu', machine)}; alpha "
          f"{stats.DEFAULT_ALPHA:g}, margin {stats.DEFAULT_THRESHOLD:g}%, on the {METER} meter")
    print(f"fixed: {args.repeat} runs a side; until decided: looks at {', '.join(map(str, until['looks']))}, "
          f"each at {until['level']:.3g}")
    print(f"{'N':>6}  {'fixed: verdict':<14} {'ratio':>6} {'interval':>12} {'runs':>4}   "
          f"{'until decided':<14} {'ratio':>6} {'interval':>12} {'runs':>4}  {'sd% base':>8} {'sd% new':>7}")
    for n in args.sizes:
        fixed, ud = judged(plans["fixed"], outcomes["fixed"], n), judged(plans["until"], outcomes["until"], n, until)
        sides = stopping.at_size(outcomes["fixed"].runs, [b.label for b in builds], n)
        spreads = [log_spread([stats.reading_ms(r, METER) for r in side]) for side in sides]
        print(f"{n:>6}  {fmt(fixed)}   {fmt(ud)}  {spreads[0]:>8.1f} {spreads[1]:>7.1f}"
              + (f"  ({ud['why']})" if ud["why"] != "decided" else ""), flush=True)
    print("runs: a side, judged on; sd%: the standard deviation of the log-times of the fixed sample, in percent")
    return 0


if __name__ == "__main__":
    sys.exit(stoppable("verdicts", main))
