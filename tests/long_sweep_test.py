"""A long sweep loses nothing: its files written as it goes, each whole or not
at all; a signal that stops it as Ctrl-C does; a resume that makes only
what the record lacks. Against fake benchmarks.

    long_sweep_test.py
"""

import contextlib
import errno
import json
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from collections import Counter
from pathlib import Path
from unittest import mock

from sweep_support import (FAKE, SWEEP, drawn, fake_build, figure_medians, in_process, lines, read_csv, read_json,
                           running_pids, shell_program, signalled, sweep, wait_for)
from sweeplib import atomic, checkpoint, host, journal, record, report, running, stopping  # noqa: E402

record_module = record


@contextlib.contextmanager
def small_tmpfs(size):
    """A folder on a tmpfs of size bytes while it lives; skips the test
    where mounting one needs the root this is not."""
    with tempfile.TemporaryDirectory() as d:
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", d], capture_output=True, text=True)
        if r.returncode != 0:
            raise unittest.SkipTest(f"cannot mount a tmpfs here (needs root): {r.stderr.strip()}")
        try:
            yield d
        finally:
            subprocess.run(["umount", d], check=True)


def others(folder, name):
    """The files in folder besides name: temporary files left behind."""
    return sorted(set(os.listdir(folder)) - {name})


class AtomicWrite(unittest.TestCase):
    EARLIER = b'{"schema": 3, "runs": [1, 2, 3]}\n' * 200  # 6.6 kB

    def test_a_failed_write_leaves_the_earlier_file_byte_for_byte(self):
        def fills_the_disk(f):
            f.write("x" * 200_000)

        def fails_half_way(error):
            def write(f):
                f.write("{\"schema\": 3, \"runs\": [")
                f.flush()
                raise error
            return write

        cases = [
            # (what, write, the error it raises)
            ("the disk fills", fills_the_disk, OSError),
            ("the content fails half way", fails_half_way(ValueError("not JSON")), ValueError),
            ("a signal arrives half way", fails_half_way(KeyboardInterrupt()), KeyboardInterrupt),
        ]
        with small_tmpfs(64 * 1024) as d:
            path = f"{d}/r.json"
            for what, write, error in cases:
                atomic.replace(path, lambda f: f.write(self.EARLIER), binary=True)
                with self.assertRaises(error, msg=what):
                    atomic.replace(path, write)
                self.assertEqual(Path(path).read_bytes(), self.EARLIER, what)
                self.assertEqual(others(d, "r.json"), [], f"{what}: a temporary file is left")
            atomic.replace(path, lambda f: f.write("{}\n"))
            self.assertEqual(Path(path).read_text(), "{}\n", "the disk had room again")

    def test_a_removed_folder_is_an_error_that_says_so(self):
        with tempfile.TemporaryDirectory() as d:
            path = f"{d}/gone/r.json"
            with self.assertRaises(FileNotFoundError) as raised:
                atomic.replace(path, lambda f: f.write("{}"))
            self.assertEqual(raised.exception.strerror, "No such file or directory")

    def test_the_path_stays_what_it_was(self):
        # What open(path, "w") kept, and readers of the file may rely on.
        old_umask = os.umask(0o022)
        self.addCleanup(os.umask, old_umask)
        with tempfile.TemporaryDirectory() as d:
            target = Path(d) / "kept" / "r.json"
            target.parent.mkdir()

            def new():
                return 0o644

            def readable_by_the_group():
                target.write_text("old")
                target.chmod(0o640)
                return 0o640

            def a_link():
                target.write_text("old")
                os.symlink(target, f"{d}/r.json")
                return 0o644

            for make, path in ((new, target), (readable_by_the_group, target), (a_link, Path(d) / "r.json")):
                mode = make()
                atomic.replace(str(path), lambda f: f.write("new"))
                self.assertEqual(target.read_text(), "new", make.__name__)
                self.assertEqual(stat.S_IMODE(target.stat().st_mode), mode, make.__name__)
                self.assertEqual(path.is_symlink(), make is a_link, make.__name__)
                self.assertEqual(others(target.parent, "r.json"), [], make.__name__)
                for p in {path, target}:
                    p.unlink()



class RecordingOs:
    """os as the module that writes files sees it, with its writes, syncs
    and renames logged, each with the path it was made on."""

    def __init__(self, log):
        self.log = log

    def __getattr__(self, name):
        return getattr(os, name)

    def _say(self, *entry):
        if not self.log or self.log[-1] != entry:  # one write in several calls is one
            self.log.append(entry)

    def write(self, fd, data):
        self._say("write", os.readlink(f"/proc/self/fd/{fd}"))
        return os.write(fd, data)

    def fsync(self, fd):
        self._say("fsync", os.readlink(f"/proc/self/fd/{fd}"))
        return os.fsync(fd)

    def replace(self, source, target):
        self._say("rename", source, target)
        return os.replace(source, target)


@contextlib.contextmanager
def recording(log):
    stand_in = RecordingOs(log)
    with mock.patch.object(atomic, "os", stand_in), mock.patch.object(journal, "os", stand_in):
        yield


def replaced(path, temporary):
    """The calls of a whole write of path, as they must come."""
    return [("write", temporary), ("fsync", temporary), ("rename", temporary, path), ("fsync", os.path.dirname(path))]


class WriteOrder(unittest.TestCase):
    """What is on disk after a machine crash depends on the order of the
    calls: each file's data synced before it is renamed into place, the
    folder synced after, and the journal's lines synced as they come."""

    def test_a_whole_write_syncs_the_file_before_the_rename_and_the_folder_after(self):
        with tempfile.TemporaryDirectory() as d:
            log = []
            with recording(log):
                atomic.replace(f"{d}/r.json", lambda f: f.write("{}\n"))
            temporary = log[0][1]
            self.assertEqual(os.path.dirname(temporary), d)
            self.assertEqual(log, replaced(f"{d}/r.json", temporary))

    def test_a_sweep_names_its_journal_in_the_record_first_and_syncs_each_line_before_the_next_run(self):
        with tempfile.TemporaryDirectory() as d:
            path, journal_path = f"{d}/r.json", f"{d}/r.json.journal"
            log = []
            run_once = running.run_once

            def logged(binary, n, *args, **kwargs):
                log.append(("run", n))
                return run_once(binary, n, *args, **kwargs)

            with recording(log), mock.patch.object(running, "run_once", logged), \
                    mock.patch.object(checkpoint, "INTERVAL_S", 3600), mock.patch.dict(os.environ, FAKE_BENCHMARK="ok"):
                r = in_process("--bin", str(FAKE), "--sizes", "10", "--repeat", "2", "--json", path)
            self.assertEqual(r.returncode, 0, r.stderr)
            temporaries = [e[1] for e in log if e[0] == "rename"]
            line = [("write", journal_path), ("fsync", journal_path)]  # one entry
            self.assertEqual(log, [
                *replaced(path, temporaries[0]),          # the record, naming the journal
                *replaced(journal_path, temporaries[1]),  # the journal, begun
                ("run", 10), *line, *line,                # the size's load before it, and the run
                ("run", 10), *line,
                *line,                                    # its load after
                *replaced(path, temporaries[2]),          # the record at the end
            ], log)
            self.assertFalse(os.path.exists(journal_path), "the journal is left after the record holds it all")




