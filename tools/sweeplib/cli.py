"""The command line: tools/sweep [run] ..., tools/sweep compare ..., tools/sweep plot ...

Exit status: 0 when everything asked for was done; 1 when a run failed, an
output could not be written, or compare's --fail-on-slower found a
regression; 2 for a usage error or a file that compare or plot refuses;
130 after Ctrl-C (what was measured is still written).
"""

import argparse
import csv
import json
import math
import os
import re
import signal
import sys
from pathlib import Path

from . import record, running, stats

RUN_HELP = """Runs the benchmark over many sizes and summarises the times.

    tools/sweep [run] [--sizes 256:4096] [--repeat 5] [--bin [LABEL=]PATH ...]
                [--timeout S] [--csv FILE] [--json FILE] [--plot FILE.png] [--keep-going]

Each run is one process, since the benchmark prints one time per process.
--sizes takes numbers and ranges, separated by blanks or commas: A:B doubles
from A up to B, A:B:xF multiplies by F, A:B:+S adds S. Several --bin run
interleaved: for each size and repetition, each build in turn. A summary
table goes to standard output, a progress bar to standard error. GOPS is
2*N^3 integer operations per second, in billions; a 0 ms reading is below
the meter's resolution and has no GOPS. Ctrl-C stops the sweep and still
writes what was measured.

Other verbs: tools/sweep compare --help, tools/sweep plot --help.
"""


class Usage(Exception):
    """A usage error: one line, status 2."""


def parse_sizes(text):
    sizes = []
    for item in re.split(r"[\s,]+", text.strip()):
        if not item:
            continue
        m = re.fullmatch(r"(\d+):(\d+)(?::([x+])(\d+(?:\.\d+)?))?", item)
        if m:
            start, stop = int(m.group(1)), int(m.group(2))
            op, step = m.group(3) or "x", float(m.group(4) or 2)
            if start < 1 or stop < start or (op == "x" and step <= 1) or (op == "+" and step < 1):
                raise argparse.ArgumentTypeError(f"bad range {item!r}")
            n = start
            while n <= stop:
                sizes.append(int(n))
                n = n * step if op == "x" else n + step
                n = max(int(round(n)), sizes[-1] + 1)
        elif item.isdigit() and int(item) > 0:
            sizes.append(int(item))
        else:
            raise argparse.ArgumentTypeError(f"bad size {item!r}: a positive integer or a range A:B[:xF|:+S]")
    if not sizes:
        raise argparse.ArgumentTypeError("no sizes given")
    return sizes


def default_benchmark(script_dir):
    """The benchmark beside an installed sweep, else the build tree's."""
    installed = script_dir / "matrix_benchmark"
    return str(installed if installed.is_file() else script_dir.parent / "build" / "matrix_benchmark")


def check_writable(path, option):
    """Raises Usage unless path can be written, so that a sweep does not run
    for an hour and then lose its results to a typo."""
    p = Path(path)
    folder = p.parent
    if p.is_dir():
        raise Usage(f"{option} {path}: is a folder")
    if not folder.is_dir():
        raise Usage(f"{option} {path}: the folder {folder} does not exist")
    if not os.access(folder, os.W_OK) or (p.exists() and not os.access(p, os.W_OK)):
        raise Usage(f"{option} {path}: cannot be written")


def fmt_ms(ms):
    return "<1" if ms == 0 else f"{ms:g}"


def fmt_gops(g):
    return f"{g:.2f}" if g is not None else "-"


def print_summary(series, out):
    if len(series) == 1:
        out.write(f"{'N':>7} {'min ms':>9} {'median ms':>10} {'max ms':>9} {'GOPS':>9}\n")
        for s in series[0]["summary"]:
            out.write(f"{s['n']:>7} {fmt_ms(s['min_ms']):>9} {fmt_ms(s['median_ms']):>10} {fmt_ms(s['max_ms']):>9} "
                      f"{fmt_gops(s['gops_at_median']):>9}\n")
    else:
        width = max(5, *(len(s["label"]) for s in series))
        out.write(f"{'N':>7}  {'build':<{width}} {'min ms':>9} {'median ms':>10} {'max ms':>9} {'GOPS':>9} "
                  f"{'ratio':>7}\n")
        first = {x["n"]: x["median_ms"] for x in series[0]["summary"]}
        sizes = []
        for s in series:
            sizes += [x["n"] for x in s["summary"] if x["n"] not in sizes]
        for n in sizes:
            for s in series:
                x = next((x for x in s["summary"] if x["n"] == n), None)
                if x is None:
                    continue
                ratio = f"{x['median_ms'] / first[n]:.2f}" if first.get(n) else "-"
                out.write(f"{n:>7}  {s['label']:<{width}} {fmt_ms(x['min_ms']):>9} {fmt_ms(x['median_ms']):>10} "
                          f"{fmt_ms(x['max_ms']):>9} {fmt_gops(x['gops_at_median']):>9} {ratio:>7}\n")
        out.write(f"ratio: median / {series[0]['label']}'s median\n")
    if any(x["min_ms"] == 0 for s in series for x in s["summary"]):
        out.write("<1: below the meter's resolution of 1 ms; no GOPS for such readings\n")


