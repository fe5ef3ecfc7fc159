"""Running the benchmark builds: one process per measurement, interleaved
across builds so that drift of the machine hits all of them alike.

A sweep is a Plan (what to run) carried out by sweep() into an Outcome (what
was measured). It tells an observer (see progress.py) what it is doing:
at(n, what) before each run or check, ran(run) after each run, checked(check)
after each check, size_done(n, outcome) after each size, warn(message) for a failure it
goes on past, close() at the end. Given an Outcome that already holds runs
(a resumed record), it makes only the runs and checks that the outcome lacks.
Given an interrupts.Signals, it hands each child to it while the child runs.
Each run and check is a groups.Group, a process group of its own."""

import os
import random
import re
import signal
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

from . import groups, stopping

TIME_LINE = re.compile(r"czas : (-?\d+) ms\n")
# The precise report, on standard error, from builds that say they give it.
PRECISE_LINE = re.compile(r"^precise : window (-?\d+) us, events (-?\d+\.\d+) ms$", re.M)
PRECISE_SETTING = "MATRIX_BENCHMARK_PRECISE"

# The largest N the benchmark takes: N*N must fit in 32 bits (kMaxDimension
# in src/dimension.h, which a test holds this to).
MAX_DIMENSION = 46340


class RunError(Exception):
    pass


@dataclass
class Build:
    label: str
    path: str                                  # absolute, so that a record names it from any folder
    facts: dict = field(default_factory=dict)  # what the binary says of itself (record.build_facts)
    checker: str = None                        # the matrix_check beside it, under --check
    digest: str = None                         # of the binary's contents (record.digest)
    named: bool = True                         # its label given, not the path as typed

    @property
    def precise(self):
        """The binary says it gives the precise report."""
        return self.facts.get("precise") is True


@dataclass
class Plan:
    """What a sweep is asked for: for each size, each build's check (where it
    has a checker), warmup runs of each build that are not counted, then
    repeat rounds of one run of every build; under --until-decided, until is
    the stopping rule's plan (stopping.plan), and repeat its largest look.
    With a budget (seconds), sizes grows from candidates, one at a time,
    until a run has taken longer than the budget."""
    builds: list
    sizes: list
    repeat: int
    timeout: float = None
    keep_going: bool = False
    until: dict = None
    warmup: int = 0
    budget: float = None
    candidates: list = field(default_factory=list)  # the sizes a budget may still add, in order


def checker_beside(binary):
    """The matrix_check in the binary's folder, or None."""
    path = Path(binary).parent / "matrix_check"
    return str(path) if path.is_file() and os.access(path, os.X_OK) else None


def run_check(checker, n, timeout=None, signals=None, seed=None):
    """The checker's verdict at N, its fast check's vectors drawn from seed:
    {"verdict": "PASS"|"FAIL"|"error", "detail"}. A checker that fails to
    run at all (a usage error, memory it cannot have, a runtime error) is an
    error, not a FAIL: only a FAIL ends its output with FAIL, after its
    listing."""
    env = {k: v for k, v in os.environ.items() if k != PRECISE_SETTING}
    seeded = [] if seed is None else ["--seed", str(seed)]
    try:
        p = groups.finish([checker, str(n), *seeded], timeout, env, signals)
    except subprocess.TimeoutExpired:
        return {"verdict": "error", "detail": f"timed out after {timeout:g} s"}
    except OSError as e:
        return {"verdict": "error", "detail": f"cannot run {checker}: {e.strerror}"}
    if p.returncode == 0 and p.stdout.endswith("PASS\n"):
        return {"verdict": "PASS", "detail": ""}
    if p.returncode == 1 and p.stdout.endswith("FAIL\n"):
        wrong = [line for line in p.stdout.splitlines() if re.match(r"[abc]: ", line) and " 0 mismatches" not in line]
        return {"verdict": "FAIL", "detail": "; ".join(wrong) or "FAIL"}
    detail = (p.stderr.strip() or p.stdout.strip() or f"status {p.returncode}").splitlines()
    return {"verdict": "error", "detail": f"{ended(p.returncode)}: {detail[0]}"}


