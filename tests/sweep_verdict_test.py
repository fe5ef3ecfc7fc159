"""The verdict's statistics on samples: the exact distribution of U, the
shift of the log-times and its interval, the rules for faster, slower, same
and undecided with their notes, and the planned looks of --until-decided.

    sweep_verdict_test.py
"""

import itertools
import math
from fractions import Fraction
import sys
import unittest
from pathlib import Path

from python_modules import require  # noqa: E402

require("numpy", "scipy")
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
from sweeplib import stats, stopping  # noqa: E402


def runs_of(*series, meter="events"):
    """Each series of readings as the record's runs, repetitions from 1;
    None stands for a failed run."""
    key = {"events": "event_ms", "line": "ms"}[meter]
    return [[{"repetition": i + 1, "ms": None if t is None else 1, key: t} for i, t in enumerate(s)] for s in series]


class ExactDistribution(unittest.TestCase):
    def test_counts_of_u_against_every_order(self):
        for m, n in [(1, 1), (1, 4), (2, 3), (3, 3), (4, 2), (5, 4)]:
            counts = [0] * (m * n + 1)
            for places in itertools.combinations(range(m + n), m):
                # U: pairs in which the other side's value comes before this side's
                counts[sum(p - i for i, p in enumerate(places))] += 1
            self.assertEqual(list(stats.u_counts(m, n)), counts, f"{m} against {n}")

    def test_critical_values_of_the_published_tables(self):
        # Mann-Whitney's tables: U <= the value rejects at that level.
        two_sided_05 = {5: 2, 6: 5, 7: 8, 8: 13, 10: 23}
        one_sided_05 = {5: 4, 6: 7, 7: 11, 8: 15, 10: 27}
        for k, u in two_sided_05.items():
            self.assertEqual(stats.critical_count(k, k, 0.025), u + 1, f"{k} against {k}, two-sided 0.05")
        for k, u in one_sided_05.items():
            self.assertEqual(stats.critical_count(k, k, 0.05), u + 1, f"{k} against {k}, one-sided 0.05")
        # At the edge: 1/20 = 0.05 exactly is within 0.05, and 3 against 3
        # has nothing within 0.025.
        self.assertEqual(stats.critical_count(3, 3, 0.05), 1)
        self.assertEqual(stats.critical_count(3, 3, 0.025), 0)


class Interval(unittest.TestCase):
    # log-times 0..4 against 0.5..4.5: the 25 differences are j - i + 0.5,
    # each with multiplicity 5 - |j - i|; their median is 0.5, and at 90% the
    # order statistics 5 and 21 (U <= 4 is the one-sided 0.05 critical value)
    # are -1.5 and 2.5.
    BASE = [math.exp(x) for x in range(5)]
    NEW = [math.exp(x + 0.5) for x in range(5)]

    def test_hodges_lehmann_and_moses_by_hand(self):
        self.assertAlmostEqual(math.log(stats.shift(self.BASE, self.NEW)), 0.5)
        lo, hi = stats.shift_interval(self.BASE, self.NEW, 0.90)
        self.assertAlmostEqual(math.log(lo), -1.5)
        self.assertAlmostEqual(math.log(hi), 2.5)

    def test_intervals_whose_tail_is_exactly_the_level(self):
        # Where (1 - confidence)/2 times C(m+n, m) is a whole number, the
        # critical count meets the tail exactly; in floating point the tail
        # comes out a little below it (0.04999... for 90%), and the bound must
        # hold all the same. k here comes from exact fractions over every order.
        base = [1.0, 1.3, 1.9, 2.2, 2.6, 3.1]
        new = [1.1, 1.7, 2.5, 2.9, 3.3, 3.8]
        for m, n, confidence in [(3, 3, "0.9"), (3, 3, "0.8"), (2, 3, "0.8"), (4, 4, "0.8"), (3, 4, "0.6"), (3, 5, "0.75")]:
            tail = (1 - Fraction(confidence)) / 2
            counts = [0] * (m * n + 1)
            for places in itertools.combinations(range(m + n), m):
                counts[sum(p - i for i, p in enumerate(places))] += 1
            total = math.comb(m + n, m)
            below = list(itertools.accumulate(counts))
            self.assertIn(tail * total, below, f"{m} against {n}: not a case at the edge")
            k = sum(1 for c in below if Fraction(c, total) <= tail)
            b, y = base[:m], new[:n]
            diffs = sorted(math.log(t) - math.log(s) for t in y for s in b)
            lo, hi = stats.shift_interval(b, y, float(confidence))
            self.assertAlmostEqual(lo, math.exp(diffs[k - 1]), msg=f"{m} against {n} at {confidence}")
            self.assertAlmostEqual(hi, math.exp(diffs[m * n - k]), msg=f"{m} against {n} at {confidence}")
        # 3 against 3 at 90%: the smallest and the largest ratio of a pair.
        lo, hi = stats.shift_interval([1, 2, 4], [3, 5, 6], 0.90)
        self.assertAlmostEqual(lo, 3 / 4)
        self.assertAlmostEqual(hi, 6 / 1)

    def test_too_few_runs_have_no_interval(self):
        self.assertEqual(stats.shift_interval([1, 2], [3, 4], 0.90), (0.0, math.inf))
        self.assertEqual(stats.median_interval([1, 2, 3, 4], 0.95), (0.0, math.inf))

    def test_the_meters_resolution_widens_the_bounds(self):
        # Every reading 3 ms on the line: the times lie anywhere in [2.5, 3.5).
        lo, hi = stats.shift_interval([3] * 8, [3] * 8, 0.90, "line")
        self.assertAlmostEqual(lo, 2.5 / 3.5)
        self.assertAlmostEqual(hi, 3.5 / 2.5)
        lo, hi = stats.median_interval([3] * 8, 0.95, "line")
        self.assertEqual((lo, hi), (2.5, 3.5))

    def test_median_interval_by_hand(self):
        times = [10, 11, 12, 13, 14, 15, 16, 17, 18, 19]
        cases = [
            # (runs, confidence, order statistics j and n+1-j), for B binomial(n, 1/2)
            (10, 0.95, (2, 9)),  # P(B <= 1) = 11/1024 <= 0.025 < P(B <= 2) = 56/1024
            (8, 0.95, (1, 8)),   # P(B <= 0) = 1/256 <= 0.025 < P(B <= 1) = 9/256
            (8, 0.90, (2, 7)),   # 9/256 <= 0.05
        ]
        for n, confidence, (j, k) in cases:
            self.assertEqual(stats.median_interval(times[:n], confidence), (times[j - 1], times[k - 1]),
                             f"{n} runs at {confidence}")
        self.assertEqual(stats.median_runs_needed(0.05), 6)  # 2/64 <= 0.05 < 2/32


