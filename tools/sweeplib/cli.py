"""The command line: tools/sweep [run] ..., tools/sweep compare ..., tools/sweep plot ...

Exit status: 0 when everything asked for was done; 1 when a run failed, a
check did not pass, an output could not be written, or compare's
--fail-on-slower found a regression; 2 for a usage error, a file that compare or plot refuses,
or a record that --resume refuses; 128 + the signal's number after Ctrl-C
(130), SIGTERM (143) or SIGHUP (129), what was measured still written.
"""

import argparse
import difflib
import math
import os
import signal
import sys
from pathlib import Path

from . import (caveats, checkpoint, environment, host, interrupts, pipes, progress, record, report, resume, running,
               stats, stopping)
from .options import Parser, Usage, check_figure_format, check_outputs, parse_sizes

RUN_HELP = """Runs the benchmark over many sizes and summarises the times.

    tools/sweep [run] [--sizes 256:4096] [--repeat 5] [--warmup 0] [--bin [LABEL=]PATH ...]
                [--timeout S] [--csv FILE] [--json FILE [--resume | --replace]] [--plot FILE.png]
                [--keep-going] [--check] [--meter events|window|line] [--backend cpu|cuda]
                [--until-decided [--max-repeat 32] [--alpha 0.05] [--threshold 5]]

Each run is one process, since the benchmark prints one time per process.
--sizes takes numbers and ranges, separated by blanks or commas: A:B doubles
from A up to B, A:B:xF multiplies by F, A:B:+S adds S. Without --sizes, N
starts at 100 and grows by about 1.5 (100, 150, 220, 340, 510, ...) until a
run takes more than 3 s, or the next N would not fit the device's memory:
about a minute on any device. Several --bin run interleaved: for each size
and repetition, each build in turn. Each size's rows of the summary table go
to standard output as soon as it is done, and the whole table at the end;
the progress goes to standard error (a bar on a terminal, plain lines in a
log). --warmup K runs each build K times at each size first, uncounted. Builds that
say they give the precise report (this project's do) are asked for it. The
table, the CSV's GOPS, the record's summaries and the plot are all on one
meter: the finest figure that every build gives (the CUDA events around the
product, else the timed window to the microsecond, else the printed line),
or the one --meter chooses. GOPS is 2*N^3 integer operations per
second, in billions; a 0 ms line is below its resolution and has no GOPS.
--check runs the matrix_check beside each build once per size, before that
size's runs. A failed run or check stops the sweep unless --keep-going; it
is in the table and the record either way.

Each run and check goes at once into the record's journal (FILE.journal
beside --json FILE), one line synced to disk, and into the CSV, one row
appended; the record and the CSV are written whole, each whole or not at
all, before the first run, every few seconds and at the end, when the
journal goes, and the plot once at the end. With --plot but no --json, the
record and its journal are kept beside the plot, in FILE.png.runs.json, until
the plot is drawn: after a kill, tools/sweep plot FILE.png.runs.json
--output FILE.png draws what they hold, and --resume with that --plot goes on
with them.
A write that fails is said, tried again after the next run, and fails the
sweep at the end. Ctrl-C, SIGTERM and SIGHUP stop the sweep: the run in
progress (which gets the signal too) is not counted, what was measured is
written and shown, and the status is 128 + the signal's number. --resume
goes on with the record at --json and what its journal holds: it makes only
the runs and checks they lack (a failed run is made again), in the same
order. Settings left out are the record's; builds whose binary differs,
fewer sizes or repetitions, other settings, and a record whose sweep still
runs here are refused. Where there is no record yet, it begins one.
Without --resume, a --json that names a file already there is refused,
unless --replace asks to replace it.

--until-decided runs each size only as long as its verdict needs (see
tools/sweep compare --help for the verdicts, --alpha and --threshold). It
plans K looks, from the fewest repetitions that can reach alpha/K, doubling
up to --max-repeat; each look judges at alpha/K, so that peeking K times
keeps each verdict's error rate at alpha; a size stops at the first look
where every build is faster, slower or same against the first. With one
build, a size stops where the interval of its median, at 1 - alpha/K, is
narrower than the margin relative to the median. The record keeps every
run, the settings, and per size the look where it stopped and why.

Other verbs: tools/sweep compare --help, tools/sweep plot --help.
"""