def counted(module, name, calls):
    """module.name, each of its calls counted in calls[name]."""
    real = getattr(module, name)

    def count(*args, **kwargs):
        calls[name] += 1
        return real(*args, **kwargs)
    return mock.patch.object(module, name, count)


class Costs(unittest.TestCase):
    """What a sweep does per run does not grow with its record."""

    def test_the_record_is_written_whole_at_the_start_and_the_end_and_each_run_is_one_line(self):
        def no_journal(self, kind, value, **more):
            raise OSError(errno.ENOSPC, "No space left on device")

        # 12 runs at 3 sizes; a journal line for each run, and for each
        # size's load before and after it.
        def seconds_as_runs(d):
            """A clock on which each run takes a second."""
            return mock.patch.object(checkpoint, "clock", lambda: float(len(lines(f"{d}/log"))))

        cases = [
            # (what, patches, whole writes of the record and of the CSV, journal lines)
            ("the journal keeps up", [], 2, 12 + 6),
            # After runs 5 and 10 too, at an interval of 5 s.
            ("every few seconds", [seconds_as_runs], 2 + 2, 12 + 6),
            # Then after each run and each size instead.
            ("the journal cannot be written", [lambda d: mock.patch.object(journal.Journal, "append", no_journal)],
             2 + 12 + 3, 0),
        ]
        for what, patches, whole, entries in cases:
            with tempfile.TemporaryDirectory() as d, contextlib.ExitStack() as stack:
                calls = Counter()
                for patch in [counted(record, "write", calls), counted(report, "write_csv", calls),
                              counted(journal.Journal, "append", calls), *(patch(d) for patch in patches),
                              mock.patch.object(checkpoint, "INTERVAL_S", 5 if patches else 3600),
                              mock.patch.dict(os.environ, FAKE_BENCHMARK="ok", FAKE_BENCHMARK_LOG=f"{d}/log")]:
                    stack.enter_context(patch)
                r = in_process("--bin", str(FAKE), "--sizes", "10,20,30", "--repeat", "4", "--json", f"{d}/r.json",
                               "--csv", f"{d}/r.csv")
                self.assertEqual(r.returncode, 0, f"{what}: {r.stderr}")
                self.assertEqual((calls["write"], calls["write_csv"], calls["append"]), (whole, whole, entries), what)
                self.assertEqual(len(read_json(f"{d}/r.json")["runs"]), 12, what)

    def test_a_checkpoint_judges_the_stopping_rule_only_at_the_size_that_changed(self):
        # Every size decides at its first look, as the times repeat at each.
        # The record is written whole at every step, as where the journal
        # cannot be: each write says where every size stopped.
        judged = {}
        for sizes in ("10,20", "10,20,30,40"):
            with tempfile.TemporaryDirectory() as d:
                calls = Counter()
                builds = ["--bin", f"a={fake_build(d, 'a', '100,101,102,99,98')}",
                          "--bin", f"b={fake_build(d, 'b', '150,151,149,152,148')}"]
                with counted(stopping, "judge_look", calls), mock.patch.object(checkpoint, "INTERVAL_S", 0), \
                        mock.patch.object(checkpoint, "SHARE", float("inf")):
                    r = in_process(*builds, "--sizes", sizes, "--until-decided", "--max-repeat", "8",
                                   "--json", f"{d}/r.json")
                self.assertEqual(r.returncode, 0, r.stderr)
                doc = read_json(f"{d}/r.json")
                self.assertEqual({x["stopped_at"] for x in doc["until_decided"]["sizes"]}, {5})
                judged[len(doc["until_decided"]["sizes"])] = calls["judge_look"]
        self.assertEqual(judged[4], 2 * judged[2], f"judgements by the number of sizes: {judged}")


def stepping_builds(d, labels):
    """Builds labelled labels, each a folder with a fake benchmark and a
    fake checker beside it, that count the steps (runs and checks) of the
    sweep that runs them in d/steps and log each to d/started. At the step
    in d/kill_at, as d/how says, they SIGKILL that sweep: "start" at the
    step's start, so that it is never finished; "after" d/delay seconds into
    it, as the sweep writes or starts the next, from a process group of its own,
    since the sweep ends what a run leaves behind."""
    builds = []
    for label in labels:
        folder = Path(d) / label
        folder.mkdir()
        for name, rest in (("matrix_benchmark", f'FAKE_BENCHMARK=ok exec {FAKE} "$1"'),
                           ("matrix_check", "printf 'c: 1 elements checked, 0 mismatches\\nPASS\\n'")):
            script = folder / name
            script.write_text(f"""#!/bin/sh
step=$(( $(cat {d}/steps 2>/dev/null || echo 0) + 1 ))
echo $step > {d}/steps
echo "{label} {name} $1" >> {d}/started
if [ "$step" = "$(cat {d}/kill_at)" ]; then
  case "$(cat {d}/how)" in
    start) kill -KILL $PPID; exit 1 ;;
    after) setsid sh -c "sleep $(cat {d}/delay); kill -KILL $PPID" & ;;
  esac
fi
{rest}
""")
            script.chmod(0o755)
        builds.append(f"{label}={folder}/matrix_benchmark")
    return builds


def with_journal(path, journal_path=None):
    """The record at path with its journal (at journal_path, else beside
    it) taken in, as a resume reads it."""
    doc = read_json(path)
    entries = journal.read(journal_path or journal.path_for(path), doc["journal"]["token"])
    return journal.take_in(doc, entries[doc["journal"]["entries"]:])


def recorded(doc):
    """{build: [(n, repetition) of each run]} of a record, in its order, and
    [(build, n, verdict)] of its checks."""
    runs = {s["label"]: [(r["n"], r["repetition"]) for r in s["runs"]] for s in doc["series"]}
    checks = [(s["label"], c["n"], c["verdict"]) for s in doc["series"] for c in s["checks"]]
    return runs, checks


