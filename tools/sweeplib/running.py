"""Running the benchmark builds: one process per measurement, interleaved
across builds so that drift of the machine hits all of them alike.

A sweep is a Plan (what to run) carried out by sweep() into an Outcome (what
was measured). It tells an observer (see progress.py) what it is doing:
at(n, what) before each run or check, ran(run) after each run, size_done(n)
after each size, warn(message) for a failure it goes on past, close() at the
end."""

import os
import re
import signal
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

from . import stopping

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
    path: str
    facts: dict = field(default_factory=dict)  # what the binary says of itself (record.build_facts)
    checker: str = None                        # the matrix_check beside it, under --check

    @property
    def precise(self):
        """The binary says it gives the precise report."""
        return self.facts.get("precise") is True


@dataclass
class Plan:
    """What a sweep is asked for: for each size, each build's check (where it
    has a checker), then repeat rounds of one run of every build; under
    --until-decided, until is the stopping rule's plan (stopping.plan), and
    repeat its largest look."""
    builds: list
    sizes: list
    repeat: int
    timeout: float = None
    keep_going: bool = False
    until: dict = None


def checker_beside(binary):
    """The matrix_check in the binary's folder, or None."""
    path = Path(binary).parent / "matrix_check"
    return str(path) if path.is_file() and os.access(path, os.X_OK) else None


def run_check(checker, n, timeout=None):
    """The checker's verdict at N: {"verdict": "PASS"|"FAIL"|"error",
    "detail"}. A checker that fails to run at all (a usage error, memory it
    cannot have, a runtime error) is an error, not a FAIL: only a FAIL ends
    its output with FAIL, after its listing."""
    env = {k: v for k, v in os.environ.items() if k != PRECISE_SETTING}
    try:
        p = subprocess.run([checker, str(n)], capture_output=True, text=True, timeout=timeout, env=env)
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
        return Build(label, path)
    return Build(text, text)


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


def run_once(binary, n, timeout=None, env=None, wrapper=(), precise=False):
    """What one run measured, {"ms"} and with precise also {"window_us",
    "event_ms"}, or RunError with its own message. wrapper is a command to
    run it under, such as taskset."""
    env = dict(os.environ if env is None else env)
    if precise:
        env[PRECISE_SETTING] = "1"
    else:
        env.pop(PRECISE_SETTING, None)  # a setting of the caller's must not reach a run that does not ask for it
    try:
        p = subprocess.run([*wrapper, str(binary), str(n)], capture_output=True, text=True, timeout=timeout, env=env)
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
    return reading


@dataclass
class Outcome:
    # Every run made, in order: {"build": label, "n", "repetition", "ms"},
    # with "window_us" and "event_ms" from a precise build, and for a failed
    # run "ms" None and "error", its message.
    runs: list = field(default_factory=list)
    # With --check: {"build", "n", "verdict", "detail"} per build and size.
    checks: list = field(default_factory=list)
    error: str = None   # why the sweep stopped early, if it did
    interrupted: bool = False

    @property
    def measured(self):
        return [r for r in self.runs if r["ms"] is not None]

    @property
    def failures(self):
        return [r for r in self.runs if r["ms"] is None]

    @property
    def failed_checks(self):
        """The checks that did not pass: a FAIL, or a checker that could not check."""
        return [c for c in self.checks if c["verdict"] != "PASS"]

    @property
    def complete(self):
        """Every run asked for was made and succeeded, and every check passed."""
        return self.error is None and not self.failures and not self.failed_checks


class Unobserved:
    """An observer of a sweep that shows nothing."""

    def at(self, n, what):
        pass

    def ran(self, run):
        pass

    def size_done(self, n):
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


def check_size(plan, n, out, observer):
    """Each build's checker at N, into out.checks."""
    for b in plan.builds:
        if not b.checker:
            continue
        observer.at(n, "check" + _named(plan, b))
        check = dict(build=b.label, n=n, **run_check(b.checker, n, plan.timeout))
        out.checks.append(check)
        if check["verdict"] == "FAIL":
            _failed(plan, observer, f"N={n}: {b.checker} found FAIL: {check['detail']}")
        elif check["verdict"] != "PASS":
            _failed(plan, observer, f"N={n}: {b.checker} could not check: {check['detail']}")


def measure_size(plan, n, out, observer):
    """plan.repeat rounds at N, each build in turn, into out.runs; under
    --until-decided, until the stopping rule stops the size."""
    for rep in range(1, plan.repeat + 1):
        for b in plan.builds:
            observer.at(n, f"run {rep}/{plan.repeat}" + _named(plan, b))
            run = {"build": b.label, "n": n, "repetition": rep}
            try:
                run.update(run_once(b.path, n, plan.timeout, precise=b.precise))
            except RunError as e:
                run.update(ms=None, error=str(e))
            out.runs.append(run)
            observer.ran(run)
            if run["ms"] is None:
                _failed(plan, observer, run["error"])
        if _stopped(plan, n, rep, out):
            return


def _stopped(plan, n, rep, out):
    """Under --until-decided, whether the look after round rep stops N."""
    if not plan.until or rep not in plan.until["looks"]:
        return False
    runs = stopping.at_size(out.runs, [b.label for b in plan.builds], n)
    return stopping.stopping_point(plan.until, runs) is not None


def sweep(plan, observer=None):
    """Carries out the plan, size by size: the checks, then the runs."""
    observer = observer or Unobserved()
    out = Outcome()
    try:
        for n in plan.sizes:
            check_size(plan, n, out, observer)
            measure_size(plan, n, out, observer)
            observer.size_done(n)
    except RunError as e:
        out.error = str(e)
    except KeyboardInterrupt:
        # Ctrl-C also reaches the benchmark, which is in the same process
        # group; the run it ends is not counted.
        out.interrupted = True
        out.error = "interrupted"
    finally:
        observer.close()
    return out
