"""The verdicts on the command line, against fake builds: a sweep under
--until-decided and its record, compare on such a record, and compare's
gates.

    sweep_verdict_cli_test.py
"""

import json
import tempfile
import unittest
from pathlib import Path

from sweep_support import drawn, in_process, precise_build, read_json, write_record

# Event times, cycled run after run: the base, one 20% slower, one alike
# within 1%, one 3% slower and noisy (neither shown slower beyond the 5%
# margin, nor shown within it, in 10 runs).
BASE = "10.0,10.3,9.8,10.1,9.9,10.2,10.05,9.95,10.15,9.85"
SLOWER = "12.0,12.3,11.8,12.1,11.9,12.2,12.05,11.95,12.15,11.85"
ALIKE = "10.05,10.0,9.95,10.1,9.9,10.02,10.08,9.92,10.0,10.03"
CLOSE = "10.4,10.1,10.3,10.0,10.9,10.5,10.2,10.6,9.9,10.8"
CLOSE_SLOWER = ",".join(f"{float(t) * 1.2:.2f}" for t in CLOSE.split(","))  # 24% slower than the base, 3% than SLOWER


def until_decided(d, *builds, extra=()):
    """A sweep of (label, times) at N = 10 under --until-decided, at most 10
    repetitions (looks at 5 and 10): its outcome and its record."""
    args = [a for label, times in builds for a in ("--bin", f"{label}={precise_build(d, label, times)}")]
    r = in_process(*args, "--sizes", "10", "--until-decided", "--max-repeat", "10", "--json", f"{d}/r.json", *extra)
    return r, (read_json(f"{d}/r.json") if Path(f"{d}/r.json").exists() else None)


def compared(d, name):
    """compare's rows of a record in d, per comparison: {N: (ratio, low,
    high, decided)}."""
    r = in_process("compare", f"{d}/{name}", "--json", f"{d}/c.json")
    assert r.returncode == 0, r.stderr
    return [{row["n"]: (round(row["ratio"], 9), round(row["ratio_low"], 9), round(row["ratio_high"], 9),
                        row["verdict"] in ("faster", "slower")) for row in c["rows"]}
            for c in read_json(f"{d}/c.json")["comparisons"]]


def ratio_panel(figure):
    """The ratio panel as drawn, in compared()'s form: each series' marks
    (filled where decided) and the ends of their bars."""
    panel = figure.axes[2]
    bars = {(line.get_xdata()[0], line.get_color()): tuple(line.get_ydata())
            for line in panel.lines if line.get_gid() == "interval"}
    marks = [(line.get_xdata()[0], line.get_ydata()[0], line.get_markerfacecolor() != "white", line.get_color())
             for line in panel.lines if line.get_marker() == "o"]
    return [{n: (round(ratio, 9), *(round(end, 9) for end in bars[(n, c)]), filled)
             for n, ratio, filled, c in marks if c == color} for color in sorted({m[3] for m in marks})]