def flat(runs):
    return [(label, n, rep) for label, own in runs.items() for n, rep in own]


class JournalLines(unittest.TestCase):
    def test_the_journal_says_what_its_whole_lines_in_order_say_and_no_more(self):
        head = json.dumps({"journal": 1, "token": "t"}) + "\n"
        line = lambda seq: json.dumps({"seq": seq, "run": {"n": 10}}) + "\n"
        cases = [
            # (what, the journal, the token asked for, the entries read)
            ("whole lines", head + line(1) + line(2), "t", [1, 2]),
            ("the last cut short", head + line(1) + line(2)[:-5], "t", [1]),
            ("the last without its newline", head + line(1) + line(2)[:-1], "t", [1]),
            ("a line that is not one", head + line(1) + "{\"seq\n" + line(2), "t", [1]),
            ("a line out of order", head + line(1) + line(3), "t", [1]),
            ("another record's", head + line(1), "u", []),
            ("a first line cut short", head[:-4], "t", []),
            ("no journal", None, "t", []),
        ]
        with tempfile.TemporaryDirectory() as d:
            for what, text, token, seqs in cases:
                path = Path(d) / "r.json.journal"
                path.unlink(missing_ok=True)
                if text is not None:
                    path.write_text(text)
                self.assertEqual([e["seq"] for e in journal.read(str(path), token)], seqs, what)


