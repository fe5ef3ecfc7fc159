"""Statistics of the repetitions, and the comparison of two series judged
against their measured noise with a two-sided Mann-Whitney U test."""

import math
import statistics

DEFAULT_ALPHA = 0.05
DEFAULT_THRESHOLD = 1.0  # percent


def gops(n, ms):
    """2 N^3 integer operations per second, in billions; None below the meter's resolution."""
    return 2 * n**3 / (ms / 1000) / 1e9 if ms > 0 else None


def times_by_size(runs):
    """{N: [ms, ...]} in the order the sizes were first met."""
    by_size = {}
    for r in runs:
        by_size.setdefault(r["n"], []).append(r["ms"])
    return by_size


def summarise(runs):
    """Per N, in the order first met: runs, min, median and max ms, GOPS at the median."""
    summary = []
    for n, times in times_by_size(runs).items():
        median = statistics.median(times)
        summary.append({"n": n, "runs": len(times), "min_ms": min(times), "median_ms": median,
                        "max_ms": max(times), "gops_at_median": gops(n, median)})
    return summary


def smallest_p(m, n):
    """The smallest two-sided p-value the exact test can give for samples of
    m and n: every value of one below every value of the other."""
    return min(1.0, 2 / math.comb(m + n, m))


def repetitions_needed(alpha):
    """The fewest repetitions per side, k against k, at which the exact test can reach alpha."""
    k = 1
    while smallest_p(k, k) >= alpha:
        k += 1
    return k


def p_value(base, new):
    from scipy.stats import mannwhitneyu

    if len(set(base) | set(new)) == 1:
        return 1.0  # all alike: no evidence of a difference
    return float(mannwhitneyu(new, base, alternative="two-sided", method="auto").pvalue)


def spread(times):
    """The range of the repetitions, in percent of their median."""
    median = statistics.median(times)
    return 100 * (max(times) - min(times)) / median if median > 0 else None


def judge(base, new, alpha=DEFAULT_ALPHA, threshold=DEFAULT_THRESHOLD):
    """One size's row: both medians, the ratio new/base, each side's spread,
    the p-value and the verdict, with a note where the verdict needs one."""
    base_median, new_median = statistics.median(base), statistics.median(new)
    row = {"base_median_ms": base_median, "new_median_ms": new_median,
           "ratio": new_median / base_median if base_median > 0 else None,
           "base_spread_pct": spread(base), "new_spread_pct": spread(new),
           "base_runs": len(base), "new_runs": len(new), "p_value": p_value(base, new), "note": None}
    if smallest_p(len(base), len(new)) >= alpha:
        k = repetitions_needed(alpha)
        row["verdict"] = "undecided"
        row["note"] = (f"{len(base)} against {len(new)} repetitions cannot reach p < {alpha:g}; "
                       f"the two-sided exact test needs at least {k} against {k}")
    elif base_median == 0 or new_median == 0:
        row["verdict"] = "undecided"
        row["note"] = "a median below the meter's resolution of 1 ms; use a larger N"
    elif row["p_value"] < alpha and abs(row["ratio"] - 1) * 100 > threshold:
        row["verdict"] = "faster" if row["ratio"] < 1 else "slower"
    else:
        row["verdict"] = "same"
    return row


def compare(base, new, alpha=DEFAULT_ALPHA, threshold=DEFAULT_THRESHOLD):
    """Rows for every N of either series, in increasing N; sizes in only one
    are listed with "only_in" set instead of a verdict."""
    b, n = times_by_size(base["runs"]), times_by_size(new["runs"])
    rows = []
    for size in sorted(set(b) | set(n)):
        if size not in n:
            rows.append({"n": size, "only_in": "base"})
        elif size not in b:
            rows.append({"n": size, "only_in": "new"})
        else:
            rows.append(dict(n=size, only_in=None, **judge(b[size], n[size], alpha, threshold)))
    return rows