# The default range: N from 100, growing by about 1.5 (two significant
# digits, which keeps large powers of two, the CPU backend's slow cache-set
# cases, out), until a run takes longer than the budget.
DEFAULT_SIZES = [n for n in (int(float(f"{100 * 1.5**k:.2g}")) for k in range(20)) if n <= running.MAX_DIMENSION]
DEFAULT_BUDGET = 3.0  # seconds
DEFAULT_REPEAT = 5
DEFAULT_WARMUP = 0
DEFAULT_MAX_REPEAT = 32


def default_benchmark(script_dir):
    """The benchmark beside an installed sweep, else the build tree's."""
    installed = script_dir / "matrix_benchmark"
    return str(installed if installed.is_file() else script_dir.parent / "build" / "matrix_benchmark")


def add_meter_option(p):
    p.add_argument("--meter", choices=stats.METERS,
                   help="the figure to use: events (CUDA events), window (the timed window to the microsecond) "
                        "or line (the printed whole milliseconds); default: the record's own, else the finest that "
                        "every series has")


def own_meter(series):
    """The meter that the records of these series were written on, where
    they all were on one that every run has; else None."""
    own = {s.get("meter") for s in series}
    meter = own.pop() if len(own) == 1 else None
    if meter not in stats.METERS or any(stats.reading_ms(r, meter) is None for s in series for r in s["runs"]):
        return None
    return meter


def choose_meter(wanted, series):
    """The one meter that every figure shown of these series is on: the one
    asked for, else the records' own (a sweep run with --meter line is
    compared on the line), else the finest that every run of every series
    has; Usage if one asked for is missing from a series."""
    if wanted is None:
        return own_meter(series) or stats.finest_meter([r for s in series for r in s["runs"]])
    for s in series:
        if any(stats.reading_ms(r, wanted) is None for r in s["runs"]):
            raise Usage(f"--meter {wanted}: {s['label']} has no such readings (its build gives the line alone)")
    return wanted


def meter_said(asked, how, series, meter):
    """Why compare and plot show the meter they do, in a few words."""
    if asked is not None:
        return "as asked"
    if how["judged"] == "at the stopping looks":
        return "the stopping rule's"
    if own_meter(series) == meter:
        return "the record's own" if len({s["file"] for s in series}) == 1 else "the records' own"
    return "the finest that every series has"