# The meters bench's case, as docs/meters.md had it: 8 against 8 at N = 128,
# medians 0.353 and 0.388 ms, U = 15 and so p = 0.083; it was judged same.
METERS_BASE = [0.331, 0.340, 0.347, 0.351, 0.355, 0.368, 0.392, 0.420]
METERS_NEW = [0.352, 0.366, 0.379, 0.386, 0.390, 0.398, 0.405, 0.431]


class Verdicts(unittest.TestCase):
    BASE = [100, 103, 98, 101, 99, 102]

    def test_rules(self):
        tight = [100.0, 100.1, 100.2, 100.1, 100.0, 100.2]
        cases = [
            # (what, base, new, alpha, threshold percent, meter, verdict)
            ("well apart, faster", self.BASE, [80, 82, 79, 81, 83, 80], 0.05, 5, "events", "faster"),
            ("well apart, slower", self.BASE, [120, 118, 121, 119, 122, 120], 0.05, 5, "events", "slower"),
            ("apart, but beyond no margin", self.BASE, [t + 10 for t in self.BASE], 0.05, 0, "events", "slower"),
            ("apart but inside the margin, and shown so", tight, [100.5, 100.6, 100.5, 100.6, 100.7, 100.5], 0.05,
             5, "events", "same"),
            ("apart, inside the margin, not shown so", tight, [100.5, 101.4, 100.3, 101.2, 100.9, 100.6], 0.05,
             1, "events", "undecided"),
            ("overlapping, inside a wide margin", self.BASE, [101, 99, 100, 98, 102, 100], 0.05, 5, "events", "same"),
            ("overlapping, the margin narrower than the noise", self.BASE, [101, 99, 100, 98, 102, 100], 0.05, 1,
             "events", "undecided"),
            ("apart but alpha too strict for 6 against 6", self.BASE, [80, 82, 79, 81, 83, 80], 0.001, 5, "events",
             "undecided"),
            ("three against six", self.BASE, [80, 82, 79], 0.05, 5, "events", "faster"),
            ("two against six", self.BASE, [80, 82], 0.05, 5, "events", "undecided"),
            # 3 against 3 at alpha 0.1: the smallest p is 0.1 exactly, which
            # is not below alpha; same is reachable, since its interval is at 80%.
            ("3 against 3 apart, p = 0.1 at alpha 0.1", [100, 101, 102], [150, 151, 152], 0.1, 5, "events",
             "undecided"),
            ("3 against 3 alike at alpha 0.1", [100, 101, 102], [100.5, 101.5, 102.5], 0.1, 5, "events", "same"),
            # The medians differ by 7%, the shift of the log-times by 3.9%:
            # the verdict follows the estimate, and p < 0.05 is not enough.
            ("medians beyond the margin, the estimate inside", [95.2, 95.6, 96.6, 97.1, 97.5, 106.6],
             [97.0, 98.7, 99.5, 108.2, 109.0, 112.2], 0.05, 5, "events", "undecided"),
            # Alike readings on a coarse meter: the line's rounding alone
            # could hide 30% at 3 ms, and 1% at 100 ms.
            ("3 ms on the line, all alike", [3] * 8, [3] * 8, 0.05, 5, "line", "undecided"),
            ("100 ms on the line, all alike", [100] * 8, [100] * 8, 0.05, 5, "line", "same"),
            ("the meters bench's case", METERS_BASE, METERS_NEW, 0.05, 5, "events", "undecided"),
            ("the meters bench's case, the old margin", METERS_BASE, METERS_NEW, 0.05, 1, "events", "undecided"),
            ("the meters bench's case, a 10% margin", METERS_BASE, METERS_NEW, 0.05, 10, "events", "undecided"),
        ]
        for what, base, new, alpha, threshold, meter, verdict in cases:
            row = stats.verdict(base, new, alpha, threshold, meter)
            self.assertEqual(row["verdict"], verdict, f"{what}: {row}")
            self.assertLessEqual(row["ratio_low"], row["ratio"], what)
            self.assertLessEqual(row["ratio"], row["ratio_high"], what)
            self.assertEqual(row["note"] is not None, verdict == "undecided", what)

    def test_the_meters_bench_case_with_its_interval(self):
        row = stats.verdict(METERS_BASE, METERS_NEW, 0.05, 5, "events")
        self.assertAlmostEqual(row["p_value"], 0.083, places=3)
        self.assertAlmostEqual(row["ratio"], 1.084, places=3)
        self.assertEqual(row["confidence"], 0.90)
        self.assertAlmostEqual(row["ratio_low"], 0.997, places=3)
        self.assertAlmostEqual(row["ratio_high"], 1.153, places=3)
        self.assertIn("not shown slower: p = 0.083, not below 0.05", row["note"])

    def test_zero_readings_are_undecided(self):
        for meter, reason in (("line", "resolution of 1 ms"), ("events", "reading of 0 on the events meter")):
            row = stats.verdict([0, 1, 0, 1, 1, 0], [1, 1, 1, 1, 1, 1], meter=meter)
            self.assertEqual(row["verdict"], "undecided", meter)
            self.assertIsNone(row["ratio"], meter)
            self.assertIn(reason, row["note"], meter)


