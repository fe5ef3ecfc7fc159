"""What a sweep shows while it runs, as an observer of running.sweep: each
size's rows of the table on standard output as soon as the size is done,
and its progress on standard error. On a terminal the progress is a bar;
elsewhere (a log, a pipe, a batch job) it is plain lines, one at the end of
each size and one every ~30 s during a long one, each saying what is done
and about how long the rest takes."""

import sys
import threading
import time

from .running import Unobserved

INTERVAL = 30.0  # seconds between plain lines during a long size


def duration(seconds):
    """'42 s', '3 min 05 s', '2 h 03 min'."""
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60:02d} s"
    return f"{seconds // 3600} h {seconds // 60 % 60:02d} min"


class Progress(Unobserved):
    """Runs are weighted by N^3, the work of the product, so that the
    estimate of the time left holds when the sizes grow; made are the runs
    of an earlier sweep that this one resumes. rows(n, outcome) gives the
    table's lines of a finished size (the header first, the first time),
    which go to out."""

    def __init__(self, plan, made=(), rows=None, stream=None, out=None, interval=INTERVAL):
        self.plan, self.rows = plan, rows
        self.stream, self.out = stream or sys.stderr, out or sys.stdout
        self.runs_total = len(plan.sizes) * plan.repeat * len(plan.builds)
        self.work_total = float(sum(n**3 for n in plan.sizes) * plan.repeat * len(plan.builds))
        self.runs_before, self.work_before = len(made), float(sum(r["n"] ** 3 for r in made))
        self.runs_done, self.work_done, self.sizes_done = 0, 0.0, 0  # by this sweep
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
        total = None if self.plan.budget else self.work_total
        return tqdm(total=total, initial=self.work_before, file=self.stream, dynamic_ncols=True,
                    bar_format="{desc} {percentage:3.0f}%|{bar}| [{elapsed}<{remaining}]" if total else
                    "{desc} [{elapsed}]")

    def _tick(self, every):
        while not self._stop.wait(every):
            with self.lock:
                if self.bar is not None:
                    self.bar.refresh()
                elif time.monotonic() - self.said >= every:
                    self._say(f"sweep: {self.now}")

    def _say(self, what):
        """A plain line: what, what is done, and about what remains."""
        elapsed = time.monotonic() - self.start
        done = self.runs_before + self.runs_done
        line = f"{what}: {done} of {'?' if self.plan.budget else self.runs_total} runs in {duration(elapsed)}"
        if self.plan.budget:
            line += f"; sizes grow until a run takes more than {self.plan.budget:g} s"
        elif self.work_done:
            left = self.work_total - self.work_before - self.work_done
            line += f"; about {duration(elapsed / self.work_done * left)} left"
        self.stream.write(line + "\n")
        self.stream.flush()
        self.said = time.monotonic()

    def at(self, n, what):
        with self.lock:
            self.now = f"N={n} {what}"
            if self.bar is not None:
                self.bar.set_description(self.now)

    def ran(self, run):
        with self.lock:
            self.runs_done += 1
            self.work_done += run["n"] ** 3
            if self.bar is not None:
                self.bar.update(run["n"] ** 3)

    def size_done(self, n, outcome):
        with self.lock:
            self.sizes_done += 1
            self._unplan(n, outcome)
            # The line that the size is done before its rows: whoever reads
            # the rows has the line too.
            if self.bar is None:
                sizes = "?" if self.plan.budget else len(self.plan.sizes)
                self._say(f"sweep: N={n} done, {self.sizes_done} of {sizes} sizes")
            lines = list(self.rows(n, outcome)) if self.rows else []
            if lines:
                text = "\n".join(lines)
                if self.bar is not None:
                    self.bar.write(text, file=self.out)
                else:
                    self.out.write(text + "\n")
                self.out.flush()

    def _unplan(self, n, outcome):
        """Under --until-decided a size may stop before its last look: the
        runs it will not make leave the totals, so that the bar and the time
        left count only what is still to come."""
        if not self.plan.until:
            return
        unmade = self.plan.repeat * len(self.plan.builds) - sum(1 for r in outcome.runs if r["n"] == n)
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
                self.stream.write(message + "\n")
                self.stream.flush()

    def close(self):
        self._stop.set()
        self._ticker.join()
        if self.bar is not None:
            self.bar.close()
