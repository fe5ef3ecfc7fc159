"""What the sweep's verbs say beside their figures, and the words of their
refusals: the meter compare and plot use and why, two records of one
binary, limits that are not finite, a misspelt verb, open intervals, and a
record that a full disk kept from its last write.

    sweep_notes_test.py
"""

import errno
import json
import math
import os
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from sweep_support import FAKE, SWEEP, figure_medians, in_process, plotted, precise_build, read_json, shell_program
from sweeplib import checkpoint, record, report

EVENTS_A, EVENTS_B = "2.4,2.6,2.2", "3.6,3.4,3.8"  # medians: events 2.4 and 3.6, the line 2 and 4
ONE, OTHER = "sha256:" + "1" * 64, "sha256:" + "2" * 64


def a_record(path, *builds, runs=3, sizes=None):
    """A record of the sweep's schema, a series of runs at N = 10 (or at
    sizes, a set per build) for each (label, digest of its binary) of builds."""
    sizes = sizes or [{10}] * len(builds)
    series = [{"label": label, "runs": [{"n": n, "repetition": i, "ms": 5 + i} for n in at for i in range(1, runs + 1)]}
              for (label, _), at in zip(builds, sizes)]
    asked = {"builds": [{"label": label, "binary": "/b", "digest": digest} for label, digest in builds]}
    Path(path).write_text(json.dumps({"schema": 3, "state": "ended", "complete": True, "meter": "line",
                                      "asked": asked, "series": series}))
    return path


class Meter(unittest.TestCase):
    def test_compare_and_plot_follow_the_records_own_meter_and_say_which(self):
        with tempfile.TemporaryDirectory() as d:
            r = in_process("--bin", f"A={precise_build(d, 'a', EVENTS_A)}", "--bin",
                           f"B={precise_build(d, 'b', EVENTS_B)}", "--sizes", "100", "--repeat", "3",
                           "--meter", "line", "--json", f"{d}/r.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            cases = [
                # (--meter, the meter shown, why, the medians)
                (None, "line", "the record's own", [2, 4]),
                ("events", "events", "as asked", [2.4, 3.6]),
            ]
            for asked, meter, said, medians in cases:
                option = ["--meter", asked] if asked else []
                c = in_process("compare", f"{d}/r.json", "--json", f"{d}/c.json", "--markdown", f"{d}/c.md", *option)
                self.assertEqual(c.returncode, 0, c.stderr)
                self.assertIn(f"(--meter {meter}, {said})", c.stdout, asked)
                self.assertIn(f"(--meter {meter}, {said})", open(f"{d}/c.md").read(), asked)
                row = read_json(f"{d}/c.json")["rows"][0]
                self.assertEqual([row["base_median_ms"], row["new_median_ms"]], medians, asked)
                p, fig = plotted(f"{d}/r.json", *option)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertIn(f"(--meter {meter}, {said})", p.stdout, asked)
                self.assertEqual(figure_medians(fig)[0], [[medians[0]], [medians[1]]], asked)



class OneBinary(unittest.TestCase):
    def test_two_records_of_one_binary_say_so(self):
        said = "a and b are one binary (sha256:111111111111...): their difference is the machine's, not the build's"
        with tempfile.TemporaryDirectory() as d:
            cases = [
                # (what, the files, the line)
                ("two records of one binary", [a_record(f"{d}/a.json", ("a", ONE)), a_record(f"{d}/b.json", ("b", ONE))],
                 said),
                ("one record, two labels of one binary", [a_record(f"{d}/ab.json", ("a", ONE), ("b", ONE))], said),
                ("two binaries", [a_record(f"{d}/a2.json", ("a", ONE)), a_record(f"{d}/b2.json", ("b", OTHER))], None),
            ]
            for what, files, line in cases:
                r = in_process("compare", *files)
                self.assertEqual(r.returncode, 0, f"{what}: {r.stderr}")
                lines = [x for x in r.stdout.splitlines() if "one binary" in x]
                self.assertEqual(lines, [line] if line else [], what)