class Notes(unittest.TestCase):
    def test_which_side_is_missing(self):
        base = [100, 103, 98, 101, 99, 102]
        cases = [
            # (what, new, threshold, in the note)
            ("the estimate inside, the interval above", [104, 101, 103, 100, 109, 105], 5,
             ("not shown the same", "above 1.050")),
            ("the estimate inside, the interval below", [96, 99, 97, 100, 91, 95], 5,
             ("not shown the same", "below 0.952")),
            ("the estimate inside, the interval both ways", [88, 112, 94, 106, 100, 101], 5,
             ("not shown the same", "below 0.952 and above 1.050")),
            ("the estimate beyond, p too large", [115, 97, 112, 102, 118, 108], 5, ("not shown slower", "p = ")),
            ("too few for an interval", [101], 5, ("6 against 1 runs give no 90% interval", "3 against 3 would")),
        ]
        for what, new, threshold, parts in cases:
            row = stats.verdict(base, new, 0.05, threshold, "events")
            self.assertEqual(row["verdict"], "undecided", what)
            for part in parts:
                self.assertIn(part, row["note"], what)

    def test_3_against_3_says_it_cannot_reach_alpha(self):
        row = stats.verdict([100, 101, 102], [150, 151, 152], 0.1, 5, "events")
        self.assertIn("3 against 3 runs cannot reach it (the smallest p they can give is 0.1)", row["note"])

    def test_runs_needed_grow_with_the_square_of_the_spread(self):
        # The same sample with its deviations from the middle doubled needs
        # about four times the runs.
        base = [100, 103, 98, 101, 99, 102]
        new = [104, 101, 103, 100, 109, 105]
        wide = lambda s, c: [c + 2 * (t - c) for t in s]

        def runs(b, n):
            note = stats.verdict(b, n, 0.05, 5, "events")["note"]
            return int(note.split("about ")[1].split(" runs")[0])
        narrow, doubled = runs(base, new), runs(wide(base, 100.5), wide(new, 103.5))
        self.assertGreater(narrow, 6)
        self.assertTrue(3 < doubled / narrow < 5, f"{narrow} runs a side, then {doubled} at twice the spread")

    def test_a_meter_too_coarse_for_the_margin_says_so(self):
        row = stats.verdict([10, 10, 11, 10, 10, 10], [10, 10, 10, 11, 10, 10], 0.05, 5, "line")
        self.assertIn("resolution alone leaves no room", row["note"])


