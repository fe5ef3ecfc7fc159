"""What a sweep shows while it runs, as an observer of running.sweep: each
size's rows of the table on standard output as soon as the size is done,
and its progress on standard error. On a terminal the progress is a bar;
elsewhere (a log, a pipe, a batch job) it is plain lines, one at the end of
each size and, during a long one, one 30 s after the last, each saying what
is done and about how long the rest takes."""

import collections
import os
import signal
import sys
import threading
import time

from . import pipes
from .interrupts import Stopped
from .running import Unobserved

INTERVAL = 30.0  # seconds from a plain line to the next during a long size


def duration(seconds):
    """'42 s', '3 min 05 s', '2 h 03 min'."""
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60:02d} s"
    return f"{seconds // 3600} h {seconds // 60 % 60:02d} min"


def _fit(means):
    """(a, b), both at least 0, of a + b N^3 fitted by least squares to the
    seconds a run took at each size: with one size, that time alone."""
    xs, ys = [n**3 for n in means], list(means.values())
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    spread = sum((x - mx) ** 2 for x in xs)
    b = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / spread if spread else 0.0
    if b <= 0:
        return my, 0.0
    a = my - b * mx
    if a < 0:  # through the origin
        return 0.0, sum(x * y for x, y in zip(xs, ys)) / sum(x * x for x in xs)
    return a, b