class Refused(unittest.TestCase):
    def test_limits_that_are_not_finite(self):
        cases = [
            # (the arguments, the option refused)
            (["--bin", str(FAKE), "--sizes", "10", "--until-decided", "--threshold", "nan"], "--threshold nan"),
            (["--bin", str(FAKE), "--sizes", "10", "--until-decided", "--alpha", "nan"], "--alpha nan"),
            (["compare", "a.json", "b.json", "--threshold", "inf"], "--threshold inf"),
            (["compare", "a.json", "b.json", "--fail-on-slower", "inf"], "--fail-on-slower inf"),
            (["compare", "a.json", "b.json", "--fail-on-slower", "NaN"], "--fail-on-slower nan"),
        ]
        for args, option in cases:
            r = in_process(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn(f": {option}: must be finite (see ", r.stderr, args)

    def test_a_checker_is_sought_in_a_build_folder(self):
        with tempfile.TemporaryDirectory() as d:
            Path(f"{d}/CMakeCache.txt").write_text("")
            built = shell_program(f"{d}/matrix_benchmark", "echo 'czas : 1 ms'")
            cases = [
                # (--bin, what the hint says)
                (built, f"cmake --build {d} --target matrix_check makes it)"),
                # The source folder's tools, the sweep itself: not a build folder.
                (str(SWEEP), f"{SWEEP.parent} is not a build folder: --bin "),
            ]
            for binary, said in cases:
                r = in_process("--check", "--bin", binary, "--sizes", "10")
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(f"--check: there is no matrix_check beside {binary} (", r.stderr)
                self.assertIn(said, r.stderr, binary)
                self.assertNotIn(f"cmake --build {SWEEP.parent} ", r.stderr, binary)



class Words(unittest.TestCase):
    def test_a_misspelt_verb_is_named(self):
        cases = [
            # (the arguments, what follows the word)
            (["comapre", "a.json"], "did you mean compare?"),
            (["plto", "a.json", "--output", "p.png"], "did you mean plot?"),
            (["sizes", "10"], "the verbs are run, compare and plot"),
        ]
        for args, said in cases:
            r = in_process(*args)
            self.assertEqual((r.returncode, r.stderr), (2, f"sweep: {args[0]!r} is not a verb: {said} (see sweep --help)\n"))

    def test_compare_and_plot_stopped_by_a_signal_say_their_own_name(self):
        # As tools/sweep starts, its first handler set; the signal comes as the verb works.
        with tempfile.TemporaryDirectory() as d:
            record = a_record(f"{d}/r.json", ("a", ONE), ("b", OTHER))
            cases = [
                # (the verb's arguments, the module and function it is in when the signal comes, the signal)
                (["plot", record, "--output", f"{d}/p.png"], "plotting", "draw", signal.SIGINT),
                (["plot", record, "--output", f"{d}/p.png"], "plotting", "draw", signal.SIGTERM),
                (["compare", record], "stats", "compare", signal.SIGINT),
            ]
            for args, module, function, sig in cases:
                script = (f"import os, sys; sys.path.insert(0, {str(SWEEP.parent)!r})\n"
                          "from sweeplib import environment\n"
                          "environment.start('sweep')\n"
                          f"from sweeplib import cli, {module}\n"
                          f"{module}.{function} = lambda *a, **k: os.kill(os.getpid(), {int(sig)}) or time.sleep(30)\n"
                          "import time\n"
                          f"sys.exit(cli.main({args!r}))\n")
                # As from an interactive shell: the signal's own disposition, whatever this test inherited.
                r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                                   preexec_fn=lambda: [signal.signal(s, signal.SIG_DFL) for s in (sig,)])
                by = "" if sig == signal.SIGINT else f" by {sig.name}"
                self.assertEqual((r.returncode, r.stderr), (128 + sig, f"sweep {args[0]}: interrupted{by}\n"), args)



