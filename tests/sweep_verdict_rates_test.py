"""The verdicts' error rates, power and coverage, measured on comparisons
drawn from seeded distributions whose true ratio is known.

    sweep_verdict_rates_test.py [FixedSample | UntilDecided]   the tests
    sweep_verdict_rates_test.py --rates                        every rate they measure

Each error rate of R comparisons is held to alpha + 3 sqrt(alpha (1 -
alpha) / R), three standard errors above the rate promised: a sound rule
fails about once in a thousand seeds, and one that errs at twice its rate
fails.
"""

import math
import sys
import unittest
import zlib
from pathlib import Path

from python_modules import require  # noqa: E402

require("numpy", "scipy")
import numpy as np  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
from sweeplib import stats, stopping  # noqa: E402

ALPHA, THRESHOLD = 0.05, 5.0
MARGIN = 1 + THRESHOLD / 100
LEVEL = 1 - 2 * ALPHA  # the interval's
R = 300          # comparisons per error rate
LOOKS_R = 500    # under --until-decided between alike builds, where the looks add up
POWER_R = 100    # comparisons per power
MAX_REPEAT = 32  # under --until-decided: looks at 5, 10, 20 and 32
QUIET, LOUD = 0.25, 3  # times each case's spread


def bound(rate, r):
    return rate + 3 * math.sqrt(rate * (1 - rate) / r)


# Each draw is (rng, runs, ratio, spread) -> times, spread a factor on the
# case's own. The new build's times are the base's distribution times the
# ratio, but where the spreads differ.
def shifted_log_normal(rng, k, ratio, spread):
    # A floor of 2 and a log-normal tail of median 1: ratio times that.
    return list(ratio * (2 + np.exp(rng.normal(0, 0.25 * spread, k))))


def log_normal(sigma):
    return lambda rng, k, ratio, spread: list(ratio * np.exp(rng.normal(0, sigma * spread, k)))


def whole_ms(ms, sigma):
    # The line: rounded half up to whole milliseconds, full of ties.
    return lambda rng, k, ratio, spread: list(np.floor(ratio * ms * np.exp(rng.normal(0, sigma * spread, k)) + 0.5))


CASES = [
    # (what, base's draw, new's draw, runs a side, meter, same reachable when quiet, one distribution at ratio 1)
    ("shifted log-normal", shifted_log_normal, shifted_log_normal, 8, "events", True, True),
    # At a ratio of 1 the medians agree but the distributions do not: the
    # rank test's rate there is not promised, and is measured only.
    ("unequal spreads, 2% against 8%", log_normal(0.02), log_normal(0.08), 8, "events", True, False),
    ("whole milliseconds near 60 ms", whole_ms(60, 0.03), whole_ms(60, 0.03), 12, "line", True, True),
    ("whole milliseconds near 6 ms, the rounding above the noise", whole_ms(6, 0.02), whole_ms(6, 0.02), 12, "line",
     False, True),
]


def draw(case, rng, k, ratio, spread):
    _, base, new, *_ = case
    return base(rng, k, 1.0, spread), new(rng, k, ratio, spread)


def fixed_sample(case, ratio, spread, r, k=None):
    """stats.verdict on r comparisons of k against k runs: the share of each
    verdict, and of intervals that cover the true ratio."""
    rng = np.random.default_rng(zlib.crc32(f"{case[0]} {ratio} {spread} {k}".encode()))
    verdicts, covered = [], 0
    for _ in range(r):
        base, new = draw(case, rng, k or case[3], ratio, spread)
        row = stats.verdict(base, new, ALPHA, THRESHOLD, case[4], explain=False)
        verdicts.append(row["verdict"])
        covered += row["ratio_low"] <= ratio <= row["ratio_high"]
    return {v: verdicts.count(v) / r for v in ("faster", "slower", "same", "undecided")}, covered / r


def until_decided(case, ratio, spread, r):
    """The stopping rule on r comparisons: the share of each verdict at the
    look where each stopped, and the mean runs a side it spent."""
    meter = case[4]
    plan = stopping.plan(ALPHA, THRESHOLD, MAX_REPEAT, 2, meter)
    key = "event_ms" if meter == "events" else "ms"
    rng = np.random.default_rng(zlib.crc32(f"{case[0]} {ratio} {spread} looks".encode()))
    verdicts, spent = [], 0
    for _ in range(r):
        runs = [[{"repetition": i + 1, "ms": t, key: t} for i, t in enumerate(side)]
                for side in draw(case, rng, MAX_REPEAT, ratio, spread)]
        look, _ = stopping.stopping_point(plan, runs)
        verdicts.append(stopping.judge_look(plan, runs, look, explain=False)[0]["verdict"])
        spent += look
    return {v: verdicts.count(v) / r for v in ("faster", "slower", "same", "undecided")}, spent / r


