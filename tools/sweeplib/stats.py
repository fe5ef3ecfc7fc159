"""Statistics of the repetitions, and the comparison of two series judged
against their measured noise with a two-sided Mann-Whitney U test.

A run holds up to three readings of one product, its meters, finest first:
"events" (the CUDA events around the launch, in ms), "window" (the timed
window to the microsecond) and "line" (the benchmark's whole milliseconds).
"""

import math
import statistics

DEFAULT_ALPHA = 0.05
DEFAULT_THRESHOLD = 1.0  # percent

METERS = ("events", "window", "line")
METER_TEXT = {
    "events": "the product's duration on the device, from CUDA events around its launch",
    "window": "the timed window, to the microsecond",
    "line": "the benchmark's line, in whole milliseconds",
}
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
    try:
        from scipy.stats import PermutationMethod
    except ImportError:  # SciPy before 1.11
        return "asymptotic"
    return PermutationMethod(n_resamples=math.inf)


def p_value(base, new):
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


def judge(base, new, alpha=DEFAULT_ALPHA, threshold=DEFAULT_THRESHOLD, meter="line"):
    """One size's row: both medians, the ratio new/base, each side's spread,
    the p-value and the verdict, with a note where the verdict needs one."""
    base_median, new_median = statistics.median(base), statistics.median(new)
    row = {"base_median_ms": base_median, "new_median_ms": new_median,
           "ratio": new_median / base_median if base_median > 0 else None,
           "base_spread_pct": spread(base), "new_spread_pct": spread(new),
           "base_runs": len(base), "new_runs": len(new), "p_value": p_value(base, new), "note": None}
    floor = smallest_reachable_p(base, new)
    if floor >= alpha:
        k = repetitions_needed(alpha)
        ties = " with their ties" if _has_ties(base, new) else ""
        row["verdict"] = "undecided"
        row["note"] = (f"{len(base)} against {len(new)} repetitions{ties} cannot reach p < {alpha:g} (the smallest "
                       f"p they can give is {floor:.3g}); without ties the two-sided exact test needs at least "
                       f"{k} against {k}")
    elif base_median == 0 or new_median == 0:
        row["verdict"] = "undecided"
        row["note"] = ("a median below the meter's resolution of 1 ms; use a larger N, or a finer meter"
                       if meter == "line" else f"a median of 0 on the {meter} meter")
    elif row["p_value"] < alpha and abs(row["ratio"] - 1) * 100 > threshold:
        row["verdict"] = "faster" if row["ratio"] < 1 else "slower"
    else:
        row["verdict"] = "same"
    return row


def compare(base, new, alpha=DEFAULT_ALPHA, threshold=DEFAULT_THRESHOLD, meter="line"):
    """Rows for every N of either series, in increasing N, on that meter;
    sizes in only one are listed with "only_in" set instead of a verdict."""
    b, n = times_by_size(base["runs"], meter), times_by_size(new["runs"], meter)
    rows = []
    for size in sorted(set(b) | set(n)):
        if size not in n:
            rows.append({"n": size, "only_in": "base"})
        elif size not in b:
            rows.append({"n": size, "only_in": "new"})
        else:
            rows.append(dict(n=size, only_in=None, **judge(b[size], n[size], alpha, threshold, meter)))
    return rows
