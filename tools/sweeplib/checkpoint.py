"""The sweep's files as it goes: the record and the CSV written after every
run and check, between runs, and once more with the plot at the end. Each
write is whole or not at all (see atomic); one that fails says why, leaves
the earlier file, and is tried again at the next."""

import sys

from . import record, report, running, stopping


class Outputs:
    """The files a sweep was asked for (--json, --csv, --plot) and what
    became of their writes."""

    def __init__(self, args, plan, machine, asked, meter_of, until_of=lambda outcome: None, say=None):
        self.paths = [(option, getattr(args, option.lstrip("-"))) for option in ("--json", "--csv", "--plot")]
        self.plan, self.machine, self.asked = plan, machine, asked
        self.meter_of, self.until_of = meter_of, until_of  # the meter of the series; the stopping rule's part
        self.say = say or (lambda message: print(message, file=sys.stderr))  # while the sweep runs
        self.failed = {}   # option: how many of its writes failed
        self.reason = {}   # option: why its last write failed, while it fails

    def series(self, outcome):
        return [record.make_series(b, outcome, self.machine) for b in self.plan.builds]

    def missing(self, outcome):
        return [{"build": b.label, "n": n, "repetitions": reps, "check": check}
                for n, b, reps, check in running.lacking(self.plan, outcome)]

    def write(self, outcome, state, final=False):
        """Writes the record and the CSV as outcome holds them, in that
        state, and at the end (final) the plot."""
        if not final and not any(path for option, path in self.paths if option != "--plot"):
            return
        series = self.series(outcome)
        meter = self.meter_of(series)
        writers = {
            "--json": lambda path: record.write(path, record.make_document(
                series, self.machine, meter, outcome.complete, outcome.error, self.until_of(outcome), state,
                self.asked, self.missing(outcome), outcome.loads)),
            "--csv": lambda path: report.write_csv(path, outcome.runs, len(series) > 1, meter),
        }
        measured = [s for s in series if s["runs"]]
        if final and measured:
            from . import plotting

            until = self.until_of(outcome)
            how = stopping.as_stopped(until) if until and until["rule"] == "compare" else None
            writers["--plot"] = lambda path: plotting.draw(path, measured, plotting.title_for(measured), meter, how)
        for option, path in self.paths:
            if path and option in writers:
                self._write(option, path, writers[option], final)

    def _write(self, option, path, write, final):
        try:
            write(path)
        except Exception as e:
            reason = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
            self.failed[option] = self.failed.get(option, 0) + 1
            if not final and self.reason.get(option) != reason:
                self.say(f"sweep: cannot write {option} {path}: {reason}; the sweep goes on, and tries again "
                         "after the next run")
            self.reason[option] = reason
            return
        if option in self.reason:
            del self.reason[option]
            if not final:
                self.say(f"sweep: {option} {path} written again")

    def unwritten(self):
        """A line for each file whose writes failed: whether it now holds
        what the sweep measured. Any such failure fails the sweep."""
        lines = []
        for option, path in self.paths:
            count = self.failed.get(option)
            if not count:
                continue
            if option in self.reason:
                lines.append(f"cannot write {option} {path}: {self.reason[option]}")
            else:
                lines.append(f"{option} {path}: {count} of its writes failed, the last one did not")
        return lines


class Checkpoints:
    """An observer of a sweep that writes its files before its first run or
    check and after every one, in a block that the signals do not cut short,
    and passes all else to the observer it wraps (the progress)."""

    def __init__(self, inner, outputs, outcome, signals):
        self.inner, self.outputs, self.outcome, self.signals = inner, outputs, outcome, signals
        self.begun = False

    def __getattr__(self, name):
        return getattr(self.inner, name)

    def _save(self):
        with self.signals.held():
            self.outputs.write(self.outcome, "running")

    def at(self, n, what):
        if not self.begun:  # a record that says the sweep is running, before its first run
            self.begun = True
            self._save()
        self.inner.at(n, what)

    def ran(self, run):
        self._save()
        self.inner.ran(run)

    def checked(self, check):
        self._save()
        self.inner.checked(check)