class FixedSample(unittest.TestCase):
    def test_error_rates_and_coverage(self):
        for case in CASES:
            what = case[0]
            alike, covered_alike = fixed_sample(case, 1.0, 1, R)
            if case[6]:
                self.assertLessEqual(alike["faster"] + alike["slower"], bound(ALPHA, R),
                                     f"{what}: faster or slower between identical distributions: {alike}")
            # At the margin itself, and quiet, so that same is within reach.
            at_margin, covered_margin = fixed_sample(case, MARGIN, QUIET, R)
            self.assertLessEqual(at_margin["same"], bound(ALPHA, R), f"{what}: same at a true ratio of {MARGIN}")
            for covered in (covered_alike, covered_margin):
                self.assertGreaterEqual(covered, LEVEL - 3 * math.sqrt(LEVEL * (1 - LEVEL) / R),
                                        f"{what}: the {LEVEL:.0%} interval covered the true ratio in {covered:.1%}")

    def test_power(self):
        for case in CASES:
            what = case[0]
            apart, _ = fixed_sample(case, 1 + 3 * THRESHOLD / 100, 1, POWER_R, k=2 * case[3])
            self.assertGreaterEqual(apart["slower"], 0.8, f"{what}: slower at a true ratio of 1 + 3 margins: {apart}")
            if case[5]:
                quiet, _ = fixed_sample(case, 1.0, QUIET, POWER_R)
                self.assertGreaterEqual(quiet["same"], 0.8, f"{what}: same between identical quiet distributions")


class UntilDecided(unittest.TestCase):
    def test_error_rates_across_the_looks(self):
        self.assertEqual(stopping.plan(ALPHA, THRESHOLD, MAX_REPEAT, 2, "events")["looks"], [5, 10, 20, 32])
        for case in CASES:
            # Loud, so that same stays out of reach and every look is made;
            # at the margin quiet, so that same is within reach early.
            for ratio, spread, wrong, r in ((1.0, LOUD, ("faster", "slower"), LOOKS_R), (MARGIN, QUIET, ("same",), R)):
                if ratio == 1.0 and not case[6]:
                    continue
                shares, _ = until_decided(case, ratio, spread, r)
                self.assertLessEqual(sum(shares[v] for v in wrong), bound(ALPHA, r),
                                     f"{case[0]}: {' or '.join(wrong)} at a true ratio of {ratio}, across the looks")


def print_rates():
    print(f"alpha {ALPHA}, margin {THRESHOLD:g}%; error rates of {R} comparisons (bound {bound(ALPHA, R):.3f}), "
          f"power of {POWER_R}; until decided: looks at 5, 10, 20, 32, the alike ones {LOUD} times as loud, "
          f"{LOOKS_R} comparisons (bound {bound(ALPHA, LOOKS_R):.3f})")
    print(f"{'case':<58} {'alike: f/s':>10} {'margin: same':>12} {'cover':>6} {'1.15: slower':>12} "
          f"{'quiet: same':>11} {'looks: f/s':>10} {'same':>6} {'runs':>5}")
    for case in CASES:
        alike, cover_a = fixed_sample(case, 1.0, 1, R)
        margin, cover_m = fixed_sample(case, MARGIN, QUIET, R)
        apart, _ = fixed_sample(case, 1 + 3 * THRESHOLD / 100, 1, POWER_R, k=2 * case[3])
        quiet, _ = fixed_sample(case, 1.0, QUIET, POWER_R)
        seq_alike, runs = until_decided(case, 1.0, LOUD, LOOKS_R)
        seq_margin, _ = until_decided(case, MARGIN, QUIET, R)
        print(f"{case[0]:<58} {alike['faster'] + alike['slower']:>10.3f} {margin['same']:>12.3f} "
              f"{min(cover_a, cover_m):>6.3f} {apart['slower']:>12.2f} {quiet['same'] if case[5] else math.nan:>11.2f} "
              f"{seq_alike['faster'] + seq_alike['slower']:>10.3f} {seq_margin['same']:>6.3f} {runs:>5.1f}")


if __name__ == "__main__":
    if sys.argv[1:] == ["--rates"]:
        print_rates()
    else:
        unittest.main()
