"""Statistics of the repetitions, and the comparison of two series judged
against their measured noise: a two-sided Mann-Whitney U test, and an
estimate of the ratio with its interval against a margin.

A run holds up to three readings of one product, its meters, finest first:
"events" (the CUDA events around the launch, in ms), "window" (the timed
window to the microsecond) and "line" (the benchmark's whole milliseconds).

The verdict's estimate is the Hodges-Lehmann shift of the log-times, with
Moses' distribution-free interval: both are valid where the new build's
times are the base's times multiplied by one ratio, that is where its
log-times are the base's shifted.
"""

import functools
import math
import statistics

DEFAULT_ALPHA = 0.05
# The margin, in percent: a ratio within [1/(1+t), 1+t] counts as no
# difference. Narrower than the CPU backend's noise makes same unreachable.
DEFAULT_THRESHOLD = 5.0

METERS = ("events", "window", "line")
METER_TEXT = {
    "events": "the product's duration on the device, from CUDA events around its launch",
    "window": "the timed window, to the microsecond",
    "line": "the benchmark's line, in whole milliseconds",
}
# How far a reading may lie from the time it stands for, in ms: the line is
# rounded half up to whole milliseconds; the window is the difference of two
# microsecond clock readings; the events are printed to the microsecond.
RESOLUTION_MS = {"events": 0.001, "window": 0.001, "line": 0.5}
# Beyond this many splits of the pooled runs (8 against 8 has 12,870), the
# normal approximation stands in for the distribution itself.
PERMUTATION_LIMIT = 20000


def reading_ms(run, meter):
    """The run's time on that meter in milliseconds, or None if it has none."""
    if meter == "events":
        return run.get("event_ms")
    if meter == "window":
        us = run.get("window_us")
        return None if us is None else us / 1000
    return run.get("ms")


def finest_meter(runs):
    """The finest meter that every one of runs has a reading for."""
    for meter in METERS:
        if runs and all(reading_ms(r, meter) is not None for r in runs):
            return meter
    return "line"


def gops(n, ms):
    """2 N^3 integer operations per second, in billions; None below the meter's resolution."""
    return 2 * n**3 / (ms / 1000) / 1e9 if ms is not None and ms > 0 else None


def times_by_size(runs, meter="line"):
    """{N: [ms, ...]} on that meter, in the order the sizes were first met."""
    by_size = {}
    for r in runs:
        by_size.setdefault(r["n"], []).append(reading_ms(r, meter))
    return by_size


def summarise(runs, meter="line"):
    """Per N, in the order first met: runs, min, median and max ms, GOPS at the median."""
    summary = []
    for n, times in times_by_size(runs, meter).items():
        median = statistics.median(times)
        summary.append({"n": n, "runs": len(times), "min_ms": min(times), "median_ms": median,
                        "max_ms": max(times), "gops_at_median": gops(n, median)})
    return summary


def smallest_p(m, n):
    """The smallest two-sided p-value the exact test can give for samples of
    m and n without ties: every value of one below every value of the other."""
    return min(1.0, 2 / math.comb(m + n, m))


def repetitions_needed(alpha):
    """The fewest repetitions per side, k against k, at which the exact test can reach alpha."""
    k = 1
    while smallest_p(k, k) >= alpha:
        k += 1
    return k


def _has_ties(base, new):
    return len(set(base) | set(new)) < len(base) + len(new)


def _method(base, new):
    """The distribution the p-value comes from: the exact one without ties;
    with ties and few runs, the permutation distribution of the data itself
    (every split of the pooled runs); otherwise the normal approximation."""
    if math.comb(len(base) + len(new), len(new)) > PERMUTATION_LIMIT:
        return "asymptotic"
    if not _has_ties(base, new):
        return "exact"
    if min(len(base), len(new)) < 2:  # too few for SciPy's permutations
        return "asymptotic"
    try:
        from scipy.stats import PermutationMethod
    except ImportError:  # SciPy before 1.11
        return "asymptotic"
    return PermutationMethod(n_resamples=math.inf)


def p_value(base, new):
    """The two-sided Mann-Whitney U p-value of new against base."""
    return _p_value(tuple(sorted(base)), tuple(sorted(new)))