class Kills(unittest.TestCase):
    def test_a_kill_loses_no_row_of_the_csv_that_the_sweep_has_shown(self):
        # (outputs, what the run at N = 20 does, and so what the CSV's rows at 20 hold)
        for outputs, at_20 in ((["--csv"], "ok"), (["--csv", "--json"], "ok"), (["--csv"], "fails")):
            what = " with ".join(outputs) + f", the runs at 20 {at_20}"
            with tempfile.TemporaryDirectory() as d:
                fail = 'echo broke >&2; exit 1' if at_20 == "fails" else ':'
                bench = shell_program(f"{d}/bench", f"""[ "$1" = 30 ] && echo $$ > {d}/pid && exec sleep 60
[ "$1" = 20 ] && {{ {fail}; }}
echo 'czas : 1 ms'""")
                args = [a for o in outputs for a in (o, f"{d}/r.{o[2:]}")]
                p = subprocess.Popen([sys.executable, str(SWEEP), "--bin", bench, "--sizes", "10,20,30", "--repeat",
                                      "2", "--keep-going", *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
                try:
                    wait_for(lambda: os.path.exists(f"{d}/pid") or p.poll() is not None, "the run at N = 30")
                    p.kill()
                    p.wait()
                finally:
                    with contextlib.suppress(OSError, ValueError):
                        os.kill(int(lines(f"{d}/pid")[0]), signal.SIGKILL)
                shown = [line.split()[0] for line in p.stdout.read().splitlines()[1:]]
                self.assertEqual(shown, ["10", "20"], what)
                ms = {"10": "1", "20": "1" if at_20 == "ok" else ""}
                error = {"10": "", "20": "" if at_20 == "ok" else f"{bench} exited with status 1: broke"}
                self.assertEqual([(x["n"], x["repetition"], x["ms"], x.get("error", "")) for x in read_csv(f"{d}/r.csv")],
                                 [(n, rep, ms[n], error[n]) for n in ("10", "20") for rep in ("1", "2")], what)

    def test_a_kill_loses_no_run_of_a_plot_asked_for_alone(self):
        with tempfile.TemporaryDirectory() as d:
            png, kept = f"{d}/r.png", checkpoint.kept_beside(f"{d}/r.png")
            bench = shell_program(f"{d}/bench", f"""echo "$1" >> {d}/started
[ "$1" = 30 ] && [ ! -e {d}/go_on ] && echo $$ > {d}/pid && exec sleep 60
echo "czas : $(( $1 / 10 )) ms"
""")
            p = subprocess.Popen([sys.executable, str(SWEEP), "--bin", bench, "--sizes", "10,20,30", "--repeat", "2",
                                  "--plot", png], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                wait_for(lambda: os.path.exists(f"{d}/pid") or p.poll() is not None, "the run at N = 30")
                p.kill()
                p.wait()
            finally:
                with contextlib.suppress(OSError, ValueError):
                    os.kill(int(lines(f"{d}/pid")[0]), signal.SIGKILL)
            self.assertEqual([line.split()[0] for line in p.stdout.read().splitlines()[1:]], ["10", "20"])
            self.assertFalse(os.path.exists(png))
            runs = lambda doc: [(r["n"], r["repetition"], r["ms"]) for r in doc["series"][0]["runs"]]
            self.assertEqual(runs(record.read(kept)), [(10, 1, 1), (10, 2, 1), (20, 1, 2), (20, 2, 2)])
            # A new sweep does not take the plot's place while they are kept.
            r = sweep("--bin", bench, "--sizes", "10", "--plot", png)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn(f"tools/sweep plot {kept} --output {png} draws them", r.stderr)
            r, fig = drawn("plot", kept, "--output", png)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(figure_medians(fig)[0], [[1, 2]])
            # And a resume makes only what they lack, draws it all and keeps nothing besides.
            os.unlink(png)
            Path(f"{d}/go_on").touch()
            Path(f"{d}/started").write_text("")
            r, fig = drawn("--plot", png, "--resume")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(lines(f"{d}/started"), ["30", "30"])
            self.assertEqual(figure_medians(fig)[0], [[1, 2, 3]])
            self.assertEqual(sorted(os.listdir(d)), ["bench", "go_on", "pid", "r.png", "started"])

    def test_a_sweep_killed_at_every_step_and_resumed_makes_each_run_once(self):
        sizes, repeat, labels = (10, 20), 4, ("a", "b")
        expected = {(b, n, rep) for n in sizes for rep in range(1, repeat + 1) for b in labels}
        with tempfile.TemporaryDirectory() as d:
            builds = stepping_builds(d, labels)
            files = ["--json", f"{d}/r.json", "--csv", f"{d}/r.csv"]
            full = [a for b in builds for a in ("--bin", b)] + ["--sizes", "10,20", "--repeat", str(repeat), "--check"]
            runs, checks, kills = {}, [], 0
            for start in range(60):
                # Each sweep is killed at its second step, so it makes one;
                # every third one 20 to 100 ms into its first instead, so
                # that some die as they write. The first is not a resume;
                # later ones alternate between the whole command line and
                # none of it.
                how = "after" if start % 3 == 2 else "start"
                Path(f"{d}/how").write_text(how)
                Path(f"{d}/delay").write_text(f"{0.02 + 0.01 * (start // 3 % 9):.2f}")
                Path(f"{d}/kill_at").write_text("1" if how == "after" else "2")
                Path(f"{d}/steps").write_text("0")
                args = files + (full if start % 2 == 0 else []) + (["--resume"] if start else [])
                if start in (4, 5):  # not all, since matplotlib takes a while to load
                    args += ["--plot", f"{d}/r.png"]
                r = sweep(*args)
                if r.returncode != -signal.SIGKILL:
                    break
                kills += 1
                what = f"killed {how} in sweep {start + 1}"
                whole = read_json(f"{d}/r.json")  # whole JSON, whenever it died
                doc = with_journal(f"{d}/r.json")
                self.assertEqual((doc["state"], doc["complete"]), ("running", False), what)
                now_runs, now_checks = recorded(doc)
                for label, own in runs.items():
                    self.assertEqual(now_runs[label][:len(own)], own, f"{what}: {label}'s earlier runs not kept as they were")
                self.assertEqual(len(set(flat(now_runs))), len(flat(now_runs)), f"{what}: a run twice")
                made = len(flat(now_runs)) + len(now_checks) - len(flat(runs)) - len(checks)
                if how == "start":  # its first step finished and was written, its second never did
                    self.assertEqual(made, 1, f"{what}: {now_runs} {now_checks}")
                self.assertLessEqual(made, 2, what)
                runs, checks = now_runs, now_checks
                # The CSV has a row for each run as it ends, "missing" is as
                # of the record's last whole write.
                rows = [(x["build"], int(x["n"]), int(x["repetition"])) for x in read_csv(f"{d}/r.csv")]
                self.assertEqual(len(set(rows)), len(rows), f"{what}: a row twice")
                self.assertLessEqual(set(flat(recorded(whole)[0])), set(rows), f"{what}: the CSV lacks the record's runs")
                self.assertLessEqual(set(rows), set(flat(now_runs)), f"{what}: the CSV has runs the record lacks")
                if how == "start":
                    self.assertEqual(sorted(rows), sorted(flat(now_runs)), f"{what}: the CSV lacks a finished run")
                self.assertFalse(Path(f"{d}/r.png").exists(), f"{what}: a plot drawn before the end")
                lacking = {(m["build"], m["n"], rep) for m in whole["missing"] for rep in m["repetitions"]}
                self.assertEqual(lacking - set(flat(runs)), expected - set(flat(runs)), what)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertGreaterEqual(kills, len(expected) + len(sizes) * len(labels) - 1, "too few kills")
            doc = read_json(f"{d}/r.json")
            runs, checks = recorded(doc)
            self.assertEqual(Counter(flat(runs)), Counter(expected), "each (build, size, repetition) once")
            self.assertEqual(sorted(checks), [(b, n, "PASS") for b in labels for n in sizes])
            self.assertEqual((doc["state"], doc["complete"], doc["missing"]), ("ended", True, []))
            self.assertEqual(len(read_csv(f"{d}/r.csv")), len(expected))



def holding_build(d, benchmark):
    """A fake benchmark that is quick below N = 1000 and at 1000 holds on,
    its pid in d/pids. One that "obeys" or "ignores" notes in d/got each
    signal it gets, and ends with it or sleeps on; one that "dies" of it, as
    the real one does, notes nothing."""
    holder = f"""
import os, signal, sys, time
def got(s, frame):
    with open("{d}/got", "a") as f:
        f.write(signal.Signals(s).name + "\\n")
    if "{benchmark}" == "obeys":
        sys.exit(128 + s)
for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    if "{benchmark}" != "dies":
        signal.signal(s, got)
with open("{d}/pids", "a") as f:
    f.write(f"{{os.getpid()}}\\n")
while True:
    time.sleep(30)
"""
    script = Path(d) / "holding"
    script.write_text(f"""#!/bin/sh
if [ "$1" = 1000 ]; then exec {sys.executable} -c '{holder}'; fi
FAKE_BENCHMARK=ok exec {FAKE} "$1"
""")
    script.chmod(0o755)
    return str(script)


class Signals(unittest.TestCase):
    def test_a_signal_stops_the_sweep_as_ctrl_c_does(self):
        cases = [
            # (signal, the benchmark, sent to the benchmark first, --plot)
            (signal.SIGTERM, "obeys", False, True),
            (signal.SIGHUP, "ignores", False, False),
            (signal.SIGINT, "obeys", False, False),
            # As a scheduler signals every process of a job, the benchmark
            # maybe a moment before the sweep.
            (signal.SIGTERM, "dies", True, False),
        ]
        for sig, benchmark, first, plot in cases:
            what = f"{sig.name}, to a benchmark that {benchmark}" + (" of it, first" if first else "")
            with tempfile.TemporaryDirectory() as d:
                args = ["--bin", holding_build(d, benchmark), "--sizes", "10,20,1000", "--repeat", "1",
                        "--json", f"{d}/r.json", "--csv", f"{d}/r.csv"] + (["--plot", f"{d}/r.png"] if plot else [])

                def to_the_benchmark():
                    os.kill(int(lines(f"{d}/pids")[0]), sig)
                    time.sleep(0.1)

                # Else only to the sweep, as kill or timeout sends it.
                r = signalled([sys.executable, str(SWEEP), *args], lambda: lines(f"{d}/pids"), sig,
                              f"{what}: the run at N = 1000", to_the_benchmark if first else None)
                out, err = r.stdout, r.stderr
                self.assertEqual(r.returncode, 128 + sig, f"{what}: {err}")
                said = "interrupted" if sig == signal.SIGINT else f"interrupted by {sig.name}"
                self.assertIn(f"sweep: {said}; kept 2 runs", err, what)
                self.assertIn("     20", out, f"{what}: no table")
                doc = read_json(f"{d}/r.json")
                self.assertEqual((doc["state"], doc["complete"]), ("interrupted", False), what)
                self.assertEqual([(r["n"], r["repetition"]) for r in doc["runs"]], [(10, 1), (20, 1)], what)
                self.assertEqual(doc["series"][0]["failures"], [], f"{what}: the stopped run counted as failed")
                self.assertEqual(doc["missing"][0]["n"], 1000, what)
                self.assertEqual([int(x["n"]) for x in read_csv(f"{d}/r.csv")], [10, 20], what)
                self.assertEqual(Path(f"{d}/r.png").exists(), plot, what)
                if benchmark != "dies":
                    self.assertEqual(lines(f"{d}/got"), [sig.name], f"{what}: the benchmark did not get the signal")
                pid = int(lines(f"{d}/pids")[0])
                with self.assertRaises(ProcessLookupError, msg=f"{what}: the benchmark is left running"):
                    os.kill(pid, 0)

    def test_a_signal_leaves_nothing_of_the_run_running(self):
        # A wrapper script's benchmark, which the signal to the wrapper alone
        # would not reach; after SIGINT, which a shell's background job
        # ignores, only SIGKILL ends it.
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with tempfile.TemporaryDirectory() as d:
                wrapper = shell_program(f"{d}/wrapper", f"""if [ "$1" = 1000 ]; then
  echo $$ >> {d}/pids; sleep 300 & echo $! >> {d}/pids; wait
fi
echo 'czas : 1 ms'""")
                r = signalled([sys.executable, str(SWEEP), "--bin", wrapper, "--sizes", "10,1000", "--repeat", "1"],
                              lambda: len(lines(f"{d}/pids")) == 2, sig, f"{sig.name}: the run at N = 1000")
                self.assertEqual(r.returncode, 128 + sig, f"{sig.name}: {r.stderr}")
                self.assertEqual(running_pids(f"{d}/pids"), [], f"{sig.name}: left running")

    def test_a_signal_ignored_at_its_start_stays_ignored_by_the_sweep_and_its_runs(self):
        # As nohup leaves SIGHUP, and a shell's background job SIGINT.
        ignored = (signal.SIGHUP, signal.SIGINT)
        with tempfile.TemporaryDirectory() as d:
            bench = shell_program(f"{d}/bench", f"""if [ "$1" = 20 ]; then
  grep SigIgn /proc/$$/status > {d}/mask.tmp; echo $$ >> {d}/mask.tmp; mv {d}/mask.tmp {d}/mask
  while [ ! -e {d}/go ]; do sleep 0.02; done
fi
echo 'czas : 1 ms'""")

            def ignore():
                for s in ignored:
                    signal.signal(s, signal.SIG_IGN)

            p = subprocess.Popen([sys.executable, str(SWEEP), "--bin", bench, "--sizes", "10,20", "--repeat", "1",
                                  "--json", f"{d}/r.json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 preexec_fn=ignore)
            try:
                wait_for(lambda: os.path.exists(f"{d}/mask") or p.poll() is not None, "the run at N = 20")
                if p.poll() is not None:
                    self.fail(f"the sweep ended: {p.stderr.read()}")
                mask, run = lines(f"{d}/mask")
                for s in ignored:
                    p.send_signal(s)
                    os.kill(int(run), s)
                time.sleep(0.2)
                Path(f"{d}/go").touch()
                out, err = p.communicate(timeout=60)
            finally:
                p.kill()
                p.wait()
            self.assertEqual(p.returncode, 0, err)
            self.assertEqual(read_json(f"{d}/r.json")["state"], "ended")
            run_ignores = int(mask.split()[1], 16)
            for s in ignored:
                self.assertTrue(run_ignores >> (s - 1) & 1, f"the run does not ignore {s.name}: {mask}")

    def test_a_signal_before_the_first_run_ends_the_sweep_with_one_line(self):
        # Held back in the child until the sweep's first handler is set, as
        # the early Ctrl-C's test does: before that the interpreter itself
        # is still starting, and the signal ends it as it would any program.
        for sig in (signal.SIGTERM, signal.SIGHUP):
            for when in (0, 0.05):
                with tempfile.TemporaryDirectory() as d:
                    p = subprocess.Popen([str(SWEEP), "--bin", str(FAKE), "--sizes", "10", "--json", f"{d}/r.json"],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                         env=dict(os.environ, FAKE_BENCHMARK="sleep"),
                                         preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK, {sig}))
                    time.sleep(when)
                    p.send_signal(sig)
                    out, err = p.communicate(timeout=60)
                    what = f"{sig.name} after {when} s: {err}"
                    self.assertEqual(p.returncode, 128 + sig, what)
                    self.assertNotIn("Traceback", err, what)
                    said = f"sweep: interrupted by {sig.name}"
                    self.assertIn(err.splitlines()[-1:], ([said], [f"{said}; kept 0 runs"]), what)
        # And while the sweep sets itself up, once its own handler is set.
        facts = host.machine_facts

        def signalled():
            os.kill(os.getpid(), signal.SIGTERM)
            return facts()

        with tempfile.TemporaryDirectory() as d, mock.patch.object(host, "machine_facts", signalled):
            r = in_process("--bin", str(FAKE), "--sizes", "10", "--json", f"{d}/r.json")
            self.assertEqual((r.returncode, r.stderr), (143, "sweep: interrupted by SIGTERM\n"))

    def test_a_signal_during_a_write_does_not_cut_it_short(self):
        # The first SIGTERM comes as the sweep writes the first run into the
        # journal, the second as it writes what it kept: each write goes on
        # to its end, and the sweep stops after the first.
        write_all = atomic.write_all
        writes = []  # of a run: [signalled, ended] for each

        def signalled(fd, data):
            half = len(data) // 2
            write_all(fd, data[:half])
            if b'"repetition"' in data:
                writes.append([True, False])
                os.kill(os.getpid(), signal.SIGTERM)
                time.sleep(0.05)  # where the handler would cut it short
                writes[-1][1] = True
            write_all(fd, data[half:])

        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/log"
            with mock.patch.object(atomic, "write_all", signalled), \
                    mock.patch.dict(os.environ, FAKE_BENCHMARK="ok", FAKE_BENCHMARK_LOG=log):
                r = in_process("--bin", str(FAKE), "--sizes", "10,20", "--repeat", "2", "--json", f"{d}/r.json")
            self.assertEqual(r.returncode, 128 + signal.SIGTERM, r.stderr)
            self.assertEqual(writes, [[True, True], [True, True]], "a write cut short")
            doc = read_json(f"{d}/r.json")
            self.assertEqual(doc["state"], "interrupted", "the last write was cut short")
            self.assertEqual([(x["n"], x["repetition"]) for x in doc["runs"]], [(10, 1)])
            self.assertEqual(len(lines(log)), 1, "the sweep went on after the signal")


class FailedWrites(unittest.TestCase):
    def test_a_full_disk_loses_no_run_and_the_next_write_tries_again(self):
        # At its 4th run the benchmark fills the disk, at its 10th frees it;
        # at each run's start it copies the record and its journal to a
        # folder elsewhere. The record is written whole after every run, as
        # it is where the journal cannot be written.
        with small_tmpfs(1 << 20) as t, tempfile.TemporaryDirectory() as d:
            bench = Path(d) / "bench"
            bench.write_text(f"""#!/bin/sh
k=$(( $(cat {d}/count 2>/dev/null || echo 0) + 1 ))
echo $k > {d}/count
cp {t}/r.json {d}/seen.$k
cp {t}/r.json.journal {d}/seen.$k.journal 2>/dev/null
[ $k = 4 ] && dd if=/dev/zero of={t}/filler bs=4096 2>/dev/null
[ $k = 10 ] && rm {t}/filler
FAKE_BENCHMARK=ok exec {FAKE} "$1"
""")
            bench.chmod(0o755)
            with mock.patch.object(checkpoint, "INTERVAL_S", 0), mock.patch.object(checkpoint, "SHARE", float("inf")):
                r = in_process("--bin", str(bench), "--sizes", "10", "--repeat", "16", "--json", f"{t}/r.json",
                               "--csv", f"{t}/r.csv")
            self.assertEqual(r.returncode, 1, r.stderr)
            for option in ("--json", "--csv"):
                path = f"{t}/r.{option[2:]}"
                said = [line for line in r.stderr.splitlines() if f"{path}:" in line or f"{path} " in line]
                self.assertEqual(said, [
                    f"sweep: cannot write {option} {path}: No space left on device; the sweep goes on, and tries "
                    "again after the next run",
                    f"sweep: {option} {path} written again",
                    f"sweep: {option} {path}: 6 of its writes failed, the last one did not"], r.stderr)
            seen = [Path(f"{d}/seen.{k}").read_bytes() for k in range(1, 17)]
            self.assertEqual([len(json.loads(x)["runs"]) for x in seen], [0, 1, 2, 3, 3, 3, 3, 3, 3, 3] + list(range(10, 16)))
            self.assertEqual(set(seen[3:10]), {seen[3]}, "a failed write changed the record")
            # What a resume would read: the record and its journal.
            held = [len(with_journal(f"{d}/seen.{k}", f"{d}/seen.{k}.journal")["runs"]) for k in range(1, 17)]
            self.assertEqual(held[:4] + held[10:], [0, 1, 2, 3] + list(range(10, 16)), held)
            self.assertEqual(held, sorted(held), f"runs lost from the disk: {held}")
            doc = read_json(f"{t}/r.json")
            self.assertEqual((len(doc["runs"]), doc["state"], doc["complete"]), (16, "ended", True))
            self.assertEqual(len(read_csv(f"{t}/r.csv")), 16)
            self.assertEqual(sorted(os.listdir(t)), ["r.csv", "r.json"], "a temporary file or the journal is left")

    def test_a_removed_folder_stops_no_run_and_fails_the_sweep(self):
        with tempfile.TemporaryDirectory() as d:
            out = Path(d) / "out"
            out.mkdir()
            r = sweep("--bin", str(FAKE), "--sizes", "10,20", "--repeat", "2", "--json", f"{out}/r.json",
                      env={"FAKE_BENCHMARK": "ok", "FAKE_BENCHMARK_REMOVE": str(out), "FAKE_BENCHMARK_LOG": f"{d}/log"})
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertEqual(len(lines(f"{d}/log")), 4, "measuring stopped")
            self.assertIn("     20", r.stdout, "no table")
            said = [line for line in r.stderr.splitlines() if "r.json" in line]
            self.assertEqual(said[0], f"sweep: cannot write --json {out}/r.json: No such file or directory; the sweep "
                             "goes on, and tries again after the next run", r.stderr)
            # And at the end, how many writes failed.
            self.assertEqual(len(said), 2, r.stderr)
            self.assertRegex(said[1], rf"^sweep: cannot write --json {out}/r.json: No such file or directory \(\d+ of "
                                      r"its writes failed, the last one too\)$")


    def test_a_plot_asked_for_alone_that_cannot_be_drawn_leaves_its_runs_kept_beside_it(self):
        from sweeplib import plotting

        with tempfile.TemporaryDirectory() as d:
            png, kept = f"{d}/r.png", checkpoint.kept_beside(f"{d}/r.png")
            bench = shell_program(f"{d}/bench", "echo 'czas : 1 ms'")
            with mock.patch.object(plotting, "draw", side_effect=OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))):
                r = in_process("--bin", bench, "--sizes", "10,20", "--repeat", "2", "--plot", png)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn(f"sweep: cannot write --plot {png}: No space left on device (its one write failed); {kept} "
                          f"keeps its runs: tools/sweep plot {kept} --output {png} draws them", r.stderr)
            doc = record.read(kept)
            self.assertEqual([(r["n"], r["repetition"]) for r in doc["series"][0]["runs"]],
                             [(10, 1), (10, 2), (20, 1), (20, 2)])
            self.assertEqual(sorted(os.listdir(d)), ["bench", "r.png.runs.json"], "the journal or a temporary file is left")


def logged_build(d, label="a"):
    """A build in a folder of its own, a fake benchmark in the mode of
    FAKE_BENCHMARK (ok unless set) with a checker beside it that passes
    unless CHECKER=error:N; both log each start to d/log."""
    folder = Path(d) / label
    folder.mkdir()
    bench, check = folder / "matrix_benchmark", folder / "matrix_check"
    bench.write_text(f'#!/bin/sh\nFAKE_BENCHMARK=${{FAKE_BENCHMARK:-ok}} FAKE_BENCHMARK_LOG={d}/log '
                     f'FAKE_BENCHMARK_LABEL={label} exec {FAKE} "$1"\n')
    check.write_text(f"""#!/bin/sh
echo "{label} check $1" >> {d}/log
if [ "$CHECKER" = "error:$1" ]; then echo "cudacpu: cudaMalloc of 1 GB refused" >&2; exit 1; fi
printf 'c: 1 elements checked, 0 mismatches\\nPASS\\n'
""")
    for f in (bench, check):
        f.chmod(0o755)
    return f"{label}={bench}"


class Resume(unittest.TestCase):
    def test_a_resume_makes_what_the_record_lacks_after_what_it_holds(self):
        cases = [
            # (what, the first sweep's arguments and environment, then for each resume the same and the runs and
            # checks it makes)
            ("runs that failed", (["--keep-going"], {"FAKE_BENCHMARK": "fail:20"}),
             [([], {}, ["a 20", "a 20"])]),
            ("a check that could not check", (["--check", "--keep-going"], {"CHECKER": "error:20"}),
             [([], {}, ["a check 20"])]),
            ("more repetitions, then sizes", ([], {}),
             [(["--repeat", "3"], {}, ["a 10", "a 20"]),
              (["--sizes", "10,20,30"], {}, ["a 30", "a 30", "a 30"])]),
        ]
        for what, (first, first_env), resumes in cases:
            with tempfile.TemporaryDirectory() as d:
                args = ["--bin", logged_build(d), "--sizes", "10,20", "--repeat", "2", "--json", f"{d}/r.json"]
                self.assertEqual(sweep(*args, *first, env=first_env).returncode, 1 if first else 0, what)
                for again, again_env, made in resumes:
                    before = read_json(f"{d}/r.json")
                    Path(f"{d}/log").unlink()
                    r = sweep("--json", f"{d}/r.json", "--resume", *again, env=again_env)
                    self.assertEqual(r.returncode, 0, f"{what}: {r.stderr}")
                    self.assertEqual(lines(f"{d}/log"), made, what)
                    doc = read_json(f"{d}/r.json")
                    self.assertEqual((doc["state"], doc["complete"], doc["missing"]), ("ended", True, []), what)
                    self.assertEqual(doc["loads"][:len(before["loads"])], before["loads"], f"{what}: loads lost")
                    old, new = before["series"][0], doc["series"][0]
                    for part in ("runs", "failures", "checks"):
                        kept = [{k: v for k, v in x.items() if k != "gops"} for x in old[part]]
                        self.assertEqual([{k: v for k, v in x.items() if k != "gops"} for x in new[part][:len(kept)]],
                                         kept, f"{what}: the record's {part} not kept as they were")
                    repetitions = [(x["n"], x["repetition"]) for x in new["runs"]]
                    self.assertEqual(sorted(repetitions), sorted(set(repetitions)), f"{what}: a run twice")
                    self.assertEqual(len(repetitions), len(doc["asked"]["sizes"]) * doc["asked"]["repeat"], what)

    def test_a_resume_refuses_a_record_it_cannot_go_on_with(self):
        with tempfile.TemporaryDirectory() as d:
            build = logged_build(d)
            binary = build.split("=", 1)[1]
            args = ["--bin", build, "--sizes", "10,20", "--repeat", "2", "--json", f"{d}/r.json"]
            r = sweep(*args, "--keep-going", env={"FAKE_BENCHMARK": "fail:20"})
            self.assertEqual(r.returncode, 1, r.stderr)
            record = Path(f"{d}/r.json").read_bytes()

            def rebuilt():
                Path(binary).write_text(Path(binary).read_text() + "# rebuilt\n")

            def old_schema(schema):
                def write():
                    doc = json.loads(record)
                    doc["schema"] = schema
                    if schema == 1:
                        doc.pop("meter")
                    if schema in record_module.READS:
                        del doc["asked"]
                    Path(f"{d}/r.json").write_text(json.dumps(doc))
                return write

            def negative():
                doc = json.loads(record)
                doc["series"][0]["runs"][0]["ms"] = -1
                Path(f"{d}/r.json").write_text(json.dumps(doc))

            cases = [
                # (what, change before the resume, the resume's arguments, the message)
                ("a rebuilt binary", rebuilt, [], f"--bin a: {binary} is not the binary that"),
                ("fewer sizes", None, ["--sizes", "10"], "also holds N = 20, which this sweep leaves out"),
                ("fewer repetitions", None, ["--repeat", "1"], "was asked for 2 repetitions"),
                ("another timeout", None, ["--timeout", "5"], "--timeout: "),
                ("a check", None, ["--check"], "--check: "),
                ("another meter", None, ["--meter", "line"], "--meter: "),
                ("the stopping rule", None, ["--until-decided"], "--until-decided: "),
                ("other builds", None, ["--bin", f"b={binary}"], "was measured with the builds a"),
                ("schema 2", old_schema(2), [], "schema 2 that does not say what its sweep was asked for"),
                ("schema 1", old_schema(1), [], "schema 1 that does not say"),
                ("schema 99", old_schema(99), [], "schema 99 is not one this sweep knows (it reads 1, 2, 3)"),
                ("not JSON", lambda: Path(f"{d}/r.json").write_text("{"), [], "not a sweep result (not JSON)"),
                ("a negative reading", negative, [], '"ms" is -1, not a time in milliseconds'),
            ]
            for what, change, again, message in cases:
                Path(f"{d}/r.json").write_bytes(record)
                Path(binary).write_text(Path(binary).read_text().replace("# rebuilt\n", ""))
                if change:
                    change()
                kept = Path(f"{d}/r.json").read_bytes()
                Path(f"{d}/log").unlink(missing_ok=True)
                r = sweep("--json", f"{d}/r.json", "--resume", *again)
                self.assertEqual(r.returncode, 2, f"{what}: {r.stderr}")
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, f"{what}: {r.stderr}")
                self.assertIn(message, r.stderr, what)
                if change not in (None, rebuilt) and "schema 2" not in what and "schema 1" not in what:
                    # Refused as compare and plot refuse it, in the same words.
                    c = in_process("compare", f"{d}/r.json")
                    self.assertEqual(c.returncode, 2, what)
                    self.assertEqual(c.stderr.split(": ", 1)[1], r.stderr.split(": ", 2)[2], what)
                self.assertFalse(Path(f"{d}/log").exists(), f"{what}: measured before refusing")
                self.assertEqual(Path(f"{d}/r.json").read_bytes(), kept, f"{what}: the record was changed")
            r = sweep("--resume", *args[:-2])
            self.assertEqual(r.returncode, 2)
            self.assertIn("--resume: name the record", r.stderr)

    def test_a_record_names_its_binary_from_any_folder(self):
        with tempfile.TemporaryDirectory() as d:
            logged_build(d)
            other = Path(d) / "other"
            other.mkdir()
            run = lambda cwd, *args: subprocess.run([sys.executable, str(SWEEP), *args], cwd=cwd, capture_output=True,
                                                    text=True, timeout=120)
            r = run(d, "--bin", "a/matrix_benchmark", "--sizes", "10", "--repeat", "1", "--json", "r.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            doc = read_json(f"{d}/r.json")
            self.assertEqual([(b["label"], b["binary"]) for b in doc["asked"]["builds"]],
                             [("a/matrix_benchmark", os.path.realpath(f"{d}/a/matrix_benchmark"))])
            self.assertEqual(doc["series"][0]["binary"], doc["asked"]["builds"][0]["binary"])
            binary = Path(d) / "a" / "matrix_benchmark"
            for name, text in (("copy", binary.read_text()), ("another", binary.read_text() + "# another build\n")):
                (Path(d) / name).write_text(text)
                (Path(d) / name).chmod(0o755)
            os.symlink(binary, f"{d}/link")

            def rebuilt():
                binary.write_text(binary.read_text() + "# rebuilt\n")
            cases = [
                # (what, a change before, the resume's --bin from the other folder, the repetitions asked, its
                # status, in stderr)
                ("no --bin, from another folder", None, [], "2", 0, ""),
                ("the same binary spelt otherwise", None, ["--bin", "../a/matrix_benchmark"], "3", 0, ""),
                ("the same binary through a link", None, ["--bin", "../link"], "4", 0, ""),
                ("the binary rebuilt", rebuilt, ["--bin", "../a/matrix_benchmark"], "5", 2,
                 "is not the binary that ../r.json was measured with (its contents differ"),
                ("a copy of it as it was", None, ["--bin", "../copy"], "5", 0, ""),
                ("another binary", None, ["--bin", "../another"], "6", 2, "--bin may be left out"),
            ]
            for what, change, bins, repeat, status, said in cases:
                if change:
                    change()
                r = run(other, "--json", "../r.json", "--resume", "--repeat", repeat, *bins)
                self.assertEqual(r.returncode, status, f"{what}: {r.stderr}")
                self.assertIn(said, r.stderr, what)
                if status == 0:
                    doc = read_json(f"{d}/r.json")
                    self.assertEqual([s["label"] for s in doc["series"]], ["a/matrix_benchmark"], what)
                    self.assertEqual(len(doc["series"][0]["runs"]), int(repeat), what)

    def test_under_until_decided_the_stopping_rule_says_what_is_lacking(self):
        with tempfile.TemporaryDirectory() as d:
            log = f"{d}/log"
            builds = ["--bin", f"a={fake_build(d, 'a', '100,101,102,99,98', log)}",
                      "--bin", f"b={fake_build(d, 'b', '150,151,149,152,148', log)}"]
            r = sweep(*builds, "--sizes", "10", "--until-decided", "--max-repeat", "8", "--json", f"{d}/r.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(read_json(f"{d}/r.json")["until_decided"]["sizes"][0]["stopped_at"], 5)
            Path(log).unlink()
            # N = 10 stopped at its first look, short of --max-repeat: it lacks nothing.
            r = sweep("--json", f"{d}/r.json", "--resume", "--sizes", "10,20")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(lines(log), ["a 20", "b 20"] * 5)
            doc = read_json(f"{d}/r.json")
            self.assertEqual([(x["n"], x["stopped_at"]) for x in doc["until_decided"]["sizes"]], [(10, 5), (20, 5)])
            self.assertEqual((doc["state"], doc["missing"], doc["asked"]["repeat"]), ("ended", [], None))
            r = sweep("--json", f"{d}/r.json", "--resume", "--alpha", "0.01")
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn("--alpha: ", r.stderr)

    def test_a_resume_refuses_a_record_whose_sweep_still_runs_and_takes_in_the_journal_of_one_that_stopped(self):
        gone = subprocess.Popen(["true"])
        gone.wait()
        me = record.writer_facts()
        with tempfile.TemporaryDirectory() as d:
            args = ["--bin", logged_build(d), "--sizes", "10,20", "--repeat", "2", "--json", f"{d}/r.json"]
            self.assertEqual(sweep(*args).returncode, 0)
            doc = read_json(f"{d}/r.json")
            # As a sweep killed before its last run left it: its second run
            # in the record and the journal, its third in the journal alone.
            runs = doc["series"][0]["runs"]
            doc["series"][0]["runs"] = runs[:2]
            doc.update(state="running", complete=False, written="2026-01-02T03:04:05Z",
                       journal={"token": "t", "entries": 1})
            Path(f"{d}/r.json.journal").write_text("".join(json.dumps(x) + "\n" for x in [
                {"journal": 1, "token": "t"}, {"seq": 1, "run": dict(runs[1], build="a")},
                {"seq": 2, "run": dict(runs[2], build="a")}]))
            cases = [
                # (what, the writer, status, what it says, the runs it makes)
                ("its sweep runs", me, 2, f"sweep: --resume: {d}/r.json is still being written: still running on "
                 f"{me['host']} (pid {me['pid']}); let that sweep end, or stop it, first", []),
                ("its sweep stopped", dict(me, pid=gone.pid), 0,
                 f"sweep: {d}/r.json: its sweep stopped at {record.timestamp(os.stat(f'{d}/r.json.journal').st_mtime)}"
                 " without ending (killed?); this sweep goes on with it\n"
                 f"sweep: {d}/r.json: 1 of its journal's entries (runs, checks, loads) taken in", ["a 20"]),
            ]
            for what, writer, status, said, made in cases:
                Path(f"{d}/log").unlink(missing_ok=True)
                Path(f"{d}/r.json").write_text(json.dumps(dict(doc, writer=writer)))
                # compare and plot read what a resume reads.
                self.assertEqual([(r["n"], r["repetition"]) for r in record.load(f"{d}/r.json")[0]["runs"]],
                                 [(10, 1), (10, 2), (20, 1)], what)
                r = sweep("--json", f"{d}/r.json", "--resume")
                self.assertEqual(r.returncode, status, f"{what}: {r.stderr}")
                self.assertTrue(r.stderr.startswith(said + "\n"), f"{what}: {r.stderr}")
                self.assertEqual(lines(f"{d}/log"), made, what)
            done = read_json(f"{d}/r.json")
            self.assertEqual([(x["n"], x["repetition"]) for x in done["runs"]], [(10, 1), (10, 2), (20, 1), (20, 2)])
            self.assertEqual((done["state"], done["complete"]), ("ended", True))
            self.assertFalse(Path(f"{d}/r.json.journal").exists())

    def test_a_resume_of_a_whole_record_runs_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            args = ["--bin", logged_build(d), "--sizes", "10", "--repeat", "2", "--json", f"{d}/r.json"]
            self.assertEqual(sweep(*args).returncode, 0)
            record = Path(f"{d}/r.json").read_bytes()
            Path(f"{d}/log").unlink()
            for again in (args, ["--json", f"{d}/r.json"]):
                r = sweep(*again, "--resume")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("lacks nothing that it was asked for; nothing to run", r.stderr)
                self.assertFalse(Path(f"{d}/log").exists(), "a run made again")
                self.assertEqual(Path(f"{d}/r.json").read_bytes(), record)


if __name__ == "__main__":
    unittest.main()