class Looks(unittest.TestCase):
    def test_planned_looks(self):
        for alpha, max_repeat, builds in [(0.05, 16, 2), (0.05, 32, 2), (0.05, 64, 2), (0.01, 40, 2), (0.2, 10, 2),
                                          (0.05, 16, 1), (0.05, 64, 1), (0.05, 5, 2)]:
            what = f"alpha {alpha}, at most {max_repeat}, {builds} builds"
            plan = stopping.plan(alpha, 5, max_repeat, builds, "events")
            looks, level = plan["looks"], plan["level"]
            self.assertAlmostEqual(level, alpha / len(looks), msg=what)
            self.assertEqual(looks, sorted(set(looks)), what)
            self.assertEqual(looks[-1], max_repeat, what)
            first = looks[0]
            if len(looks) == 1:
                continue  # the one look is at max_repeat
            if builds > 1:  # the fewest repetitions that can reach the level
                self.assertLess(stats.smallest_p(first, first), level, what)
                self.assertGreaterEqual(stats.smallest_p(first - 1, first - 1), level, what)
            else:
                self.assertLessEqual(2 * 0.5**first, level, what)
                self.assertGreater(2 * 0.5**(first - 1), level, what)
        # Five looks at 0.05: 4 against 4 cannot reach 0.01.
        self.assertEqual(stopping.plan(0.05, 5, 64, 2, "events")["looks"], [5, 10, 20, 40, 64])

    def test_too_few_repetitions_for_one_look(self):
        for max_repeat, builds in ((3, 2), (5, 1)):
            with self.assertRaises(stopping.PlanError) as caught:
                stopping.plan(0.05, 5, max_repeat, builds, "events")
            self.assertIn(f"--max-repeat {max_repeat}", str(caught.exception))

    def test_stopping_and_what_is_lacking(self):
        plan = stopping.plan(0.05, 5, 16, 2, "events")  # looks 5, 10, 16
        base = [100, 103, 98, 101, 99, 102, 100, 101, 99, 102, 100, 103, 98, 101, 99, 100]
        quiet = [100.0, 100.2, 100.1, 100.3, 100.2, 100.1, 100.0, 100.2, 100.1, 100.3, 100.0, 100.1, 100.2, 100.1,
                 100.0, 100.2]
        cases = [
            # (what, base, new, (look, reason) or None, repetitions lacking)
            ("plainly slower, at the first look", base[:5], [t * 1.5 for t in base[:5]], (5, "decided"), 0),
            ("plainly the same, at the first look", quiet[:5], [t + 0.05 for t in quiet[:5]], (5, "decided"), 0),
            ("before the first look", base[:3], [t * 1.5 for t in base[:3]], None, 2),
            ("undecided at the first look", base[:7], [t * 1.04 for t in base[:7]], None, 3),
            ("the same, shown at the second look", base, [t * 1.02 for t in base], (10, "decided"), 0),
            ("close and noisy to the end", base, [t * 1.04 for t in base], (16, "last look"), 0),
            ("failed runs count as made, not as readings", base[:3] + [None, None], [t * 1.5 for t in base[:5]],
             None, 5),
            # A look judges only once every build has made its repetitions:
            # 5 against 4 would already be decided either way.
            ("the new build lags behind the look", base[:5], [t * 1.5 for t in base[:4]], None, 1),
            ("the base lags behind the look", base[:4], [t * 1.5 for t in base[:5]], None, 1),
            ("the same, with a build behind the look", quiet[:5], [t + 0.05 for t in quiet[:4]], None, 1),
        ]
        for what, b, n, stop, lacking in cases:
            runs = runs_of(b, n)
            self.assertEqual(stopping.stopping_point(plan, runs), stop, what)
            self.assertEqual(stopping.lacking(plan, runs), lacking, what)

    def test_one_build_stops_on_its_medians_interval(self):
        plan = stopping.plan(0.05, 2, 16, 1, "events")  # looks 7 and 16, each at 97.5%
        self.assertEqual(plan["looks"], [7, 16])
        quiet = [100.0, 100.3, 99.8, 100.1, 100.2, 99.9, 100.0]
        noisy = [100, 90, 110, 95, 105, 85, 115]
        self.assertEqual(stopping.stopping_point(plan, runs_of(quiet)), (7, "decided"))
        row = stopping.judge_look(plan, runs_of(quiet), 7)[0]
        self.assertEqual((row["median_low"], row["median_high"]), (99.8 - 0.001, 100.3 + 0.001))
        self.assertIsNone(stopping.stopping_point(plan, runs_of(noisy)))
        self.assertEqual(stopping.lacking(plan, runs_of(noisy)), 9)


if __name__ == "__main__":
    unittest.main()
