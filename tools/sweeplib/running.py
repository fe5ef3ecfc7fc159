"""Running the benchmark builds: one process per measurement, interleaved
across builds so that drift of the machine hits all of them alike."""

import os
import re
import subprocess
import sys
import threading
from dataclasses import dataclass, field
from pathlib import Path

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
    precise: bool = False  # the binary says it gives the precise report
    checker: str = None    # the matrix_check beside it, under --check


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
    return {"verdict": "error", "detail": f"exited with status {p.returncode}: {detail[0]}"}


def parse_build(text):
    """LABEL=PATH or PATH (whose label is then the path as given)."""
    label, sep, path = text.partition("=")
    if sep and label and path and "/" not in label:
        return Build(label, path)
    return Build(text, text)


def milliseconds(binary, n, returncode, stdout, stderr):
    """The milliseconds of a finished run from what it printed, or RunError
    saying what went wrong, with the run's own standard error."""
    m = TIME_LINE.fullmatch(stdout)
    if returncode == 0 and m and int(m.group(1)) >= 0:
        return int(m.group(1))
    if returncode != 0:
        what = f"exited with status {returncode}"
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


class Progress:
    """A bar on standard error, with the run in progress. Runs are weighted by
    N^3, the work of the product, so that the estimate of the time left holds
    when the sizes grow."""

    def __init__(self, sizes, repeat, builds):
        self.total = float(sum(n**3 for n in sizes) * repeat * builds)
        self.done = 0.0
        try:
            from tqdm import tqdm

            self.bar = tqdm(total=self.total, file=sys.stderr, dynamic_ncols=True,
                            bar_format="{desc} {percentage:3.0f}%|{bar}| [{elapsed}<{remaining}]")
        except ImportError:
            self.bar = None
            return
        # The bar moves only between runs; redrawn every second, its elapsed
        # time goes on during a run of minutes, so the sweep does not look stuck.
        self._stop = threading.Event()
        self._ticker = threading.Thread(target=self._tick, daemon=True)
        self._ticker.start()

    def _tick(self):
        while not self._stop.wait(1.0):
            self.bar.refresh()

    def at(self, what):
        if self.bar is not None:
            self.bar.set_description(what)
        else:
            sys.stderr.write(f"{what} ({100 * self.done / self.total:.0f}%)\n")

    def step(self, n):
        self.done += n**3
        if self.bar is not None:
            self.bar.update(n**3)

    def write(self, message):
        if self.bar is not None:
            self.bar.write(message, file=sys.stderr)
        else:
            sys.stderr.write(message + "\n")

    def close(self):
        if self.bar is not None:
            self._stop.set()
            self._ticker.join()
            self.bar.close()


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
    def complete(self):
        """Every run asked for was made and succeeded, and every check passed."""
        return self.error is None and not self.failures and all(c["verdict"] == "PASS" for c in self.checks)


def sweep(builds, sizes, repeat, timeout=None, keep_going=False, progress=None):
    """For each size and repetition, runs every build in turn; where a build
    has a checker, checks it once at each size before that size's runs."""
    out = Outcome()
    try:
        for n in sizes:
            for b in builds:
                if not b.checker:
                    continue
                if progress:
                    progress.at(f"N={n} check" + (f" {b.label}" if len(builds) > 1 else ""))
                check = dict(build=b.label, n=n, **run_check(b.checker, n, timeout))
                out.checks.append(check)
                if check["verdict"] != "PASS":
                    what = f"N={n}: {b.checker} " + ("found" if check["verdict"] == "FAIL" else "could not check: ")
                    message = what + (f" FAIL: {check['detail']}" if check["verdict"] == "FAIL" else check["detail"])
                    if not keep_going:
                        raise RunError(message)
                    if progress:
                        progress.write(f"sweep: {message}")
            for rep in range(1, repeat + 1):
                for b in builds:
                    if progress:
                        name = f" {b.label}" if len(builds) > 1 else ""
                        progress.at(f"N={n} run {rep}/{repeat}{name}")
                    run = {"build": b.label, "n": n, "repetition": rep}
                    try:
                        out.runs.append(dict(run, **run_once(b.path, n, timeout, precise=b.precise)))
                    except RunError as e:
                        out.runs.append(dict(run, ms=None, error=str(e)))
                        if not keep_going:
                            raise
                        if progress:
                            progress.write(f"sweep: {e}")
                    if progress:
                        progress.step(n)
    except RunError as e:
        out.error = str(e)
    except KeyboardInterrupt:
        # Ctrl-C also reaches the benchmark, which is in the same process
        # group; the run it ends is not counted.
        out.interrupted = True
        out.error = "interrupted"
    finally:
        if progress:
            progress.close()
    return out