class UntilDecided(unittest.TestCase):
    def test_each_size_stops_where_it_is_decided(self):
        cases = [
            # (what, builds, repetitions made, stopped at, why, verdicts)
            ("plainly slower", [("base", BASE), ("slow", SLOWER)], 5, 5, "decided", ["slower"]),
            ("alike", [("base", BASE), ("alike", ALIKE)], 5, 5, "decided", ["same"]),
            ("close and noisy", [("base", BASE), ("close", CLOSE)], 10, 10, "last look", ["undecided"]),
            ("one decided, one not: until both are", [("base", BASE), ("slow", SLOWER), ("close", CLOSE)], 10, 10,
             "last look", ["slower", "undecided"]),
            # Both slower than the base, though not told apart from each other: judged against the first alone.
            ("each against the first", [("base", BASE), ("slow", SLOWER), ("slower", CLOSE_SLOWER)], 5, 5, "decided",
             ["slower", "slower"]),
            ("one quiet build: its median's interval", [("alike", ALIKE)], 7, 7, "decided", ["decided"]),
            ("one noisy build", [("close", CLOSE)], 10, 10, "last look", ["undecided"]),
        ]
        for i, (what, builds, made, stopped, why, verdicts) in enumerate(cases):
            with tempfile.TemporaryDirectory() as d:
                r, doc = until_decided(d, *builds)
                self.assertEqual(r.returncode, 0, f"{what}: {r.stderr}")
                until = doc["until_decided"]
                self.assertEqual({k: until[k] for k in ("alpha", "threshold", "looks", "meter")},
                                 {"alpha": 0.05, "threshold": 5.0, "meter": "events",
                                  "looks": [5, 10] if len(builds) > 1 else [7, 10]}, what)
                self.assertAlmostEqual(until["level"], 0.05 / len(until["looks"]), msg=what)
                self.assertEqual(until["sizes"], [{"n": 10, "made": made, "stopped_at": stopped, "reason": why,
                                                   "verdicts": verdicts}], what)
                # Every run is kept, and no more were made than the rule needed.
                for s in doc["series"]:
                    self.assertEqual([run["repetition"] for run in s["runs"]], list(range(1, made + 1)), what)
                side = " a side" if len(builds) > 1 else ""
                self.assertIn(f"{'after' if why == 'decided' else 'at the last look,'} {stopped} runs{side}\n",
                              r.stdout, what)

    def test_compare_judges_as_the_sweep_stopped_unless_told_otherwise(self):
        with tempfile.TemporaryDirectory() as d:
            _, doc = until_decided(d, ("base", BASE), ("slow", SLOWER), ("alike", ALIKE))
            self.assertEqual(doc["until_decided"]["sizes"][0]["verdicts"], ["slower", "same"])
            cases = [
                # (options, judged, level, in the output)
                ((), "at the stopping looks", 0.025, "each size at the look where the sweep stopped it"),
                (("--alpha", "0.05"), "at the stopping looks", 0.025, "each size at the look"),
                (("--alpha", "0.1"), "fixed sample", 0.1, "every run as a fixed sample, at alpha 0.1"),
                (("--threshold", "2"), "fixed sample", 0.05, "not as the sweep stopped it"),
                (("--meter", "window"), "fixed sample", 0.05, "not as the sweep stopped it"),
            ]
            for options, judged, level, said in cases:
                r = in_process("compare", f"{d}/r.json", "--json", f"{d}/c.json", *options)
                self.assertEqual(r.returncode, 0, f"{options}: {r.stderr}")
                self.assertIn(said, r.stdout, options)
                out = read_json(f"{d}/c.json")
                self.assertEqual([(c["judged"], c["alpha"]) for c in out["comparisons"]], [(judged, level)] * 2,
                                 options)
                if not options:
                    self.assertEqual([c["rows"][0]["verdict"] for c in out["comparisons"]], ["slower", "same"])
                    self.assertIn("95% interval", r.stdout)  # 1 - 2 x 0.025
                    for c in out["comparisons"]:
                        row = c["rows"][0]
                        self.assertIn(f"{row['ratio']:.3f}    {row['ratio_low']:.3f}-{row['ratio_high']:.3f}",
                                      r.stdout)

    def test_the_plot_marks_what_compare_says(self):
        # Two sizes: 10 runs to its last look, and 20 is then cut to 7 runs,
        # which compare judges at its last look, 5 runs; judged as a fixed
        # sample, the ratios and intervals would come out otherwise.
        with tempfile.TemporaryDirectory() as d:
            args = [a for label, times in (("base", BASE), ("slow", SLOWER), ("close", CLOSE))
                    for a in ("--bin", f"{label}={precise_build(d, label, times)}")]
            r, run_figure = drawn(*args, "--sizes", "10 20", "--until-decided", "--max-repeat", "10", "--json",
                                  f"{d}/r.json", "--plot", f"{d}/run.png")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(ratio_panel(run_figure), compared(d, "r.json"), "the sweep's own plot")
            doc = read_json(f"{d}/r.json")
            for s in doc["series"]:
                s["runs"] = [run for run in s["runs"] if run["n"] == 10 or run["repetition"] <= 7]
            doc["until_decided"]["sizes"][1].update(made=7, stopped_at=None, reason=None, verdicts=[])
            Path(f"{d}/cut.json").write_text(json.dumps(doc))
            expected = compared(d, "cut.json")
            self.assertEqual([(row["n"], row["base_runs"], row["confidence"])
                              for row in read_json(f"{d}/c.json")["comparisons"][0]["rows"]],
                             [(10, 10, 0.95), (20, 5, 0.95)], "the premise: judged at the looks, at 0.025 each")
            r, figure = drawn("plot", f"{d}/cut.json", "--output", f"{d}/p.png")
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(ratio_panel(figure), expected, "sweep plot")

    def test_an_unfinished_size_is_judged_at_the_last_look_it_reached(self):
        # As a sweep stopped after 7 of its repetitions leaves it: looks at 5 and 10.
        with tempfile.TemporaryDirectory() as d:
            _, doc = until_decided(d, ("base", BASE), ("close", CLOSE))
            for s in doc["series"]:
                s["runs"] = s["runs"][:7]
            doc["until_decided"]["sizes"] = [{"n": 10, "made": 7, "stopped_at": None, "reason": None, "verdicts": []}]
            Path(f"{d}/r.json").write_text(json.dumps(doc))
            r = in_process("compare", f"{d}/r.json", "--json", f"{d}/c.json")
            self.assertEqual(r.returncode, 0, r.stderr)
            row = read_json(f"{d}/c.json")["rows"][0]
            self.assertEqual((row["base_runs"], row["new_runs"]), (5, 5))

    def test_usage_errors(self):
        cases = [
            # (options, in the message)
            (("--until-decided", "--repeat", "5"), "--repeat: not with --until-decided"),
            (("--max-repeat", "8"), "--max-repeat: only with --until-decided"),
            (("--alpha", "0.1"), "--alpha: only with --until-decided"),
            (("--until-decided", "--max-repeat", "3"), "--max-repeat 3: too few"),
            (("--until-decided", "--alpha", "1.5"), "--alpha 1.5: must lie between 0 and 0.5"),
            (("--until-decided", "--alpha", "0.5"), "--alpha 0.5: must lie between 0 and 0.5"),
            (("--until-decided", "--threshold", "-1"), "--threshold -1: must be a percentage, not negative"),
            (("--until-decided", "--threshold", "inf"), "--threshold inf: must be finite"),
        ]
        with tempfile.TemporaryDirectory() as d:
            bins = ["--bin", f"a={precise_build(d, 'a', BASE)}", "--bin", f"b={precise_build(d, 'b', BASE)}"]
            for options, said in cases:
                r = in_process(*bins, "--sizes", "10", *options)
                self.assertEqual(r.returncode, 2, options)
                self.assertIn(said, r.stderr, options)
                self.assertFalse(list(Path(d).glob("*.count")), f"{options}: a run was made")

    def test_a_record_whose_stopping_rule_is_not_the_sweeps_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            _, doc = until_decided(d, ("base", BASE), ("slow", SLOWER))
            for field, value in (("looks", []), ("level", 2.0), ("alpha", 0.6), ("meter", "clock"),
                                 ("sizes", [{"n": 10}]), ("rule", None)):
                bad = dict(doc, until_decided=dict(doc["until_decided"], **{field: value}))
                Path(f"{d}/bad.json").write_text(json.dumps(bad))
                r = in_process("compare", f"{d}/bad.json")
                self.assertEqual(r.returncode, 2, field)
                self.assertIn(f"until_decided.{field}", r.stderr, field)