def parse_build(text):
    """LABEL=PATH or PATH (whose label is then the path as given)."""
    label, sep, path = text.partition("=")
    if sep and label and path and "/" not in label:
        return Build(label, os.path.abspath(path))
    return Build(text, os.path.abspath(text), named=False)


def ended(returncode):
    """How a process that did not succeed ended, as a sentence's predicate."""
    if returncode < 0:
        try:
            name = signal.Signals(-returncode).name
        except ValueError:
            name = f"signal {-returncode}"
        return f"was killed by {name}"
    return f"exited with status {returncode}"


def milliseconds(binary, n, returncode, stdout, stderr):
    """The milliseconds of a finished run from what it printed, or RunError
    saying what went wrong, with the run's own standard error."""
    m = TIME_LINE.fullmatch(stdout)
    if returncode == 0 and m and int(m.group(1)) >= 0:
        return int(m.group(1))
    if returncode != 0:
        what = ended(returncode)
    elif m:
        what = f"printed a negative time, {stdout!r} (the wall clock was set back during the run)"
    else:
        what = f"printed {stdout!r}"
    detail = stderr.strip()
    raise RunError(f"N={n}: {binary} {what}" + (f":\n{detail}" if detail else ""))


def run_once(binary, n, timeout=None, env=None, wrapper=(), precise=False, signals=None, keep_stderr=False):
    """What one run measured, {"ms"} and with precise also {"window_us",
    "event_ms"}, or RunError with its own message. wrapper is a command to
    run it under, such as taskset; keep_stderr adds {"stderr"}, what it
    wrote there."""
    env = dict(os.environ if env is None else env)
    if precise:
        env[PRECISE_SETTING] = "1"
    else:
        env.pop(PRECISE_SETTING, None)  # a setting of the caller's must not reach a run that does not ask for it
    try:
        p = groups.finish([*wrapper, str(binary), str(n)], timeout, env, signals)
    except subprocess.TimeoutExpired:
        raise RunError(f"N={n}: timed out after {timeout:g} s")
    except OSError as e:
        raise RunError(f"cannot run {binary}: {e.strerror}")
    reading = {"ms": milliseconds(binary, n, p.returncode, p.stdout, p.stderr)}
    if precise:
        found = PRECISE_LINE.findall(p.stderr)
        if len(found) != 1:
            raise RunError(f"N={n}: {binary} printed {len(found)} precise lines where it says it prints one:\n"
                           f"{p.stderr.strip()}")
        reading.update(window_us=int(found[0][0]), event_ms=float(found[0][1]))
    if keep_stderr:
        reading["stderr"] = p.stderr
    return reading