class Progress(Unobserved):
    """made are the runs of an earlier sweep that this one resumes: done, and
    not to come. The time left is estimated from what this sweep measured
    alone: "estimating" until it has done a size; then each run still to
    come takes as long as the runs measured at its size, or, at a size not
    yet measured, a + b N^3 fitted to the sizes measured, a the start of a
    process and b the product's work. So it grows as the sizes show growth,
    rather than scaling a launch-bound small size by N^3. rows(n, outcome)
    gives the table's lines of a finished size (the header first, the first
    time), which go to out."""

    def __init__(self, plan, made=(), rows=None, stream=None, out=None, interval=INTERVAL):
        self.plan, self.rows = plan, rows
        self.stream, self.out = stream or sys.stderr, out or sys.stdout
        each = plan.repeat * len(plan.builds)
        self.runs_total = len(plan.sizes) * each
        self.work_total = float(sum(n**3 for n in plan.sizes) * each)
        self.runs_before, self.work_before = len(made), float(sum(r["n"] ** 3 for r in made))
        made_at = collections.Counter(r["n"] for r in made)
        self.to_come = {n: each - made_at[n] for n in plan.sizes}
        self.timed = {}  # N: [seconds, runs] of the runs this sweep made there
        self.runs_done, self.sizes_done = 0, 0  # by this sweep
        self.start = self.said = time.monotonic()
        self.now = ""
        self.lock = threading.Lock()
        self.bar = self._bar() if self.stream.isatty() else None
        self._stop = threading.Event()
        # A bar moves only between runs; redrawn every second, its elapsed
        # time goes on during a run of minutes. Plain lines come when a size
        # has said nothing for an interval.
        self._ticker = threading.Thread(target=self._tick, args=(1.0 if self.bar is not None else interval,), daemon=True)
        self._ticker.start()

    def _bar(self):
        try:
            from tqdm import tqdm
        except ImportError:
            return None
        # A terminal that reports no size (0 columns, 0 lines, as under
        # script) would get an empty bar, or none: tqdm hides a bar below
        # the last of its lines.
        try:
            size = os.get_terminal_size(self.stream.fileno())
        except (OSError, ValueError, AttributeError):
            size = os.terminal_size((0, 0))
        sized = size.columns > 0
        total = None if self.plan.budget else self.work_total
        return tqdm(total=total, initial=self.work_before, file=self.stream, dynamic_ncols=sized,
                    ncols=None if sized else 80, nrows=None if size.lines > 0 else 24, postfix=self._left(),
                    bar_format="{desc} {percentage:3.0f}%|{bar}| [{elapsed}{postfix}]" if total else
                    "{desc} [{elapsed}]")

    def _left(self):
        """'about 3 min 05 s left', or 'estimating' before a size is done,
        and before two sizes are where a size to come is not yet measured:
        one size alone tells the start of a process from the work no better
        than it tells the work's growth."""
        unmeasured = any(runs > 0 and n not in self.timed for n, runs in self.to_come.items())
        if not self.sizes_done or not self.timed or unmeasured and len(self.timed) < 2:
            return "estimating"
        mean = {m: seconds / runs for m, (seconds, runs) in self.timed.items()}
        start, work = _fit(mean)
        each = lambda n: mean[n] if n in mean else start + work * n**3
        return f"about {duration(sum(runs * each(n) for n, runs in self.to_come.items() if runs > 0))} left"

    def _tick(self, every):
        wait = every
        while not self._stop.wait(wait):
            with self.lock:
                if self.bar is not None:
                    self.bar.refresh()
                    continue
                # From the last line, whoever said it: a line every interval, not up to two apart.
                wait = self.said + every - time.monotonic()
                if wait <= 0:
                    self._say(f"sweep: {self.now}")
                    wait = every

    def _say(self, what):
        """A plain line: what, what is done, and about what remains."""
        elapsed = time.monotonic() - self.start
        done = self.runs_before + self.runs_done
        line = f"{what}: {done} of {'?' if self.plan.budget else self.runs_total} runs in {duration(elapsed)}"
        if self.plan.budget:
            line += f"; sizes grow until a run takes more than {self.plan.budget:g} s"
        else:
            line += f"; {self._left()}"
        self._tell(line)
        self.said = time.monotonic()

    def _tell(self, line):
        """A line of progress; where its reader has gone, there is no more
        (the sweep goes on: only a closed standard output stops it)."""
        try:
            self.stream.write(line + "\n")
            self.stream.flush()
        except BrokenPipeError:
            pipes.drop(self.stream)

    def at(self, n, what):
        with self.lock:
            self.now = f"N={n} {what}"
            if self.bar is not None:
                self.bar.set_description(self.now)

    def ran(self, run):
        with self.lock:
            n = run["n"]
            self.runs_done += 1
            self.to_come[n] = self.to_come.get(n, 0) - 1
            if run.get("seconds") is not None:
                timed = self.timed.setdefault(n, [0.0, 0])
                timed[0] += run["seconds"]
                timed[1] += 1
            if self.bar is not None:
                self.bar.set_postfix_str(self._left(), refresh=False)
                self.bar.update(n**3)

    def size_done(self, n, outcome):
        with self.lock:
            self.sizes_done += 1
            self._unplan(n, outcome)
            self.to_come[n] = 0
            # The line that the size is done before its rows: whoever reads
            # the rows has the line too.
            if self.bar is None:
                # Its place in the plan, which counts the sizes that a resumed record had done.
                place = self.plan.sizes.index(n) + 1 if n in self.plan.sizes else self.sizes_done
                sizes = "?" if self.plan.budget else len(self.plan.sizes)
                self._say(f"sweep: N={n} done, {place} of {sizes} sizes")
            else:
                self.bar.set_postfix_str(self._left())
            lines = list(self.rows(n, outcome)) if self.rows else []
            if lines:
                text = "\n".join(lines)
                try:
                    if self.bar is not None:
                        self.bar.write(text, file=self.out)
                    else:
                        self.out.write(text + "\n")
                    self.out.flush()
                except BrokenPipeError:
                    # Whoever read the rows has gone: the sweep stops as when
                    # interrupted, and prints nothing more there.
                    pipes.drop(self.out)
                    raise Stopped(signal.SIGPIPE) from None

    def _unplan(self, n, outcome):
        """Under --until-decided a size may stop before its last look: the
        runs it will not make leave the totals, so that the bar and the count
        of runs hold only what is still to come."""
        if not self.plan.until:
            return
        unmade = self.plan.repeat * len(self.plan.builds) - len(outcome.runs_at(n))
        if unmade <= 0:
            return
        self.runs_total -= unmade
        self.work_total -= unmade * n**3
        if self.bar is not None and self.bar.total:
            self.bar.total -= unmade * n**3
            self.bar.refresh()

    def warn(self, message):
        with self.lock:
            if self.bar is not None:
                self.bar.write(message, file=self.stream)
            else:
                self._tell(message)

    def close(self):
        self._stop.set()
        self._ticker.join()
        if self.bar is not None:
            self.bar.close()
