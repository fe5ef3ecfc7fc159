"""The sweep's files as it goes. Each run and check goes at once into the
record's journal (see journal), one synced line; the record and the CSV are
written whole before the first run, every few seconds, and at the end with
the plot. A plot asked for without a record has one kept beside it until
it is drawn. So a checkpoint's cost does not grow with the record, and a kill
loses nothing that the journal holds. Each whole write is whole or not at
all (see atomic); one that fails says why, leaves the earlier file, and is
tried again after the next run, as is every write while there is no
journal to keep up (none yet, or one that could not be written)."""

import contextlib
import os
import sys
import time

from . import journal, record, report, running, stats, stopping

# The longest the record goes without a whole write while its journal keeps
# up, and the most of the sweep's time that whole writes may take: a record
# that takes longer to write is written less often.
INTERVAL_S = 5.0
SHARE = 0.05
clock = time.monotonic


def kept_beside(plot):
    """Where a sweep given --plot without --json keeps its record, and the
    record's journal, until the plot is drawn: a kill, which draws no plot,
    loses no run."""
    return f"{plot}.runs.json"


def record_of(args):
    """The record's path: --json's, else the one kept beside --plot's, else None."""
    return args.json or (kept_beside(args.plot) if args.plot else None)


class Outputs:
    """The files a sweep was asked for (--json, --csv, --plot) and what
    became of their writes."""

    def __init__(self, args, plan, machine, asked, meter_of, until_of=lambda outcome: None, say=None):
        self.record_path = record_of(args)
        self.kept_for_plot = args.json is None and self.record_path is not None
        self.paths = [("--json", self.record_path), ("--csv", args.csv), ("--plot", args.plot)]
        self.plan, self.machine, self.asked = plan, machine, asked
        self.meter_of, self.until_of = meter_of, until_of  # the meter of the series; the stopping rule's part
        self.say = say or (lambda message: print(message, file=sys.stderr))  # while the sweep runs
        self.failed = {}   # option: how many of its writes failed
        self.reason = {}   # option: why its last write failed, while it fails
        self.writer = record.writer_facts()
        self.journal = None      # while it keeps up
        self.journal_reason = None
        self.token, self.covered = None, 0  # of the journal the record on disk goes with, and its entries there
        self.last_whole, self.cost = None, 0.0  # when the files were last written whole, and how long it took
        self.csv_path = args.csv
        self.csv_on_disk = None  # (columns, meter, runs it holds) of the CSV, while appends keep it up

    def series(self, outcome):
        return [record.make_series(b, outcome, self.machine) for b in self.plan.builds]

    def missing(self, outcome):
        return [{"build": b.label, "n": n, "repetitions": reps, "check": check}
                for n, b, reps, check in running.lacking(self.plan, outcome)]

    def step(self, outcome, entries):
        """After a run or check: its entries, [(kind, value, more)], into the
        journal, and the files written whole where that is due, or where the
        journal did not take them."""
        if self.journal is not None:
            try:
                for kind, value, more in entries:
                    self.journal.append(kind, value, **more)
            except OSError:
                # Said only where the record cannot take them either.
                self._drop_journal()
        if self.journal is None and self.record_path or self._due():
            self.write(outcome, "running")
        elif self.csv_path:
            self._append_csv(outcome)

    def _append_csv(self, outcome):
        """The CSV's new rows appended to it, so that a kill loses no run the
        sweep has shown, with or without a record's journal; the CSV written
        whole instead where they need columns or a meter it lacks, or where
        its last write failed."""
        runs, shape = outcome.runs, self.csv_on_disk
        new = runs[shape[2]:] if shape else runs
        if shape and not new:
            return
        columns, meter = shape[:2] if shape else (None, None)
        if shape and set(report.csv_columns(new, len(self.plan.builds) > 1)) <= set(columns) and \
                all(stats.reading_ms(r, meter) is not None for r in new if r["ms"] is not None):
            if self._write("--csv", self.csv_path, lambda path: report.append_csv(path, new, columns, meter), False):
                self.csv_on_disk = (columns, meter, len(runs))
            else:
                self.csv_on_disk = None
            return
        meter = self.meter_of(self.series(outcome))
        self._write("--csv", self.csv_path, lambda path: self._whole_csv(path, runs, meter), False)

    def _whole_csv(self, path, runs, meter):
        self.csv_on_disk = None
        self.csv_on_disk = (report.write_csv(path, runs, len(self.plan.builds) > 1, meter), meter, len(runs))

    def _due(self):
        return self.last_whole is None or clock() - self.last_whole >= max(INTERVAL_S, self.cost / SHARE)

    def _drop_journal(self):
        with contextlib.suppress(OSError):
            self.journal.close()
        self.journal = None

    def write(self, outcome, state, final=False):
        """Writes the record and the CSV whole as outcome holds them, in that
        state, and at the end (final) the plot."""
        if not final and not any(path for option, path in self.paths if option != "--plot"):
            return
        started = clock()
        # A record written while there is no journal begins a new one; the
        # record names it first, so that an older journal never counts.
        fresh = self.journal is None and not final
        token = journal.new_token() if fresh else self.token
        entries = 0 if fresh else self.journal.entries if self.journal else self.covered
        series = self.series(outcome)
        meter = self.meter_of(series)
        missing = self.missing(outcome)
        written_by = {"writer": self.writer, "written": record.timestamp(time.time()),
                      "journal": None if final else {"token": token, "entries": entries}}
        complete = state == "ended" and outcome.complete and not missing
        writers = {
            "--json": lambda path: record.write(path, record.make_document(
                series, self.machine, meter, complete, outcome.error, self.until_of(outcome), state,
                self.asked, missing, outcome.loads, written_by)),
            "--csv": lambda path: self._whole_csv(path, outcome.runs, meter),
        }
        measured = [s for s in series if s["runs"]]
        if final and measured:
            from . import plotting

            until = self.until_of(outcome)
            how = stopping.as_stopped(until) if until and until["rule"] == "compare" else None
            writers["--plot"] = lambda path: plotting.draw(path, measured, plotting.title_for(measured), meter, how)
        written = {option: self._write(option, path, writers[option], final)
                   for option, path in self.paths if path and option in writers}
        if final and written.get("--json") is False and self.journal is not None:
            # A line where the whole record did not fit (a full disk): a reader is told that the sweep ended.
            with contextlib.suppress(OSError):
                self.journal.append("ended", {"state": state, "reason": self.reason["--json"]})
        if written.get("--json"):
            self.token, self.covered = token, entries
            if final:
                self._end_journal()
            elif fresh:
                self._begin_journal(token)
        if final and self.kept_for_plot and written.get("--json") and written.get("--plot", not measured):
            # The plot holds what the record kept for it.
            with contextlib.suppress(OSError):
                os.unlink(self.record_path)
        self.last_whole, self.cost = clock(), clock() - started

    def named(self, option):
        """How the messages name an output."""
        return "the record kept for --plot," if option == "--json" and self.kept_for_plot else option

    def _begin_journal(self, token):
        path = journal.path_for(self.record_path)
        try:
            self.journal = journal.Journal(path, token)
            self.journal_reason = None
        except OSError as e:
            reason = e.strerror or str(e)
            if reason != self.journal_reason:
                self.say(f"sweep: cannot write the journal {path}: {reason}; the record is written whole after "
                         "every run instead")
            self.journal_reason = reason

    def _end_journal(self):
        """The record holds it all: the journal goes."""
        if self.journal is not None:
            self._drop_journal()
        with contextlib.suppress(OSError):
            os.unlink(journal.path_for(self.record_path))

    def _write(self, option, path, write, final):
        try:
            write(path)
        except Exception as e:
            reason = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
            self.failed[option] = self.failed.get(option, 0) + 1
            if not final and self.reason.get(option) != reason:
                self.say(f"sweep: cannot write {self.named(option)} {path}: {reason}; the sweep goes on, and tries "
                         "again after the next run")
            self.reason[option] = reason
            return False
        if option in self.reason:
            del self.reason[option]
            if not final:
                self.say(f"sweep: {self.named(option)} {path} written again")
        return True

    def unwritten(self):
        """A line for each file whose writes failed: whether it now holds
        what the sweep measured. Any such failure fails the sweep."""
        lines = []
        for option, path in self.paths:
            count = self.failed.get(option)
            if not count:
                continue
            if option in self.reason:
                kept = (f"; its journal {self.journal.path} holds the rest, which --resume takes in"
                        if option == "--json" and self.journal is not None else "")
                if option == "--plot" and self.kept_for_plot and os.path.lexists(self.record_path):
                    kept = (f"; {self.record_path} keeps its runs: tools/sweep plot {self.record_path} --output "
                            f"{path} draws them")
                failed = f"{count} of its writes failed, the last one too" if count > 1 else "its one write failed"
                lines.append(f"cannot write {self.named(option)} {path}: {self.reason[option]} ({failed}){kept}")
            else:
                lines.append(f"{self.named(option)} {path}: {count} of its writes failed, the last one did not")
        return lines