# Whole milliseconds repeat, and with ties every split of the runs is tried.
@functools.lru_cache(maxsize=4096)
def _p_value(base, new):
    from scipy.stats import mannwhitneyu

    if len(set(base) | set(new)) == 1:
        return 1.0  # all alike: no evidence of a difference
    return float(mannwhitneyu(new, base, alternative="two-sided", method=_method(base, new)).pvalue)


def smallest_reachable_p(base, new):
    """The smallest p-value that runs of these values can give, from the same
    distribution as p_value: the pooled runs split as far apart as they go,
    the smallest ones on either side. Without ties it is smallest_p; ties
    raise it."""
    pooled = sorted(base + new)
    m = len(new)
    return min(p_value(pooled[m:], pooled[:m]), p_value(pooled[:-m], pooled[-m:]))


def spread(times):
    """The range of the repetitions, in percent of their median."""
    median = statistics.median(times)
    return 100 * (max(times) - min(times)) / median if median > 0 else None


# The verdict from the shift of the log-times.


@functools.lru_cache(maxsize=None)
def u_counts(m, n):
    """How many of the C(m+n, m) orders of m and n untied values give each
    U = 0 .. m*n: the coefficients of the Gaussian binomial
    prod_{i=1..m} (1 - q^(n+i)) / (1 - q^i), in exact integers."""
    size = m * n + 1
    c = [1] + [0] * (size - 1)
    for i in range(1, m + 1):
        for k in range(size - 1, n + i - 1, -1):
            c[k] -= c[k - n - i]
        for k in range(i, size):
            c[k] += c[k - i]
    return tuple(c)


def _at_most(count, total, tail):
    # count/total <= tail, where equality must hold though tail is a float
    return count <= tail * total * (1 + 1e-12)


@functools.lru_cache(maxsize=None)
def critical_count(m, n, tail):
    """The largest k with P(U <= k-1) <= tail under the exact null
    distribution of U for m against n: the order statistics k and m*n+1-k of
    the differences bound an interval of confidence at least 1 - 2 tail. 0
    where even P(U = 0) is above tail."""
    counts, total = u_counts(m, n), math.comb(m + n, m)
    k, below = 0, 0
    while k < len(counts) and _at_most(below + counts[k], total, tail):
        below += counts[k]
        k += 1
    return k


def shift(base, new):
    """The Hodges-Lehmann estimate of new/base: exp of the median of the
    m*n differences of log-times. The one ratio of two builds that the
    table, compare and the plot all show; None where a reading is 0, which
    has no log. Plain Python, so that the table needs no NumPy."""
    if min(base) <= 0 or min(new) <= 0:
        return None
    return math.exp(statistics.median(math.log(y) - math.log(x) for y in new for x in base))


def shift_interval(base, new, confidence, meter=None):
    """Moses' closed interval for new/base at that two-sided confidence: the
    order statistics k and m*n+1-k of the differences of log-times, k from
    the exact distribution of U. (0, inf) where the runs are too few for any.
    Each reading may lie anywhere within its meter's resolution, and the
    bounds take the farthest: ties and rounding widen the interval rather
    than narrow it, so that it covers the ratio of the unrounded times."""
    import numpy as np

    m, n = len(base), len(new)
    k = critical_count(m, n, (1 - confidence) / 2)
    if k == 0:
        return 0.0, math.inf
    h = RESOLUTION_MS[meter] if meter else 0.0
    b, y = np.asarray(base, float), np.asarray(new, float)
    with np.errstate(divide="ignore"):
        low = np.sort(np.subtract.outer(np.log(np.maximum(y - h, 0)), np.log(b + h)), axis=None)
        high = np.sort(np.subtract.outer(np.log(y + h), np.log(np.maximum(b - h, 0))), axis=None)
    return float(np.exp(low[k - 1])), float(np.exp(high[m * n - k]))