def write_csv(path, runs, several):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow((["build"] if several else []) + ["n", "repetition", "ms", "gops"])
        for r in runs:
            g = stats.gops(r["n"], r["ms"])
            w.writerow(([r["build"]] if several else []) + [r["n"], r["repetition"], r["ms"],
                                                             f"{g:.6f}" if g is not None else ""])


def run_verb(argv, script_dir):
    p = argparse.ArgumentParser(prog="sweep", description=RUN_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", type=parse_sizes, default=parse_sizes("256:4096"), help="default 256:4096")
    p.add_argument("--repeat", type=int, default=5, help="runs per size and build (default 5)")
    p.add_argument("--bin", action="append", metavar="[LABEL=]PATH",
                   help="a build of the benchmark; repeat to compare builds "
                        "(default: the one beside this script, or build/matrix_benchmark)")
    p.add_argument("--timeout", type=float, default=None, help="seconds allowed per run")
    p.add_argument("--csv", help="write one row per run")
    p.add_argument("--json", help="write the record: every series with its runs, build and machine")
    p.add_argument("--plot", help="draw time and GOPS against N into a PNG")
    p.add_argument("--backend", help="the backend to record, where the binary does not say (cpu or cuda)")
    p.add_argument("--keep-going", action="store_true", help="go on after a failed run")
    args = p.parse_args(argv)
    if args.repeat < 1:
        p.error("--repeat must be at least 1")
    if args.timeout is not None and args.timeout <= 0:
        p.error("--timeout must be positive")
    builds = [running.parse_build(b) for b in (args.bin or [default_benchmark(script_dir)])]
    if len({b.label for b in builds}) < len(builds):
        p.error("--bin: two builds have the same label; name them LABEL=PATH")
    for b in builds:
        if not os.access(b.path, os.X_OK) or os.path.isdir(b.path):
            p.error(f"--bin {b.path}: not an executable file (build it first, or name another)")
    try:
        for option in ("csv", "json", "plot"):
            if getattr(args, option):
                check_writable(getattr(args, option), "--" + option)
    except Usage as e:
        p.error(str(e))
    if args.plot:
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            p.error("--plot needs matplotlib (pip install matplotlib, or Debian's python3-matplotlib)")

    machine = record.machine_facts()
    progress = running.Progress(args.sizes, args.repeat, len(builds))
    outcome = running.sweep(builds, args.sizes, args.repeat, args.timeout, args.keep_going, progress)
    series = [record.make_series(b, outcome.runs, machine, args.backend) for b in builds]
    measured = [s for s in series if s["runs"]]

    # The table first: whatever happens to the files, it is not lost.
    if measured:
        print_summary(measured, sys.stdout)
        sys.stdout.flush()
    unwritten = []
    outputs = [("--csv", args.csv, lambda path: write_csv(path, outcome.runs, len(builds) > 1)),
               ("--json", args.json, lambda path: record.write(
                   path, record.make_document(series, machine, outcome.error is None, outcome.error)))]
    if measured:
        from . import plotting

        outputs.append(("--plot", args.plot,
                        lambda path: plotting.draw(path, measured, plotting.title_for(measured))))
    for option, path, write in outputs:
        if not path:
            continue
        try:
            write(path)
        except Exception as e:  # one output's failure must not cost the others
            reason = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
            unwritten.append(f"{option} {path}: {reason}")
    for message in unwritten:
        print(f"sweep: cannot write {message}", file=sys.stderr)
    if outcome.interrupted:
        print(f"sweep: interrupted; kept {len(outcome.runs)} runs", file=sys.stderr)
        return 128 + signal.SIGINT
    if outcome.error:
        print(f"sweep: {outcome.error}", file=sys.stderr)
        return 1
    if outcome.failures:
        print(f"sweep: {len(outcome.failures)} runs failed", file=sys.stderr)
        return 1
    return 1 if unwritten else 0


COMPARE_HELP = """Compares sweep results: per N, both medians, the ratio new/base, each
side's spread (the range of its repetitions, in percent of its median), the
two-sided Mann-Whitney U p-value and a verdict.

    tools/sweep compare BASE.json NEW.json   the first series of each
    tools/sweep compare FILE.json            each series against the first

The verdict is faster or slower when p < --alpha and the medians differ by
more than --threshold percent, same otherwise, and undecided when there are
too few repetitions for the test to reach --alpha (4 against 4 at least for
0.05) or a median is below the meter's resolution.
"""


def fmt_num(v, form):
    return "-" if v is None or (isinstance(v, float) and math.isnan(v)) else format(v, form)


def comparison_lines(base, new, rows):
    yield f"base: {record.describe(base)}, from {base['file']}"
    yield f"new:  {record.describe(new)}, from {new['file']}"
    yield (f"{'N':>7} {'base ms':>9} {'new ms':>9} {'ratio':>7} {'base ±%':>8} {'new ±%':>8} {'p':>8}  verdict")
    notes = []
    for r in rows:
        if r["only_in"]:
            yield f"{r['n']:>7}  only in {r['only_in']}"
            continue
        yield (f"{r['n']:>7} {r['base_median_ms']:>9g} {r['new_median_ms']:>9g} {fmt_num(r['ratio'], '.3f'):>7} "
               f"{fmt_num(r['base_spread_pct'], '.1f'):>8} {fmt_num(r['new_spread_pct'], '.1f'):>8} "
               f"{fmt_num(r['p_value'], '.4f'):>8}  {r['verdict']}")
        if r["note"] and r["note"] not in notes:
            notes.append(r["note"])
    for note in notes:
        yield f"undecided: {note}"


def markdown_lines(pairs):
    for base, new, rows in pairs:
        yield f"**base:** {record.describe(base)}  "
        yield f"**new:** {record.describe(new)}"
        yield ""
        yield "| N | base ms | new ms | ratio | base ±% | new ±% | p | verdict |"
        yield "|---:|---:|---:|---:|---:|---:|---:|---|"
        for r in rows:
            if r["only_in"]:
                yield f"| {r['n']} | | | | | | | only in {r['only_in']} |"
                continue
            yield (f"| {r['n']} | {r['base_median_ms']:g} | {r['new_median_ms']:g} | {fmt_num(r['ratio'], '.3f')} | "
                   f"{fmt_num(r['base_spread_pct'], '.1f')} | {fmt_num(r['new_spread_pct'], '.1f')} | "
                   f"{fmt_num(r['p_value'], '.4f')} | {r['verdict']} |")
        yield ""


def labels(series):
    keys = ("label", "device", "backend", "binary", "file")
    return dict({k: series.get(k) for k in keys}, build=series.get("build"))


def json_rows(rows):
    out = []
    for r in rows:
        if r["only_in"]:
            out.append({"n": r["n"], "only_in": r["only_in"]})
        else:
            out.append({k: r[k] for k in ("n", "base_median_ms", "new_median_ms", "ratio", "p_value", "verdict",
                                          "base_spread_pct", "new_spread_pct", "base_runs", "new_runs", "note")})
    return out


def compare_verb(argv):
    p = argparse.ArgumentParser(prog="sweep compare", description=COMPARE_HELP,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("files", nargs="+", metavar="FILE.json")
    p.add_argument("--alpha", type=float, default=stats.DEFAULT_ALPHA, help="significance level (default 0.05)")
    p.add_argument("--threshold", type=float, default=stats.DEFAULT_THRESHOLD,
                   help="percent by which the medians must differ (default 1)")
    p.add_argument("--markdown", metavar="FILE", help="write the table as Markdown")
    p.add_argument("--json", metavar="FILE", help="write the rows as JSON")
    p.add_argument("--fail-on-slower", type=float, metavar="PCT",
                   help="exit 1 if any N is judged slower by more than PCT percent")
    args = p.parse_args(argv)
    if len(args.files) > 2:
        p.error("give one file with several series, or two files")
    if not 0 < args.alpha < 1:
        p.error("--alpha must be between 0 and 1")
    if args.threshold < 0:
        p.error("--threshold must not be negative")
    try:
        for option in ("markdown", "json"):
            if getattr(args, option):
                check_writable(getattr(args, option), "--" + option)
        loaded = [record.load(f) for f in args.files]
    except (Usage, record.RecordError) as e:
        print(f"sweep compare: {e}", file=sys.stderr)
        return 2
    if len(loaded) == 2:
        pairs = [(loaded[0][0], loaded[1][0])]
    elif len(loaded[0]) >= 2:
        pairs = [(loaded[0][0], s) for s in loaded[0][1:]]
    else:
        print(f"sweep compare: {args.files[0]} holds one series; give a second file to compare it with",
              file=sys.stderr)
        return 2
    try:
        import scipy  # noqa: F401
    except ImportError:
        print("sweep compare: needs SciPy (pip install scipy, or Debian's python3-scipy)", file=sys.stderr)
        return 2

    results = [(base, new, stats.compare(base, new, args.alpha, args.threshold)) for base, new in pairs]
    for i, (base, new, rows) in enumerate(results):
        if i:
            print()
        for line in comparison_lines(base, new, rows):
            print(line)
    sys.stdout.flush()
    status = 0
    try:
        if args.markdown:
            Path(args.markdown).write_text("\n".join(markdown_lines(results)))
        if args.json:
            docs = [{"base": labels(b), "new": labels(n), "rows": json_rows(r)} for b, n, r in results]
            doc = dict(schema=record.SCHEMA, **docs[0]) if len(docs) == 1 else {"schema": record.SCHEMA,
                                                                                  "comparisons": docs}
            Path(args.json).write_text(json.dumps(doc, indent=2) + "\n")
    except OSError as e:
        print(f"sweep compare: cannot write {e.filename}: {e.strerror}", file=sys.stderr)
        status = 1
    if args.fail_on_slower is not None:
        slower = [(new["label"], r["n"], (r["ratio"] - 1) * 100) for _, new, rows in results for r in rows
                  if not r["only_in"] and r["verdict"] == "slower" and (r["ratio"] - 1) * 100 > args.fail_on_slower]
        for label, n, pct in slower:
            print(f"sweep compare: {label} is {pct:.1f}% slower at N={n}, more than {args.fail_on_slower:g}%",
                  file=sys.stderr)
        if slower:
            status = 1
    return status


PLOT_HELP = """Draws every series of every file on one figure: time against N and GOPS
against N, one curve per series, labelled with its label, device and
backend. Medians below the meter's resolution are marked as in a sweep's
own plot.

    tools/sweep plot FILE.json [FILE.json ...] --output OUT.png
"""


def plot_verb(argv):
    p = argparse.ArgumentParser(prog="sweep plot", description=PLOT_HELP,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("files", nargs="+", metavar="FILE.json")
    p.add_argument("--output", "-o", required=True, metavar="OUT.png")
    p.add_argument("--title", help="the figure's title (default: from the series)")
    args = p.parse_args(argv)
    try:
        check_writable(args.output, "--output")
        series = [s for f in args.files for s in record.load(f)]
    except (Usage, record.RecordError) as e:
        print(f"sweep plot: {e}", file=sys.stderr)
        return 2
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print("sweep plot: needs matplotlib (pip install matplotlib, or Debian's python3-matplotlib)",
              file=sys.stderr)
        return 2
    from . import plotting

    for s in series:
        s["summary"] = stats.summarise(s["runs"])  # from the raw repetitions, whatever the file's summary says
    try:
        drawn = plotting.draw(args.output, series, args.title or plotting.title_for(series))
    except Exception as e:
        print(f"sweep plot: cannot write {args.output}: {e}", file=sys.stderr)
        return 1
    print(f"{args.output}: " + "; ".join(drawn))
    return 0


def main(argv=None, script_dir=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    script_dir = Path(script_dir or Path(sys.argv[0]).resolve().parent)
    verb = argv[0] if argv and argv[0] in ("run", "compare", "plot") else "run"
    if argv and argv[0] == verb:
        argv = argv[1:]
    if verb == "compare":
        return compare_verb(argv)
    if verb == "plot":
        return plot_verb(argv)
    return run_verb(argv, script_dir)