class Gates(unittest.TestCase):
    def test_slower_fails_one_gate_undecided_the_other(self):
        runs = lambda times: [(10, t) for t in times]
        base = [100, 103, 98, 101, 99, 102, 100, 101]
        cases = [
            # (what, new times, --fail-on-slower 5: status, --fail-on-undecided: status)
            ("slower", [120, 118, 121, 119, 122, 120, 121, 119], 1, 0),
            ("the same", [101, 99, 100, 98, 102, 100, 101, 100], 0, 0),
            ("undecided", [104, 110, 98, 112, 100, 107, 96, 109], 0, 1),
        ]
        with tempfile.TemporaryDirectory() as d:
            for what, new, slower_gate, undecided_gate in cases:
                f = write_record(f"{d}/r.json", {"base": (runs(base), []), "new": (runs(new), [])})
                r = in_process("compare", f, "--fail-on-slower", "5")
                self.assertEqual(r.returncode, slower_gate, f"{what}: {r.stdout}{r.stderr}")
                r = in_process("compare", f, "--fail-on-undecided")
                self.assertEqual(r.returncode, undecided_gate, f"{what}: {r.stdout}{r.stderr}")
                if undecided_gate:
                    self.assertIn("new is undecided at N=10", r.stderr, what)


if __name__ == "__main__":
    unittest.main()
