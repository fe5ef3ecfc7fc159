#!/usr/bin/env python3
"""Two builds side by side at small sizes, judged on each meter from the same
repetitions:

    bench/meters.py [--sizes 64:512] [--repeat 6] [--base LABEL=PATH] [--new LABEL=PATH]
                    [--plot FILE.png] [--json FILE]

By default the builds are this machine's native CPU build and its portable
one, each made in a folder of its own under build-bench-*/. Both run
interleaved, with the precise report, so every repetition has the three
figures: the CUDA events, the timed window to the microsecond, and the line's
whole milliseconds. For each N and meter it prints both medians, their ratio,
the p-value and verdict of tools/sweep compare on all the repetitions, and how
many repetitions a side the meter needed before its verdict was decided and
stayed so ("-": not within --repeat). --plot draws the p-value of each meter
against the repetitions used, one panel per N.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "tools"))
from sweeplib import environment  # noqa: E402

environment.enter("meters", __file__, "scipy", "matplotlib")

import argparse  # noqa: E402
from pathlib import Path  # noqa: E402

from benchlib import BenchError, build, stoppable  # noqa: E402
from sweeplib import host, options, plotting, record, report, running, stats  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent

DECIDED = ("faster", "slower", "same")


def judged(base, new, meter):
    """The verdict on all repetitions, and the first k from which the
    verdict on the first k of each side is decided and stays so."""
    full = stats.verdict(base, new, meter=meter)
    needed = None
    for k in range(2, min(len(base), len(new)) + 1):
        if stats.verdict(base[:k], new[:k], meter=meter)["verdict"] in DECIDED:
            needed = needed or k
        else:
            needed = None
    curve = [(k, stats.p_value(base[:k], new[:k])) for k in range(2, min(len(base), len(new)) + 1)]
    return full, needed, curve


def draw(path, results, labels):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    sizes = sorted({n for n, _ in results})
    fig, axes = plt.subplots(1, len(sizes), figsize=(4.2 * len(sizes), 4.2), sharey=True, squeeze=False)
    for axis, n in zip(axes[0], sizes):
        # Distinct markers and dashes, so that meters that agree still show.
        for i, (meter, style, size) in enumerate(zip(stats.METERS, ("o-", "s--", "^:"), (8, 6, 5))):
            curve = results[(n, meter)]["curve"]
            axis.plot([k for k, _ in curve], [p for _, p in curve], style, ms=size, color=f"C{i}", label=meter)
        axis.axhline(stats.DEFAULT_ALPHA, color="0.4", lw=1, ls="-.", label=f"α = {stats.DEFAULT_ALPHA:g}")
        axis.set(title=f"N = {n}", xlabel="repetitions a side", yscale="log")
        axis.yaxis.set_major_formatter(plotting.plain_log_formatter())
        axis.set_xticks([k for k, _ in results[(n, "line")]["curve"]])
        axis.grid(True, alpha=0.3)
    axes[0][0].set_ylabel("two-sided p-value (log)")
    fig.suptitle(f"{labels[1]} against {labels[0]}: the p-value on each meter, from the same repetitions")
    fig.legend(*axes[0][0].get_legend_handles_labels(), loc="lower center", ncol=4, frameon=False)
    fig.tight_layout(rect=(0, 0.08, 1, 1))
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", type=options.parse_sizes, default=options.parse_sizes("64:512"))
    p.add_argument("--repeat", type=int, default=6)
    p.add_argument("--base", metavar="LABEL=PATH", help="default: the native CPU build, made in build-bench-native/")
    p.add_argument("--new", metavar="LABEL=PATH", help="default: the portable build, made in build-bench-portable/")
    p.add_argument("--plot", metavar="FILE.png")
    p.add_argument("--json", metavar="FILE", help="write the sweep's record of the runs")
    args = p.parse_args(argv)
    if args.repeat < 2:
        p.error("--repeat must be at least 2")
    lacking = environment.needs("bench/meters.py", "scipy", *(["matplotlib"] if args.plot else []))
    if lacking:
        p.error(lacking)
    try:
        for option in ("plot", "json"):
            if getattr(args, option) is not None:
                options.check_writable(getattr(args, option), "--" + option)
        builds = [running.parse_build(args.base or f"native={build('matrix_benchmark', ROOT / 'build-bench-native')}"),
                  running.parse_build(args.new or "portable=" + str(build(
                      "matrix_benchmark", ROOT / "build-bench-portable", "-DMATRIX_BENCHMARK_PORTABLE=ON")))]
        for b in builds:
            b.facts = record.build_facts(b.path)
            if not b.precise:
                raise running.RunError(f"{b.path} does not say it gives the precise report")
        outcome = running.sweep(running.Plan(builds, args.sizes, args.repeat))
        if outcome.error:
            raise running.RunError(outcome.error)
    except (options.Usage, running.RunError, BenchError) as e:
        print(f"meters: {e}", file=sys.stderr)
        return 1
    machine = host.machine_facts()
    series = [record.make_series(b, outcome, machine) for b in builds]
    if args.json:  # before the table, which a reader that has gone would cut short
        record.write(args.json, record.make_document(series, machine, "events", outcome.complete, outcome.error))
    print(f"{series[0]['device']}; {args.repeat} interleaved repetitions of each build")
    print(f"{'N':>6}  {'meter':<7} {'base ms':>9} {'new ms':>9} {'ratio':>7} {'p':>8}  {'verdict':<10} {'needs':>5}")
    results = {}
    for n in args.sizes:
        for meter in stats.METERS:
            base, new = (stats.times_by_size(s["runs"], meter)[n] for s in series)
            full, needed, curve = judged(base, new, meter)
            results[(n, meter)] = {"verdict": full["verdict"], "p": full["p_value"], "needs": needed, "curve": curve}
            ratio = f"{full['ratio']:.3f}" if full["ratio"] else "-"
            print(f"{n:>6}  {meter:<7} {report.fmt_ms(full['base_median_ms'], meter):>9} "
                  f"{report.fmt_ms(full['new_median_ms'], meter):>9} {ratio:>7} "
                  f"{full['p_value']:>8.4f}  {full['verdict']:<10} {needed or '-':>5}", flush=True)
    print("needs: repetitions a side from which the verdict on the first ones is decided and stays so")
    if args.plot:
        draw(args.plot, results, [b.label for b in builds])
    return 0


if __name__ == "__main__":
    sys.exit(stoppable("meters", main))