class Checkpoints:
    """An observer of a sweep that writes its files before its first run or
    check and after every one, in a block that the signals do not cut short,
    and passes all else to the observer it wraps (the progress)."""

    def __init__(self, inner, outputs, outcome, signals):
        self.inner, self.outputs, self.outcome, self.signals = inner, outputs, outcome, signals
        self.begun = False
        self.loads = len(outcome.loads)  # of the outcome's loads, those in the record or its journal

    def __getattr__(self, name):
        return getattr(self.inner, name)

    def _entries(self, *also):
        loads = self.outcome.loads
        entries = [("load", dict(loads[i]), {"i": i}) for i in range(self.loads, len(loads))]
        self.loads = len(loads)
        return entries + list(also)

    def _step(self, entries):
        with self.signals.held():
            self.outputs.step(self.outcome, entries)

    def at(self, n, what):
        if not self.begun:  # a record that says the sweep is running, before its first run
            self.begun = True
            with self.signals.held():
                self.outputs.write(self.outcome, "running")
        self.inner.at(n, what)

    def ran(self, run):
        kept = {k: run[k] for k in ("build", *record.READINGS, "error") if k in run}
        self._step(self._entries(("run", kept, {})))
        self.inner.ran(run)

    def checked(self, check):
        self._step(self._entries(("check", dict(check), {})))
        self.inner.checked(check)

    def size_done(self, n, outcome):
        loads = self.outcome.loads
        if loads and loads[-1]["n"] == n:  # its load after the size
            self._step(self._entries(("load", dict(loads[-1]), {"i": len(loads) - 1})))
        self.inner.size_done(n, outcome)