@dataclass
class Outcome:
    # Every run made, in order: {"build": label, "n", "repetition", "ms"},
    # with "window_us" and "event_ms" from a precise build, and for a failed
    # run "ms" None and "error", its message. A run that failed and was made
    # again later (by a resume) is there twice, the failure first.
    runs: list = field(default_factory=list)
    # With --check: {"build", "n", "verdict", "detail", "seed"} per build and
    # size, and again where a check that could not check was made again.
    checks: list = field(default_factory=list)
    # The one-minute load average before and after each size this sweep ran:
    # {"n", "before", "after"}.
    loads: list = field(default_factory=list)
    error: str = None   # why the sweep stopped early, if it did
    interrupted: bool = False
    signum: int = None  # the signal that interrupted it
    # Runs and checks by size, and what was worked out of a size's runs,
    # kept up as the lists grow, so that the sweep's work at a size does not
    # grow with the record.
    _index: dict = field(default_factory=dict, init=False, repr=False, compare=False)
    _memo: dict = field(default_factory=dict, init=False, repr=False, compare=False)

    def _at(self, name, n):
        items = getattr(self, name)
        seen, done, by_size = self._index.get(name, (None, 0, {}))
        if seen is not items or done > len(items):  # a list replaced, not grown: index it again
            done, by_size = 0, {}
        for x in items[done:]:
            by_size.setdefault(x["n"], []).append(x)
        self._index[name] = (items, len(items), by_size)
        return by_size.get(n, [])

    def runs_at(self, n):
        """The runs at N, in order."""
        return self._at("runs", n)

    def checks_at(self, n):
        """The checks at N, in order."""
        return self._at("checks", n)

    def kept(self, n, what, plan, compute):
        """compute(), what the plan makes of N, kept while N's runs and
        checks stay as they are."""
        key = (len(self.runs_at(n)), len(self.checks_at(n)))
        kept = self._memo.get((what, n, id(plan)))
        if kept is None or kept[0] != key:
            # The plan is held, so that its id is not another's.
            kept = self._memo[(what, n, id(plan))] = (key, compute(), plan)
        return kept[1]

    @property
    def measured(self):
        return [r for r in self.runs if r["ms"] is not None]

    def made(self):
        """(build, n, repetition) of every run that succeeded."""
        return {(r["build"], r["n"], r["repetition"]) for r in self.measured}

    @property
    def failures(self):
        """The runs that failed and did not succeed when made again: the
        last failure of each."""
        last = {(r["build"], r["n"], r["repetition"]): r for r in self.runs if r["ms"] is None}
        made = self.made()
        return [r for key, r in last.items() if key not in made]

    @property
    def failed_checks(self):
        """The checks whose latest verdict is not a pass: a FAIL, or a
        checker that could not check."""
        latest = {(c["build"], c["n"]): c for c in self.checks}
        return [c for c in latest.values() if c["verdict"] != "PASS"]

    @property
    def complete(self):
        """Every run asked for was made and succeeded, and every check passed."""
        return self.error is None and not self.failures and not self.failed_checks


def stopped_at(plan, out, n):
    """Under --until-decided, (look, reason) where N stopped, else None."""
    if not plan.until:
        return None
    def stop():
        runs = stopping.at_size(out.runs_at(n), [b.label for b in plan.builds], n)
        return stopping.stopping_point(plan.until, runs)

    return out.kept(n, "stop", plan, stop)


def lacking(plan, out, sizes=None):
    """What the plan asks for that out does not hold, in the plan's order:
    [(n, build, repetitions, check)], with the repetitions still to be made
    and whether the check is (a failed run or one that could not check is
    made again; a FAIL stands); of the sizes given, else all. Under
    --until-decided, a size that the stopping rule has stopped lacks no run,
    and one it has not lacks those up to the last look, where the rule may
    stop it sooner."""
    todo = []
    for n in plan.sizes if sizes is None else sizes:
        todo += out.kept(n, "lacking", plan, lambda: _lacking_at(plan, out, n))
    return todo


def _lacking_at(plan, out, n):
    made = {(r["build"], r["repetition"]) for r in out.runs_at(n) if r["ms"] is not None}
    verdicts = {c["build"]: c["verdict"] for c in out.checks_at(n)}
    stopped = stopped_at(plan, out, n) is not None
    todo = []
    for b in plan.builds:
        reps = [] if stopped else [rep for rep in range(1, plan.repeat + 1) if (b.label, rep) not in made]
        check = bool(b.checker) and verdicts.get(b.label) not in ("PASS", "FAIL")
        if reps or check:
            todo.append((n, b, reps, check))
    return todo


class Unobserved:
    """An observer of a sweep that shows nothing."""

    def at(self, n, what):
        pass

    def ran(self, run):
        pass

    def checked(self, check):
        pass

    def size_done(self, n, outcome):
        pass

    def warn(self, message):
        pass

    def close(self):
        pass


def _named(plan, build):
    """' LABEL' where several builds run, so that progress says which."""
    return f" {build.label}" if len(plan.builds) > 1 else ""


def _failed(plan, observer, message):
    """A run or check that failed: the end of the sweep, unless it goes on."""
    if not plan.keep_going:
        raise RunError(message)
    observer.warn(f"sweep: {message}")