class OpenIntervals(unittest.TestCase):
    def test_an_end_that_bounds_nothing_is_none(self):
        cases = [
            # ((low, high), as the tables print it)
            ((0.95, 1.05), "0.950-1.050"),
            ((0.0, math.inf), "none"),
            ((0.0, 1.2), "none-1.200"),
            ((0.8, math.inf), "0.800-none"),
        ]
        for (low, high), said in cases:
            self.assertEqual(report.fmt_interval({"ratio": 1.0, "ratio_low": low, "ratio_high": high}), said)
        # 2 against 2 runs: no interval at 90%, in the table, the Markdown and the plot alike.
        with tempfile.TemporaryDirectory() as d:
            record = a_record(f"{d}/r.json", ("a", ONE), ("b", OTHER), runs=2)
            r = in_process("compare", record, "--markdown", f"{d}/c.md")
            self.assertEqual(r.returncode, 0, r.stderr)
            row = next(line for line in r.stdout.splitlines() if line.startswith("     10 "))
            self.assertEqual(row.split()[4], "none", row)
            self.assertIn("| 1.000 | none |", Path(f"{d}/c.md").read_text())
            p, fig = plotted(record)
            self.assertEqual(p.returncode, 0, p.stderr)
            ratio_panel = fig.axes[2]
            drawn = [y for line in ratio_panel.lines for y in line.get_ydata()]
            self.assertTrue(drawn and all(0 < y < math.inf for y in drawn), f"a bar to 0 or infinity: {drawn}")

    def test_a_sweep_of_a_few_sizes_beside_one_of_many_has_its_own_labelled(self):
        # The default range's sizes and two more, 2000 by 1700 and 2800 by 2600.
        with tempfile.TemporaryDirectory() as d:
            many = a_record(f"{d}/many.json", ("many", ONE), sizes=[{100, 150, 220, 340, 510, 760, 1100, 1700, 2600,
                                                                       3800}])
            few = a_record(f"{d}/few.json", ("few", OTHER), sizes=[{2000, 2800}])
            p, fig = plotted(many, few)
            self.assertEqual(p.returncode, 0, p.stderr)
        fig.canvas.draw()
        for panel in fig.axes[:2]:
            shown = [label for label in panel.get_xticklabels() if label.get_text()]
            self.assertLessEqual({"2000", "2800", "100", "3800"}, {label.get_text() for label in shown})
            boxes = sorted((label.get_window_extent() for label in shown), key=lambda box: box.x0)
            for left, right in zip(boxes, boxes[1:]):
                self.assertLess(left.x1, right.x0, "tick labels print over each other")
            self.assertLessEqual(max(box.y1 for box in boxes), panel.get_window_extent().y0, "labels in the panel")
            self.assertLessEqual(panel.xaxis.label.get_window_extent().y1, min(box.y0 for box in boxes) + 1,
                                 "labels over the axis' name")
            self.assertGreaterEqual(panel.xaxis.label.get_window_extent().y0, fig.legends[0].get_window_extent().y1,
                                    "the axis' name over the legend")

    def test_no_size_in_common_is_said_within_the_panel(self):
        long = "/home/someone/src/matrix_benchmark/build-asan/with/a/folder/deeper/down/matrix_benchmark"
        with tempfile.TemporaryDirectory() as d:
            record = a_record(f"{d}/r.json", (long, ONE), ("b", OTHER), sizes=({10}, {20}))
            p, fig = plotted(record)
            self.assertEqual(p.returncode, 0, p.stderr)
        fig.canvas.draw()
        panel = fig.axes[2]
        box = panel.get_window_extent()
        said = [t for t in panel.texts if "no size in common" in t.get_text().replace("\n", " ")]
        self.assertEqual(len(said), 1)
        text = said[0].get_window_extent()
        self.assertTrue(box.x0 <= text.x0 and text.x1 <= box.x1, f"{text} spills past {box}")



class FullDisk(unittest.TestCase):
    def test_a_sweep_whose_record_no_longer_fits_says_so_and_so_does_its_record(self):
        full = OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        real = record.write
        calls = []

        def fills(path, doc):  # the first whole write fits, none after it: the journal's lines still do
            calls.append(path)
            if len(calls) > 1:
                raise full
            real(path, doc)

        with tempfile.TemporaryDirectory() as d:
            path = f"{d}/r.json"
            with mock.patch.object(record, "write", fills), mock.patch.object(checkpoint, "INTERVAL_S", 0), \
                    mock.patch.object(checkpoint, "SHARE", math.inf):
                r = in_process("--bin", str(FAKE), "--sizes", "10 20", "--repeat", "1", "--json", path)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn(f"sweep: cannot write --json {path}: No space left on device ({len(calls) - 1} of its "
                          f"writes failed, the last one too); its journal {path}.journal holds the rest", r.stderr)
            entries = [json.loads(line) for line in Path(f"{path}.journal").read_text().splitlines()[1:]]
            self.assertEqual(list(entries[-1]), ["seq", "ended"], "the journal's last line")
            said = "but its last write of the record failed (No space left on device); its journal holds what"
            c = in_process("compare", path, path)
            self.assertIn(said, c.stdout.splitlines()[0])
            self.assertNotIn("killed?", c.stdout)
            again = in_process("--resume", "--json", path)
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertIn(said, again.stderr)
            self.assertIn(f"{len(entries) - 1} of its journal's entries (runs, checks, loads) taken in", again.stderr)
            self.assertTrue(read_json(path)["complete"], "the resumed record")


    def test_a_resume_with_no_record_yet_begins_one(self):
        # As a batch job's first start does.
        with tempfile.TemporaryDirectory() as d:
            r = in_process("--bin", str(FAKE), "--sizes", "10", "--repeat", "1", "--json", f"{d}/r.json", "--resume")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(f"sweep: there is no {d}/r.json yet; it begins\n", r.stderr)
            self.assertTrue(read_json(f"{d}/r.json")["complete"])


if __name__ == "__main__":
    unittest.main()
