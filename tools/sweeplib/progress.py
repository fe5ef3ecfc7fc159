"""The sweep's progress on standard error, as an observer of running.sweep."""

import sys
import threading

from .running import Unobserved


class Progress(Unobserved):
    """A bar on standard error, with the run in progress. Runs are weighted by
    N^3, the work of the product, so that the estimate of the time left holds
    when the sizes grow."""

    def __init__(self, plan, made=()):
        self.total = float(sum(n**3 for n in plan.sizes) * plan.repeat * len(plan.builds))
        self.done = float(sum(r["n"] ** 3 for r in made))  # by an earlier sweep that this one resumes
        try:
            from tqdm import tqdm

            self.bar = tqdm(total=self.total, initial=self.done, file=sys.stderr, dynamic_ncols=True,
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

    def at(self, n, what):
        if self.bar is not None:
            self.bar.set_description(f"N={n} {what}")
        else:
            sys.stderr.write(f"N={n} {what} ({100 * self.done / self.total:.0f}%)\n")

    def ran(self, run):
        self.done += run["n"] ** 3
        if self.bar is not None:
            self.bar.update(run["n"] ** 3)

    def warn(self, message):
        if self.bar is not None:
            self.bar.write(message, file=sys.stderr)
        else:
            sys.stderr.write(message + "\n")

    def close(self):
        if self.bar is not None:
            self._stop.set()
            self._ticker.join()
            self.bar.close()