def median_interval(times, confidence, meter=None):
    """The distribution-free closed interval of the median: the order
    statistics j and n+1-j, j the largest with P(B <= j-1) <= (1 -
    confidence)/2 for B binomial(n, 1/2), each widened by the meter's
    resolution; (0, inf) where the runs are too few."""
    n, tail = len(times), (1 - confidence) / 2
    j, below = 0, 0
    while j < n and _at_most(below + math.comb(n, j), 2**n, tail):
        below += math.comb(n, j)
        j += 1
    if j == 0:
        return 0.0, math.inf
    h = RESOLUTION_MS[meter] if meter else 0.0
    ordered = sorted(times)
    return max(ordered[j - 1] - h, 0.0), ordered[n - j] + h


def median_row(times, level, threshold, meter):
    """One build's look: its median, the median's interval at confidence 1 -
    level, and "decided" where (hi - lo) / median is below threshold percent."""
    if not times:
        return {"verdict": "undecided", "note": "no successful run"}
    median = statistics.median(times)
    lo, hi = median_interval(times, 1 - level, meter)
    width = (hi - lo) / median if median > 0 else float("inf")
    return {"median_ms": median, "median_low": lo, "median_high": hi, "relative_width": width, "runs": len(times),
            "verdict": "decided" if width < threshold / 100 else "undecided"}


def median_runs_needed(alpha):
    """The fewest runs whose median has a bounded interval at confidence 1 - alpha."""
    n = 1
    while 2 * 0.5**n > alpha:
        n += 1
    return n


def _resolution_width(base, new, meter):
    """How far the meter's resolution alone widens the interval, in log-time."""
    h = RESOLUTION_MS[meter] if meter else 0.0
    b, y = statistics.median(base), statistics.median(new)
    return math.log((y + h) / y) + math.log(b / (b - h)) if b > h else math.inf


def runs_to_narrow(runs, half_width, target):
    """Runs a side at which a half-width of the interval, measured on runs a
    side, comes down to target: it narrows as one over the root of the runs."""
    return math.ceil(runs * (half_width / target) ** 2)


def _runs_note(need, m, n):
    need = max(need, max(m, n) + 1)
    return (f"at this spread, about {need} runs a side would show it" if need <= 10000 else
            "at this spread, more than 10000 runs a side would be needed")


def _undecided_note(base, new, row, alpha, margin, meter):
    """Which verdict the runs miss and why, and about how many runs a side
    would show it if the estimate held: each half of the interval that falls
    short, narrowed in proportion to one over the root of the runs."""
    m, n = len(base), len(new)
    runs = (m + n) / 2
    estimate, lo, hi = row["ratio"], row["ratio_low"], row["ratio_high"]
    e = math.log(estimate)
    if 1 / margin <= estimate <= margin:
        level = f"{100 * (1 - 2 * alpha):g}%"
        if hi == math.inf:
            k = next(k for k in range(1, 1000) if critical_count(k, k, alpha) > 0)
            return f"not shown the same: {m} against {n} runs give no {level} interval; {k} against {k} would"
        ends = [f"below {1 / margin:.3f}"] if lo < 1 / margin else []
        ends += [f"above {margin:.3f}"] if hi > margin else []
        text = f"not shown the same: the {level} interval {lo:.3f}-{hi:.3f} reaches {' and '.join(ends)}"
        # Each half that reaches past the margin, less the resolution's part, which more runs do not narrow.
        res = _resolution_width(base, new, meter)
        halves = ([(math.log(hi) - e - res, math.log(margin) - e - res)] if hi > margin else []) + \
                 ([(e - math.log(lo) - res, math.log(margin) + e - res)] if lo < 1 / margin else [])
        if any(target <= 0 for _, target in halves):
            return text + "; the meter's resolution alone leaves no room inside the margin: a finer meter or a larger N"
        return text + "; " + _runs_note(max(runs_to_narrow(runs, w, t) for w, t in halves), m, n)
    side = "slower" if estimate > 1 else "faster"
    text = f"not shown {side}: p = {row['p_value']:.3g}, not below {alpha:g}"
    floor = smallest_reachable_p(base, new)
    k = repetitions_needed(alpha)
    if floor >= alpha:
        ties = " with their ties" if _has_ties(base, new) else ""
        text += (f"; {m} against {n} runs{ties} cannot reach it (the smallest p they can give is {floor:.3g}); "
                 f"without ties the two-sided exact test needs at least {k} against {k}")
    # The half of the 100(1-alpha)% interval, on the readings as they are, that reaches 1.
    lo_a, hi_a = shift_interval(base, new, 1 - alpha)
    if hi_a == math.inf:  # too few runs for the interval: the minimum is all there is to say
        return text if floor >= alpha else text + f"; at least {k} against {k} runs would"
    half = e - math.log(lo_a) if side == "slower" else math.log(hi_a) - e
    return text + "; " + _runs_note(runs_to_narrow(runs, half, abs(e)), m, n)


