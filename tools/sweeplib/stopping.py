"""The sweep's stopping rule under --until-decided: each size is looked at
after a planned list of repetition counts and stops at the first look where
it is decided.

Looking again and again inflates the error rates, so the level alpha is
split evenly over the K planned looks (Bonferroni): each look judges at
alpha/K, and whatever the data, the chance of a wrong faster, slower or same
at any look stays at most alpha. The spending functions of group-sequential
designs would spend less at the early looks, but they assume that the
statistic is near normal across the looks, which 4 to 16 runs do not give.

With two builds or more, a look decides when every build's verdict against
the first is faster, slower or same at alpha/K. With one, it decides when
the interval of the median at confidence 1 - alpha/K, relative to the
median ((hi - lo) / median), is narrower than the margin.

A plan is a dict, as the record keeps it under "until_decided": {"alpha",
"threshold" (percent), "looks" (repetition counts), "level" (alpha/K),
"rule" ("compare" or "median"), "meter"}; the record adds "sizes", for each
size the look it stopped at and why (see size_entry).

Each function takes the runs of one size as a list per build, the base
first, each run with its "repetition" and a failed one with "ms" None: as
at_size gives them from a sweep's runs and from_record from a record's.
"""

from . import stats


class PlanError(ValueError):
    """Settings under which no planned look can decide, with the reason."""


def _looks_from(first, max_repeat):
    """first, doubling while below max_repeat, and max_repeat; a look that
    the last would follow by less than half again is dropped."""
    looks = [first]
    while looks[-1] * 2 < max_repeat:
        looks.append(looks[-1] * 2)
    if looks[-1] < max_repeat:
        if len(looks) > 1 and max_repeat < 1.5 * looks[-1]:
            looks.pop()
        looks.append(max_repeat)
    return looks


def first_look(level, builds):
    """The fewest repetitions at which a look can decide at that level: where
    the two-sided exact test can reach it, or with one build where the
    median has an interval."""
    return stats.repetitions_needed(level) if builds > 1 else stats.median_runs_needed(level)


def plan(alpha, threshold, max_repeat, builds, meter):
    """The looks for at most max_repeat repetitions, and the level of each:
    the smallest K for which K looks, from the first that can reach alpha/K,
    reach max_repeat. PlanError where max_repeat is below even one look's
    fewest repetitions."""
    for k in range(1, max_repeat + 1):
        first = first_look(alpha / k, builds)
        if first > max_repeat:
            raise PlanError(f"--max-repeat {max_repeat}: too few; at alpha {alpha:g} even one look needs "
                            f"{first_look(alpha, builds)} repetitions")
        looks = _looks_from(first, max_repeat)
        if len(looks) <= k:
            return {"alpha": alpha, "threshold": threshold, "looks": looks, "level": alpha / len(looks),
                    "rule": "compare" if builds > 1 else "median", "meter": meter}
    raise PlanError(f"--max-repeat {max_repeat}: no plan of looks")


def at_size(runs, labels, n):
    """Each build's runs at N from the sweep's runs, in the order of labels."""
    return [[r for r in runs if r["build"] == label and r["n"] == n] for label in labels]


def from_record(series, n):
    """Each series' runs at N from a record, its failures among them."""
    return [[r for r in s["runs"] if r["n"] == n] + [dict(f, ms=None) for f in s.get("failures", []) if f["n"] == n]
            for s in series]


def _times(runs, look, meter):
    """The readings of the successful runs among repetitions 1 .. look."""
    return [stats.reading_ms(r, meter) for r in runs if r["repetition"] <= look and r.get("ms") is not None]


def judge_look(the_plan, runs_by_build, look, explain=True):
    """The verdicts at that look: with builds to compare, each one's row
    against the first (stats.verdict at the plan's level); with one build,
    a row of its median's interval with "verdict" "decided" or "undecided".
    runs_by_build holds each build's runs at one size, the base first."""
    meter, level = the_plan["meter"], the_plan["level"]
    times = [_times(runs, look, meter) for runs in runs_by_build]
    if the_plan["rule"] == "median":
        return [stats.median_row(times[0], level, the_plan["threshold"], meter)]
    if not times[0]:
        return [{"verdict": "undecided", "note": "no successful run of the base"} for _ in times[1:]]
    return [stats.verdict(times[0], t, level, the_plan["threshold"], meter, explain) if t else
            {"verdict": "undecided", "note": "no successful run"} for t in times[1:]]


def decided(rows):
    return all(r["verdict"] != "undecided" for r in rows)


def repetitions_made(runs_by_build):
    """Repetitions every build has made at this size, failed ones included."""
    return min((max((r["repetition"] for r in runs), default=0) for runs in runs_by_build), default=0)


def stopping_point(the_plan, runs_by_build):
    """(look, reason) where the size stopped, reason "decided" or "last
    look"; None while it needs more runs."""
    made = repetitions_made(runs_by_build)
    for look in the_plan["looks"]:
        if look > made:
            return None
        if decided(judge_look(the_plan, runs_by_build, look, explain=False)):
            return look, "decided"
    return the_plan["looks"][-1], "last look"


def lacking(the_plan, runs_by_build):
    """Repetitions each build still lacks at this size before its next look:
    0 once the size has stopped."""
    if stopping_point(the_plan, runs_by_build) is not None:
        return 0
    made = repetitions_made(runs_by_build)
    return next(look for look in the_plan["looks"] if look > made) - made


def size_entry(the_plan, runs_by_build, n):
    """What the record keeps of a size: {"n", "made" (repetitions), "stopped_at"
    (the look, or None while it needs more), "reason" ("decided", "last
    look" or None), "verdicts" (at that look: each build's against the first,
    or with one build "decided" or "undecided")}."""
    stop = stopping_point(the_plan, runs_by_build)
    look, reason = stop if stop else (None, None)
    verdicts = [r["verdict"] for r in judge_look(the_plan, runs_by_build, look, explain=False)] if stop else []
    return {"n": n, "made": repetitions_made(runs_by_build), "stopped_at": look, "reason": reason,
            "verdicts": verdicts}


def as_stopped(until_decided):
    """How compare judges a record made under --until-decided with a
    comparison rule, and so how its figure marks the verdicts: each size at
    its stopping look, at the level of one look."""
    return {"alpha": until_decided["level"], "threshold": until_decided["threshold"],
            "meter": until_decided["meter"], "upto": judged_looks(until_decided)}


def judged_looks(until_decided):
    """{N: repetitions} at which compare judges each size of a record made
    under --until-decided: its stopping look, or for a size that did not
    stop the last look it reached."""
    upto = {}
    for entry in until_decided.get("sizes", []):
        reached = [look for look in until_decided["looks"] if look <= entry["made"]]
        look = entry["stopped_at"] or (reached[-1] if reached else None)
        if look:
            upto[entry["n"]] = look
    return upto
