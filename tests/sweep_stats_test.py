"""The sweep's statistics (tools/sweeplib/stats.py) on their own: the
verdict's rules, which are simpler to pin with samples than through whole
sweeps.

    sweep_stats_test.py
"""

import math
import sys
import unittest
from pathlib import Path

from python_modules import require  # noqa: E402

require("scipy")
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
from sweeplib import stats  # noqa: E402


class ExactTestLimits(unittest.TestCase):
    def test_fewest_repetitions_that_can_reach_alpha(self):
        self.assertAlmostEqual(stats.smallest_p(3, 3), 0.1)
        self.assertAlmostEqual(stats.smallest_p(4, 4), 2 / 70)
        self.assertEqual(stats.repetitions_needed(0.05), 4)
        self.assertEqual(stats.repetitions_needed(0.01), 5)
        self.assertEqual(stats.repetitions_needed(0.2), 3)


class Ties(unittest.TestCase):
    """Readings in whole milliseconds are full of ties. The p-value and the
    rule that says the runs cannot reach alpha must come from one
    distribution."""

    TIED = [
        # (what, base, new)
        ("3 against 3", [5, 5, 6], [6, 7, 7]),
        ("4 against 4, split by ties", [1, 1, 2, 2], [2, 2, 3, 3]),
        ("4 against 4, apart", [1, 1, 1, 1], [2, 2, 2, 2]),
        ("6 against 6", [10, 10, 11, 11, 12, 12], [11, 12, 12, 13, 13, 13]),
        ("8 against 8", [3, 3, 3, 4, 4, 4, 5, 5], [4, 5, 5, 5, 6, 6, 6, 6]),
    ]

    def test_no_p_below_what_the_runs_can_reach(self):
        for what, base, new in self.TIED:
            p, floor = stats.p_value(base, new), stats.smallest_reachable_p(base, new)
            self.assertGreaterEqual(p, floor * (1 - 1e-9), f"{what}: p = {p}, below the smallest reachable {floor}")
            row = stats.verdict(base, new)
            cannot = "with their ties cannot reach it"
            if floor >= stats.DEFAULT_ALPHA:
                self.assertEqual(row["verdict"], "undecided", f"{what}: {row}")
                self.assertIn(cannot, row["note"], what)
            else:
                self.assertNotIn(cannot, row["note"] or "", what)

    def test_the_distribution_of_the_data(self):
        # Every split of the pooled runs: 2 of the 70 splits of [1]*4 + [2]*4
        # are as far apart as these; ties keep 4 against 4 from 0.05.
        self.assertAlmostEqual(stats.p_value([1, 1, 1, 1], [2, 2, 2, 2]), 2 / 70)
        self.assertEqual(stats.verdict([1, 1, 1, 1], [2, 2, 2, 2])["verdict"], "slower")
        self.assertGreaterEqual(stats.smallest_reachable_p([1, 1, 2, 2], [2, 2, 3, 3]), 0.05)
        self.assertEqual(stats.verdict([1, 1, 2, 2], [2, 2, 3, 3])["verdict"], "undecided")
        self.assertGreaterEqual(stats.p_value([5, 5, 6], [6, 7, 7]), 0.1, "3 against 3 cannot go below 0.1")
        # Without ties, the exact distribution.
        self.assertAlmostEqual(stats.smallest_reachable_p([1, 2, 3, 4], [5, 6, 7, 8]), stats.smallest_p(4, 4))


class Verdicts(unittest.TestCase):
    """The rules at a margin of 1%; sweep_verdict_test.py has them at the
    default margin, with the interval and the notes."""
    BASE = [100, 103, 98, 101, 99, 102]

    def test_rules(self):
        tight = [100.0, 100.1, 100.2, 100.1, 100.0, 100.2]
        cases = [
            # (what, new, alpha, threshold percent, verdict)
            ("well apart, faster", [80, 82, 79, 81, 83, 80], 0.05, 1, "faster"),
            ("well apart, slower", [120, 118, 121, 119, 122, 120], 0.05, 1, "slower"),
            ("apart but within the threshold", [100.5, 100.6, 100.5, 100.6, 100.7, 100.5], 0.05, 1, "same", tight),
            ("the same shift with no threshold", [t + 10 for t in self.BASE], 0.05, 0, "slower"),
            ("overlapping, the noise wider than the margin", [101, 99, 100, 98, 102, 100], 0.05, 1, "undecided"),
            ("apart but alpha too strict for 6 against 6", [80, 82, 79, 81, 83, 80], 0.001, 1, "undecided"),
            ("three against six", [80, 82, 79], 0.05, 1, "faster"),
            ("two against six", [80, 82], 0.05, 1, "undecided"),
            ("all alike, the noise wider than the margin", list(self.BASE), 0.05, 1, "undecided"),
            ("all alike and quiet", list(tight), 0.05, 1, "same", tight),
        ]
        for what, new, alpha, threshold, verdict, *base in cases:
            row = stats.verdict(base[0] if base else self.BASE, new, alpha, threshold, "events")
            self.assertEqual(row["verdict"], verdict, f"{what}: p = {row['p_value']}")

    def test_alpha_decides_on_the_same_runs(self):
        # Without ties and at most 8 a side, so that the exact distribution
        # gives the p-value however ties are handled.
        cases = [
            # (what, base, new, {alpha: verdict}); p = 0.0207 for 8 against 8, 0.151 for 5 against 5
            ("8 against 8", [100, 101, 102, 103, 104, 105, 106, 107],
             [103.5, 104.5, 105.5, 106.5, 107.5, 108, 109, 110], {0.05: "slower", 0.001: "undecided"}),
            ("5 against 5", [100, 102, 104, 106, 108], [101.5, 107, 109, 110, 111], {0.05: "undecided", 0.2: "slower"}),
        ]
        for what, base, new, verdicts in cases:
            for alpha, verdict in verdicts.items():
                row = stats.verdict(base, new, alpha, 1, "events")
                self.assertEqual(row["verdict"], verdict, f"{what} at alpha {alpha}: p = {row['p_value']}")

    def test_row_holds_medians_ratio_and_spread(self):
        row = stats.verdict([10, 20, 30], [40, 50, 70, 60])
        self.assertEqual((row["base_median_ms"], row["new_median_ms"]), (20, 55))
        # The median of the 12 ratios of a new run to a base run, between
        # the 6th and the 7th, 50/20 and 60/20.
        self.assertAlmostEqual(row["ratio"], math.sqrt(2.5 * 3))
        self.assertAlmostEqual(row["base_spread_pct"], 100.0)
        self.assertAlmostEqual(row["new_spread_pct"], 100 * 30 / 55)

    def test_below_resolution_is_undecided(self):
        row = stats.verdict([0, 0, 0, 0], [1, 1, 1, 1])
        self.assertEqual(row["verdict"], "undecided")
        self.assertIsNone(row["ratio"])
        self.assertIn("resolution", row["note"])


if __name__ == "__main__":
    unittest.main()