def check_size(plan, n, out, observer, todo, signals=None):
    """Each build's checker at N where todo says it is lacking, into out.checks."""
    for b in (b for m, b, _, check in todo if m == n and check):
        observer.at(n, "check" + _named(plan, b))
        seed = random.SystemRandom().getrandbits(64)
        check = dict(build=b.label, n=n, **run_check(b.checker, n, plan.timeout, signals, seed), seed=seed)
        out.checks.append(check)
        observer.checked(check)
        if check["verdict"] == "FAIL":
            _failed(plan, observer, f"N={n}: {b.checker} found FAIL: {check['detail']}")
        elif check["verdict"] != "PASS":
            _failed(plan, observer, f"N={n}: {b.checker} could not check: {check['detail']}")


def _run(b, n, rep, plan, signals):
    """One run, {"build", "n", "repetition", readings or "error", "seconds"}."""
    run = {"build": b.label, "n": n, "repetition": rep}
    start = time.monotonic()
    try:
        run.update(run_once(b.path, n, plan.timeout, precise=b.precise, signals=signals))
    except RunError as e:
        run.update(ms=None, error=str(e))
    run["seconds"] = time.monotonic() - start  # of the whole process, for a budget; not recorded
    return run


def warm_up(plan, n, out, observer, signals=None):
    """plan.warmup runs of each build at N, not counted. One that fails
    fails the sweep as a failed run does, but is not in the record: the
    counted runs that follow say as much."""
    for k in range(1, plan.warmup + 1):
        for b in plan.builds:
            observer.at(n, f"warm-up {k}/{plan.warmup}" + _named(plan, b))
            run = _run(b, n, 0, plan, signals)
            if run["ms"] is None:
                _failed(plan, observer, "warm-up: " + run["error"])


def measure_size(plan, n, out, observer, todo, signals=None):
    """plan.repeat rounds at N, each build in turn, into out.runs: the runs
    that todo says are lacking, after the warm-up where there are any."""
    wanted = {(b.label, rep) for m, b, reps, _ in todo if m == n for rep in reps}
    if wanted:
        warm_up(plan, n, out, observer, signals)
    for rep in range(1, plan.repeat + 1):
        for b in plan.builds:
            if (b.label, rep) not in wanted:
                continue
            observer.at(n, f"run {rep}/{plan.repeat}" + _named(plan, b))
            run = _run(b, n, rep, plan, signals)
            out.runs.append(run)
            observer.ran(run)
            if run["ms"] is None:
                _failed(plan, observer, run["error"])
        if _stopped(plan, n, rep, out):
            return


def grow(plan, n, out):
    """Under a budget, the next candidate size joins the plan unless a run
    at N took longer than the budget."""
    if plan.budget is None or not plan.candidates:
        return
    if not any(r["seconds"] > plan.budget for r in out.runs_at(n) if "seconds" in r):
        plan.sizes.append(plan.candidates.pop(0))


def _stopped(plan, n, rep, out):
    """Under --until-decided, whether the look after round rep stops N."""
    return bool(plan.until) and rep in plan.until["looks"] and stopped_at(plan, out, n) is not None


def sweep(plan, observer=None, out=None, signals=None):
    """Carries out the plan, size by size: the checks, then the runs; into
    out, of which it makes only what out lacks."""
    observer = observer or Unobserved()
    out = out if out is not None else Outcome()
    try:
        for n in plan.sizes:  # which grows as it goes, under a budget
            todo = lacking(plan, out, [n])
            if todo:
                load = {"n": n, "before": os.getloadavg()[0]}
                out.loads.append(load)
                check_size(plan, n, out, observer, todo, signals)
                measure_size(plan, n, out, observer, todo, signals)
                load["after"] = os.getloadavg()[0]
                observer.size_done(n, out)
            grow(plan, n, out)
        if signals:
            signals.wind_down()
    except RunError as e:
        out.error = str(e)
    except KeyboardInterrupt as e:
        # interrupts.Signals passes the signal on to the run's group, which
        # Ctrl-C at a terminal does not reach; the run it ends is not counted.
        out.interrupted = True
        out.error = "interrupted"
        out.signum = getattr(e, "signum", signal.SIGINT)
    finally:
        observer.close()
    return out