def verdict(base, new, alpha=DEFAULT_ALPHA, threshold=DEFAULT_THRESHOLD, meter="line", explain=True):
    """One size's row: both medians and spreads, the ratio new/base as the
    shift of the log-times with its 100(1-2 alpha)% interval, the p-value,
    and the verdict against the margin [1/(1+t), 1+t] for threshold t
    percent, with a note where it is undecided (unless not explain)."""
    base_median, new_median = statistics.median(base), statistics.median(new)
    row = {"base_median_ms": base_median, "new_median_ms": new_median, "ratio": None, "ratio_low": None,
           "ratio_high": None, "confidence": 1 - 2 * alpha, "base_spread_pct": spread(base),
           "new_spread_pct": spread(new), "base_runs": len(base), "new_runs": len(new),
           "p_value": p_value(base, new), "note": None}
    if min(base) <= 0 or min(new) <= 0:
        row["verdict"] = "undecided"
        row["note"] = ("a reading below the meter's resolution of 1 ms; use a larger N, or a finer meter"
                       if meter == "line" else f"a reading of 0 on the {meter} meter")
        return row
    row["ratio"] = shift(base, new)
    row["ratio_low"], row["ratio_high"] = shift_interval(base, new, 1 - 2 * alpha, meter)
    margin = 1 + threshold / 100
    if row["p_value"] < alpha and not 1 / margin <= row["ratio"] <= margin:
        row["verdict"] = "faster" if row["ratio"] < 1 else "slower"
    elif 1 / margin <= row["ratio_low"] and row["ratio_high"] <= margin:
        row["verdict"] = "same"
    else:
        row["verdict"] = "undecided"
        row["note"] = _undecided_note(base, new, row, alpha, margin, meter) if explain else None
    return row


def _failed_at(series, sizes_with_runs):
    """{N: the first failure's message} of the sizes where every run of the
    series failed."""
    failed = {}
    for f in series.get("failures", []):
        if f["n"] not in sizes_with_runs:
            failed.setdefault(f["n"], f.get("error") or "failed")
    return failed


def compare(base, new, alpha=DEFAULT_ALPHA, threshold=DEFAULT_THRESHOLD, meter="line", upto=None):
    """Rows for every N of either series, in increasing N, on that meter;
    sizes in only one are listed with "only_in" set instead of a verdict,
    and sizes where every run of a side failed with "failed_in" ("base",
    "new" or "both") and "failure", the first failure's message.
    upto ({N: repetitions}) judges a size on its first repetitions alone."""
    upto = upto or {}
    kept = lambda s: [r for r in s["runs"] if r.get("repetition", 0) <= upto.get(r["n"], math.inf)]
    b, n = times_by_size(kept(base), meter), times_by_size(kept(new), meter)
    failed = {"base": _failed_at(base, b), "new": _failed_at(new, n)}
    rows = []
    for size in sorted(set(b) | set(n) | set(failed["base"]) | set(failed["new"])):
        sides = [side for side in ("base", "new") if size in failed[side]]
        if sides:
            rows.append({"n": size, "only_in": None, "failed_in": "both" if len(sides) == 2 else sides[0],
                         "failure": failed[sides[0]][size]})
        elif size not in n:
            rows.append({"n": size, "only_in": "base"})
        elif size not in b:
            rows.append({"n": size, "only_in": "new"})
        else:
            rows.append(dict(n=size, only_in=None, **verdict(b[size], n[size], alpha, threshold, meter)))
    return rows


def judged(row):
    """Whether compare gave the row a verdict: a size both sides measured."""
    return not row["only_in"] and not row.get("failed_in")