def run_parser():
    p = Parser(prog="sweep", description=RUN_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    # None where not given, so that a resume can tell a setting left to the
    # record from one asked for.
    p.add_argument("--sizes", type=parse_sizes,
                   help=f"default: from 100 until a run takes more than {DEFAULT_BUDGET:g} s (see above)")
    p.add_argument("--repeat", type=int, help=f"runs per size and build (default {DEFAULT_REPEAT})")
    p.add_argument("--warmup", type=int, metavar="K",
                   help=f"runs of each build at each size before the counted ones, not counted "
                        f"(default {DEFAULT_WARMUP})")
    p.add_argument("--bin", action="append", metavar="[LABEL=]PATH",
                   help="a build of the benchmark; repeat to compare builds "
                        "(default: the one beside this script, or build/matrix_benchmark)")
    p.add_argument("--timeout", type=float, default=None, help="seconds allowed per run")
    p.add_argument("--csv", help="write one row per run")
    p.add_argument("--json", help="write the record: every series with its runs, failures, build and machine")
    p.add_argument("--resume", action="store_true",
                   help="go on with the record at --json: make only what it lacks")
    p.add_argument("--replace", action="store_true",
                   help="let --json replace a file already there, such as an earlier record (without it, that is "
                        "refused)")
    p.add_argument("--plot", help="draw time and GOPS against N into a PNG")
    p.add_argument("--backend", choices=("cpu", "cuda"),
                   help="the backend to record for a binary that does not say which it is")
    p.add_argument("--keep-going", action="store_true", default=None, help="go on after a failed run or check")
    p.add_argument("--check", action="store_true", default=None,
                   help="run the matrix_check beside each --bin once per size, before that size's runs, and record "
                        "its PASS or FAIL")
    add_meter_option(p)
    p.add_argument("--until-decided", action="store_true", default=None,
                   help="run each size until its verdict is decided, at planned looks (see above)")
    p.add_argument("--max-repeat", type=int, metavar="M",
                   help=f"with --until-decided: the most runs per size and build (default {DEFAULT_MAX_REPEAT})")
    add_verdict_options(p)
    return p


def add_verdict_options(p):
    p.add_argument("--alpha", type=float,
                   help=f"significance level, per size, between 0 and 0.5 (default {stats.DEFAULT_ALPHA:g})")
    p.add_argument("--threshold", type=float, metavar="PCT",
                   help=f"the margin: ratios within [1/(1+PCT/100), 1+PCT/100] count as no difference "
                        f"(default {stats.DEFAULT_THRESHOLD:g})")


def refuse_infinite(p, args, *options):
    """p.error for an option given as nan or inf, which no limit can mean."""
    for option in options:
        value = getattr(args, option)
        if value is not None and not math.isfinite(value):
            p.error(f"--{option.replace('_', '-')} {value:g}: must be finite")


def check_verdict_options(p, args):
    refuse_infinite(p, args, "alpha", "threshold")
    # The interval is at 1 - 2 alpha: from alpha = 0.5 on its ends would cross.
    if args.alpha is not None and not 0 < args.alpha < 0.5:
        p.error(f"--alpha {args.alpha:g}: must lie between 0 and 0.5, both left out (the interval is at "
                f"100(1 - 2 alpha)%)")
    if args.threshold is not None and not 0 <= args.threshold < math.inf:
        p.error(f"--threshold {args.threshold:g}: must be a percentage, not negative")


def stopping_rule(p, args, builds):
    """The plan of looks under --until-decided (p.error where it cannot be
    made), None without it."""
    if not args.until_decided:
        for option in ("max_repeat", "alpha", "threshold"):
            if getattr(args, option) is not None:
                p.error(f"--{option.replace('_', '-')}: only with --until-decided")
        return None
    if args.repeat is not None:
        p.error("--repeat: not with --until-decided, which stops each size by itself; --max-repeat bounds it")
    check_verdict_options(p, args)
    # The meter the table will use, known before any run: the finest every build gives.
    meter = args.meter or ("events" if all(b.precise for b in builds) else "line")
    try:
        return stopping.plan(stats.DEFAULT_ALPHA if args.alpha is None else args.alpha,
                             stats.DEFAULT_THRESHOLD if args.threshold is None else args.threshold,
                             DEFAULT_MAX_REPEAT if args.max_repeat is None else args.max_repeat, len(builds), meter)
    except stopping.PlanError as e:
        p.error(str(e))


def checker_hint(folder):
    """How to get a matrix_check beside a benchmark in folder: build it
    there, where folder is a build folder, else name a benchmark in one."""
    if os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
        return f"cmake --build {folder} --target matrix_check makes it"
    build = os.path.join(environment.ROOT, "build")
    if not environment.IN_SOURCE_TREE or not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
        build = "BUILD"
    return (f"{folder} is not a build folder: --bin {build}/matrix_benchmark names the benchmark of one, beside "
            f"which cmake --build {build} --target matrix_check makes it")


def check_build(p, args, b):
    """Reads what the build says of itself, once, and refuses (p.error,
    status 2) a build that cannot give what was asked for."""
    if not os.access(b.path, os.X_OK) or os.path.isdir(b.path):
        p.error(f"--bin {b.path}: not an executable file (build it first, or name another)")
    b.facts = record.build_facts(b.path, args.backend)
    b.digest = record.digest(b.path)
    if args.backend and b.facts["backend"] != args.backend:
        p.error(f"--backend {args.backend}: {b.path} says it is a {b.facts['backend']} build")
    if args.check:
        b.checker = running.checker_beside(b.path)
        if b.checker is None:
            p.error(f"--check: there is no matrix_check beside {b.path} ({checker_hint(os.path.dirname(b.path))})")
    if args.meter in ("events", "window") and not b.precise:
        p.error(f"--meter {args.meter}: {b.path} does not say it gives the precise report")


def check_earlier_record(args):
    """Usage where --json would replace a file already there, which may hold
    hours of runs, unless --replace says so; --resume goes on with it. So
    too the record kept beside --plot's file by a sweep that did not draw
    it (a kill)."""
    if args.json and not args.resume and not args.replace and os.path.isfile(args.json) and \
            os.path.getsize(args.json) > 0:
        raise Usage(f"--json {args.json}: a file is already there, perhaps an earlier record; --resume goes on "
                    f"with it, --replace replaces it")
    kept = checkpoint.record_of(args)
    if not args.json and kept and not args.resume and os.path.lexists(kept):
        raise Usage(f"--plot {args.plot}: {kept} keeps the runs of an earlier sweep that did not draw this plot "
                    f"(it was killed); tools/sweep plot {kept} --output {args.plot} draws them, --resume goes on "
                    f"with them, and removing it lets a new sweep begin")


def check_run_outputs(p, args):
    """Refuses output paths that could not be written at the end, and a
    record that would replace a file already there unasked."""
    try:
        check_outputs([("--csv", args.csv), ("--json", args.json), ("--plot", args.plot)])
        check_earlier_record(args)
        if args.plot is not None:
            lacking = environment.needs("--plot", "matplotlib")
            if lacking:
                raise Usage(lacking)
            check_figure_format(args.plot, "--plot")
    except Usage as e:
        p.error(str(e))


def plan_of(p, args, script_dir):
    """The plan, once the arguments have passed every check that can be
    made before measuring; a failed check is p.error, status 2."""
    if args.repeat is not None and args.repeat < 1:
        p.error("--repeat must be at least 1")
    if args.warmup is not None and args.warmup < 0:
        p.error("--warmup must not be negative")
    refuse_infinite(p, args, "timeout")
    if args.timeout is not None and not 0 < args.timeout < math.inf:
        p.error(f"--timeout {args.timeout:g}: must be a positive number of seconds")
    # A resume's builds are the record's own (resume.settle).
    builds = [b if isinstance(b, running.Build) else running.parse_build(b)
              for b in (args.bin or [default_benchmark(script_dir)])]
    if len({b.label for b in builds}) < len(builds):
        p.error("--bin: two builds have the same label; name them LABEL=PATH")
    for b in builds:
        check_build(p, args, b)
    until = stopping_rule(p, args, builds)
    check_run_outputs(p, args)
    repeat = until["looks"][-1] if until else DEFAULT_REPEAT if args.repeat is None else args.repeat
    warmup = DEFAULT_WARMUP if args.warmup is None else args.warmup
    if args.sizes is not None:
        return running.Plan(builds, args.sizes, repeat, args.timeout, args.keep_going, until, warmup)
    return default_range(builds, repeat, args.timeout, args.keep_going, until, warmup)


def default_range(builds, repeat=DEFAULT_REPEAT, timeout=None, keep_going=False, until=None, warmup=DEFAULT_WARMUP):
    """The plan of the default range: its first size, and the candidates
    that fit every build's device memory, which the budget lets in as the
    sweep goes."""
    machine = host.machine_facts()
    memory = [host.device_memory(b.facts["backend"], machine) for b in builds]
    fit = [n for n in DEFAULT_SIZES if all(m is None or 16 * n * n <= m[0] for m in memory)] or DEFAULT_SIZES[:1]
    return running.Plan(builds, fit[:1], repeat, timeout, keep_going, until, warmup, DEFAULT_BUDGET, fit[1:])


def until_decided_part(plan, outcome):
    """The record's until_decided: the plan, and each size that has runs."""
    if not plan.until:
        return None
    labels = [b.label for b in plan.builds]
    entry = lambda n: outcome.kept(n, "entry", plan, lambda: stopping.size_entry(
        plan.until, stopping.at_size(outcome.runs_at(n), labels, n), n))
    return dict(plan.until, sizes=[entry(n) for n in plan.sizes if outcome.runs_at(n)])


def memory_warnings(plan, machine):
    """A line for each build whose largest sizes plainly cannot fit: the
    benchmark has the last word, so they are still run."""
    for b in plan.builds:
        memory = host.device_memory(b.facts["backend"], machine)
        too_large = [n for n in plan.sizes if memory and 16 * n * n > memory[0]]
        if too_large:
            n = min(too_large)
            need, have = report.fmt_bytes_apart(16 * n * n, memory[0])
            yield (f"sweep: warning: N={n}{' and larger' if len(too_large) > 1 else ''} needs "
                   f"{need} for its three matrices, more than the {have} {memory[1]}" + (f" ({b.label})" if len(plan.builds) > 1 else "") +
                   "; the benchmark will say whether it can run")


def interrupted(signum):
    """'interrupted' for Ctrl-C, else with the signal's name, or what a
    closed standard output is."""
    if signum == signal.SIGPIPE:
        return f"stopped: its standard output {pipes.why_lost()}"
    return "interrupted" if signum == signal.SIGINT else f"interrupted by {signal.Signals(signum).name}"


def run_status(outcome, unwritten):
    """The run verb's exit status, with its reason on standard error."""
    for message in unwritten:
        print(f"sweep: {message}", file=sys.stderr)
    if outcome.interrupted:
        print(f"sweep: {interrupted(outcome.signum)}; kept {len(outcome.measured)} runs", file=sys.stderr)
        return 128 + outcome.signum
    if outcome.error:
        print(f"sweep: {outcome.error}", file=sys.stderr)
        return 1
    if outcome.failures:
        print(f"sweep: {report.counted(len(outcome.failures), 'run')} failed", file=sys.stderr)
        return 1
    if outcome.failed_checks:
        print(f"sweep: {report.counted(len(outcome.failed_checks), 'check')} did not pass", file=sys.stderr)
        return 1
    return 1 if unwritten else 0


def run_verb(argv, script_dir):
    p = run_parser()
    args = p.parse_args(argv)
    with interrupts.Signals() as signals:
        try:
            return measure(p, args, script_dir, signals)
        except resume.Refused as e:
            print(f"sweep: {e}", file=sys.stderr)
            return 2
        except interrupts.Stopped as e:  # before the sweep began
            print(f"sweep: {interrupted(e.signum)}", file=sys.stderr)
            return e.status


class RowsAsTheyCome:
    """Each size's rows of the table as soon as the sweep has done it, the
    header before the first, on the meter in use: --meter's, else the finest
    that every build says it gives."""

    def __init__(self, plan, machine, wanted):
        self.plan, self.machine = plan, machine
        self.meter = wanted or ("events" if all(b.precise for b in plan.builds) else "line")
        self.started = False

    def __call__(self, n, outcome):
        # From the size's own runs and checks, whatever the record holds besides.
        own = running.Outcome(runs=outcome.runs_at(n), checks=outcome.checks_at(n))
        table = report.Table([record.make_series(b, own, self.machine) for b in self.plan.builds], self.meter)
        if not self.started:
            self.started = True
            yield table.header()
        yield from table.rows(n)


def earlier_record(p, args):
    """The record that --resume goes on with, its settings taken into args
    (see resume.settle); None without --resume, or where there is no record
    yet."""
    if args.replace and not args.json:
        p.error("--replace: only with --json, the record it lets replace a file")
    if args.replace and args.resume:
        p.error("--replace: not with --resume, which goes on with the record rather than replacing it")
    if not args.resume:
        return None
    path = checkpoint.record_of(args)
    if not path:
        p.error("--resume: name the record to go on with, --json FILE (or the --plot FILE whose sweep kept one)")
    earlier = resume.read(path)
    if earlier is None:
        print(f"sweep: there is no {path} yet; it begins", file=sys.stderr)
        return None
    if earlier["unended"]:
        print(f"sweep: {path}: {earlier['unended']}; this sweep goes on with it", file=sys.stderr)
    if earlier["taken_in"]:
        print(f"sweep: {path}: {earlier['taken_in']} of its journal's entries (runs, checks, loads) "
              "taken in", file=sys.stderr)
    resume.settle(args, earlier, path)
    return earlier


def measure(p, args, script_dir, signals):
    """The run verb from its parsed arguments: the sweep, written as it goes."""
    earlier = earlier_record(p, args)
    plan = plan_of(p, args, script_dir)
    outcome = running.Outcome()
    path = checkpoint.record_of(args)
    if earlier is not None:
        resume.check_builds(plan, earlier, path)
        outcome = resume.outcome_of(earlier, plan)
        if not running.lacking(plan, outcome) and earlier["state"] == "ended":
            short = "" if earlier["complete"] else ", though it is not complete (a check found FAIL)"
            print(f"sweep: {path} lacks nothing that it was asked for{short}; nothing to run", file=sys.stderr)
            return 0 if earlier["complete"] else 1
    machine = host.machine_facts()
    for warning in memory_warnings(plan, machine):
        print(warning, file=sys.stderr)
    if earlier is not None and resume.other_machine(earlier, machine):
        print(f"sweep: {path} was measured on another machine ({resume.other_machine(earlier, machine)}); "
              "its runs and this machine's go in one record", file=sys.stderr)

    bar = progress.Progress(plan, outcome.measured, RowsAsTheyCome(plan, machine, args.meter))
    outputs = checkpoint.Outputs(args, plan, machine, resume.asked(args, plan),
                                 lambda series: choose_meter(args.meter, series),
                                 lambda outcome: until_decided_part(plan, outcome), say=bar.warn)
    outcome = running.sweep(plan, checkpoint.Checkpoints(bar, outputs, outcome, signals), outcome, signals)
    series = outputs.series(outcome)
    meter = choose_meter(args.meter, series)

    # The table first: whatever happens to the files, it is not lost; nor
    # are the files to a reader of the table who has gone.
    shown = [s for s in series if s["runs"] or s["failures"] or s["checks"]]
    until = until_decided_part(plan, outcome)
    with pipes.Printing() as table:
        if shown:
            print()
            report.print_summary(shown, sys.stdout, meter, plan.sizes)
            for line in report.stop_lines(until, [b.label for b in plan.builds]) if until else ():
                print(line)
            sys.stdout.flush()
    outputs.write(outcome, "interrupted" if outcome.interrupted else "ended", final=True)
    return closed_status(run_status(outcome, outputs.unwritten()), table)


def closed_status(status, printing):
    """A tool's status, which is not 0 where what it printed did not all
    reach its reader (pipes.Printing)."""
    return pipes.STATUS if printing.closed and status == 0 else status


COMPARE_HELP = """Compares sweep results: per N, both medians, the ratio new/base with its
interval, each side's spread (the range of its repetitions, in percent of
its median), the two-sided Mann-Whitney U p-value, and a verdict.

    tools/sweep compare BASE.json NEW.json   the first series of each
    tools/sweep compare FILE.json            each series against the first

The ratio is the Hodges-Lehmann estimate: the median, over every pair of a
base run and a new run, of their ratio (taken on the log-times). Its
interval, at 100(1 - 2 alpha)% (90% at the default), is Moses'
distribution-free one from the exact distribution of U, widened by the
meter's resolution (half a millisecond on the line), so that ties and
rounding make it wider, not narrower. Both assume that the two builds' times
differ by one factor: a shift of the log-times. With the margin
[1/(1+t), 1+t], t the --threshold in percent:

  faster, slower  p < alpha, and the ratio outside the margin. Between two
                  builds of one speed, at most alpha of sizes come out so.
  same            the interval inside the margin (two one-sided tests).
                  Between builds that differ by the margin or more, at most
                  alpha of sizes come out so.
  undecided       neither was shown. The note says which is missing and about
                  how many runs a side the measured spread would need. A size
                  with a reading of 0 (below the line's resolution) is always
                  undecided. It promises nothing either way.

The rates are per size: across a sweep of many sizes, the chance that some
size errs is larger. The p-value comes from the exact distribution without
ties; with ties, from every split of the pooled runs (up to 8 against 8 or
so), else the normal approximation. Times are on the finest meter every
series has, or --meter's.

A record made with --until-decided is judged as the sweep judged it: each
size at its stopping look, at the sweep's alpha over its looks and its
margin. Another --alpha, --threshold or --meter judges every run as one
fixed sample, and the output says so.

--fail-on-slower PCT exits 1 where a size is judged slower by more than PCT
percent; same and undecided pass it. --fail-on-undecided exits 1 where a size
is undecided too, for a gate that must show sameness. Either fails where
a record is not whole, where every run of a side failed at a size (which
its row says, with the first failure), and where no size was compared at
all, unless --allow-disjoint lets that pass.
"""


def compare_parser():
    p = Parser(prog="sweep compare", description=COMPARE_HELP,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("files", nargs="+", metavar="FILE.json")
    add_verdict_options(p)
    p.add_argument("--markdown", metavar="FILE", help="write the table as Markdown")
    p.add_argument("--json", metavar="FILE", help="write the rows as JSON")
    p.add_argument("--fail-on-slower", type=float, metavar="PCT",
                   help="exit 1 if any N is judged slower by more than PCT percent")
    p.add_argument("--fail-on-undecided", action="store_true",
                   help="exit 1 if any N is undecided: a gate that must show each size the same (or faster)")
    p.add_argument("--allow-disjoint", action="store_true",
                   help="let a gate pass where no size was compared (the two sides measured none in common)")
    add_meter_option(p)
    return p


def judgement(args, files, loaded, meter):
    """How compare judges: {"alpha", "threshold", "meter", "upto" ({N:
    repetitions} or None), "judged" ("at the stopping looks" or "fixed
    sample"), "text" (one line)}. One file made under --until-decided with
    a comparison rule is judged as its sweep judged it, unless other settings
    are asked for."""
    alpha = stats.DEFAULT_ALPHA if args.alpha is None else args.alpha
    threshold = stats.DEFAULT_THRESHOLD if args.threshold is None else args.threshold
    fixed = {"alpha": alpha, "threshold": threshold, "meter": meter, "upto": None, "judged": "fixed sample",
             "text": f"every run as a fixed sample, at alpha {alpha:g} and a margin of {threshold:g}%"}
    ruled = [f for f, series in zip(files, loaded) if series[0].get("until_decided")]
    if len(files) > 1 and ruled:
        return dict(fixed, text=fixed["text"] + f"; two sweeps, so not by the stopping rule of {ruled[0]}")
    until = loaded[0][0].get("until_decided")
    if not until or until["rule"] != "compare":
        return fixed
    rule = (f"alpha {until['alpha']:g} over the looks at {', '.join(map(str, until['looks']))} runs, "
            f"{until['level']:.3g} each, and a margin of {until['threshold']:g}%")
    if (args.alpha not in (None, until["alpha"]) or args.threshold not in (None, until["threshold"])
            or args.meter not in (None, until["meter"])):
        return dict(fixed, text=fixed["text"] + f", not as the sweep stopped it ({rule}, on the {until['meter']} "
                                                f"meter)")
    return dict(stopping.as_stopped(until), judged="at the stopping looks",
                text=f"each size at the look where the sweep stopped it: {rule}")


def pairs_to_compare(files, loaded):
    """(base, new) series: the first of each of two files, or each series of
    one file against its first; Usage if one file holds one series."""
    if len(loaded) == 2:
        return [(loaded[0][0], loaded[1][0])]
    if len(loaded[0]) >= 2:
        return [(loaded[0][0], s) for s in loaded[0][1:]]
    raise Usage(f"{files[0]} holds one series; give a second file to compare it with")


def regressions(results, pct):
    """(label, N, percent slower) of every row judged slower by more than pct."""
    return [(new["label"], r["n"], (r["ratio"] - 1) * 100) for _, new, rows in results for r in rows
            if stats.judged(r) and r["verdict"] == "slower" and (r["ratio"] - 1) * 100 > pct]


def undecided(results):
    """(label, N) of every row judged undecided."""
    return [(new["label"], r["n"]) for _, new, rows in results for r in rows
            if stats.judged(r) and r["verdict"] == "undecided"]


def failed_sizes(results):
    """A gate's line for each size where every run of a side failed."""
    names = lambda base, new, side: {"base": base["label"], "new": new["label"]}.get(side) or \
        f"{base['label']} and {new['label']}"
    return [f"{names(base, new, r['failed_in'])} failed at N={r['n']}: {report.failure_reason(r['failure'])}, "
            "which no gate passes" for base, new, rows in results for r in rows if r.get("failed_in")]


def gate_status(args, results):
    """1 where the gates asked for fail, each failure said on standard error.
    A record that is not whole fails every gate."""
    failed = []
    if args.fail_on_slower is not None or args.fail_on_undecided:
        compared = {(s["file"], s["label"]): s for base, new, _ in results for s in (base, new)}
        failed += [f"{label} in {path} is not whole (see above), which no gate passes"
                   for (path, label), s in compared.items() if not caveats.whole(s)]
        failed += failed_sizes(results)
        if not args.allow_disjoint and not any(stats.judged(r) for _, _, rows in results for r in rows):
            failed.append("no size was compared: the two sides measured none in common, which no gate passes "
                          "(--allow-disjoint lets it)")
    if args.fail_on_slower is not None:
        failed += [f"{label} is {pct:.1f}% slower at N={n}, more than {args.fail_on_slower:g}%"
                   for label, n, pct in regressions(results, args.fail_on_slower)]
    if args.fail_on_undecided:
        failed += [f"{label} is undecided at N={n}: not shown the same" for label, n in undecided(results)]
    for message in failed:
        print(f"sweep compare: {message}", file=sys.stderr)
    return 1 if failed else 0


def compare_verb(argv):
    p = compare_parser()
    args = p.parse_args(argv)
    if len(args.files) > 2:
        p.error("give one file with several series, or two files")
    check_verdict_options(p, args)
    refuse_infinite(p, args, "fail_on_slower")
    if args.fail_on_slower is not None and not 0 <= args.fail_on_slower < math.inf:
        p.error(f"--fail-on-slower {args.fail_on_slower:g}: must be a percentage, not negative")
    lacking = environment.needs("sweep compare", "scipy")
    if lacking:
        print(lacking, file=sys.stderr)
        return 2
    try:
        check_outputs([("--markdown", args.markdown), ("--json", args.json)], args.files)
        loaded = [record.load(f) for f in args.files]
        pairs = pairs_to_compare(args.files, loaded)
        compared = [s for pair in pairs for s in pair]
        how = judgement(args, args.files, loaded, choose_meter(args.meter, compared))
        meter = choose_meter(how["meter"], compared)
        how["meter_said"] = meter_said(args.meter, how, compared, meter)
    except (Usage, record.RecordError) as e:
        print(f"sweep compare: {e}", file=sys.stderr)
        return 2

    results = [(base, new, stats.compare(base, new, how["alpha"], how["threshold"], meter, how["upto"]))
               for base, new in pairs]
    with pipes.Printing() as table:
        for line in caveats.file_lines(zip(args.files, loaded)):
            print(line)
        for i, (base, new, rows) in enumerate(results):
            if i:
                print()
            if caveats.same_binary(base, new):
                print(caveats.same_binary(base, new))
            for line in report.comparison_lines(base, new, rows, meter, how,
                                                lambda n, b=base, s=new: caveats.row_notes(b, s, n)):
                print(line)
        sys.stdout.flush()
    status = 0
    try:
        report.write_comparison(results, args.markdown, args.json, meter, how, caveats.row_notes)
    except OSError as e:
        print(f"sweep compare: cannot write {e.filename}: {e.strerror}", file=sys.stderr)
        status = 1
    return closed_status(max(status, gate_status(args, results)), table)


PLOT_HELP = """Draws every series of every file on one figure: time against N and GOPS
against N, one curve per series, labelled with its label, device and
backend (and its file, where two series have one label), and with several
series each one's ratio to the first, marked where the verdict is decided.
Medians below the meter's resolution are marked as in a sweep's own plot.

    tools/sweep plot FILE.json [FILE.json ...] --output OUT.png
"""


def plot_parser():
    p = Parser(prog="sweep plot", description=PLOT_HELP,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("files", nargs="+", metavar="FILE.json")
    p.add_argument("--output", "-o", required=True, metavar="OUT.png")
    p.add_argument("--title", help="the figure's title (default: from the series)")
    add_meter_option(p)
    return p


def plot_verb(argv):
    args = plot_parser().parse_args(argv)
    lacking = environment.needs("sweep plot", "matplotlib")
    if lacking:
        print(lacking, file=sys.stderr)
        return 2
    try:
        check_outputs([("--output", args.output)], args.files)
        check_figure_format(args.output, "--output")
        loaded = [record.load(f) for f in args.files]
        series = [s for file_series in loaded for s in file_series]
        # The ratio panel marks the verdicts that compare gives these files.
        how = judgement(argparse.Namespace(alpha=None, threshold=None, meter=args.meter), args.files, loaded,
                        choose_meter(args.meter, series))
        meter = choose_meter(how["meter"], series)
        said = meter_said(args.meter, how, series, meter)
    except (Usage, record.RecordError) as e:
        print(f"sweep plot: {e}", file=sys.stderr)
        return 2
    from . import plotting

    names = [s["label"] for s in series]
    for s in series:
        if names.count(s["label"]) > 1:  # two files of one build: say which is which, as compare does
            s["label"] = f"{s['label']} (from {s['file']})"
    try:
        drawn = plotting.draw(args.output, series, args.title or plotting.title_for(series), meter, how)
    except Exception as e:
        print(f"sweep plot: cannot write {args.output}: {e}", file=sys.stderr)
        return 1
    files = {}
    for s in series:
        files.setdefault(s["file"], []).append(s)
    for line in caveats.file_lines(files.items()):
        print(line)
    print(report.times_line(meter, said))
    print(f"{args.output}: " + "; ".join(drawn))
    return 0


VERBS = ("run", "compare", "plot")


def unknown_verb(word):
    """Status 2, and the verb that word may have meant."""
    close = difflib.get_close_matches(word, VERBS, n=1, cutoff=0.6)
    hint = f"did you mean {close[0]}?" if close else f"the verbs are {', '.join(VERBS[:-1])} and {VERBS[-1]}"
    print(f"sweep: {word!r} is not a verb: {hint} (see sweep --help)", file=sys.stderr)
    return 2


def main(argv=None, script_dir=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    script_dir = Path(script_dir or Path(sys.argv[0]).resolve().parent)
    verb = argv[0] if argv and argv[0] in VERBS else "run"
    if argv and argv[0] == verb:
        argv = argv[1:]
    elif argv and not argv[0].startswith("-"):  # the run verb takes no word of its own
        return unknown_verb(argv[0])
    try:
        if verb == "run":
            return run_verb(argv, script_dir)
        # The signals that stop a sweep stop these verbs too, in their own name.
        with interrupts.Signals():
            return compare_verb(argv) if verb == "compare" else plot_verb(argv)
    except KeyboardInterrupt as e:  # where a verb keeps nothing that a signal would lose
        signum = getattr(e, "signum", signal.SIGINT)
        print(f"sweep{'' if verb == 'run' else ' ' + verb}: {interrupted(signum)}", file=sys.stderr)
        return 128 + signum
    except BrokenPipeError:  # a closed stream where nothing else is at stake: --help, plot's last lines
        pipes.drop_gone()
        return pipes.STATUS
