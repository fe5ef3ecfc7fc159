"""Time and GOPS against N, one curve per series, into a PNG."""

from . import record


def draw(path, series, title):
    """Draws every series and returns the labels in the legend. A median of
    0 ms cannot sit on a log axis: it is drawn at the meter's resolution,
    1 ms, with an open marker on top of the curves, and has no GOPS."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import NullFormatter

    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.8))
    labels = []
    below = False
    for i, s in enumerate(series):
        color = f"C{i % 10}"
        summary = sorted(s["summary"], key=lambda x: x["n"])
        ns = [x["n"] for x in summary]
        floor = lambda v: v if v > 0 else 1
        med = [floor(x["median_ms"]) for x in summary]
        lo = [max(0, m - floor(x["min_ms"])) for m, x in zip(med, summary)]
        hi = [max(0, floor(x["max_ms"]) - m) for m, x in zip(med, summary)]
        label = record.describe(s) if len(series) > 1 else "median, min to max"
        left.errorbar(ns, med, yerr=[lo, hi], fmt="o-", capsize=3, color=color, label=label)
        labels.append(label)
        zero = [(x["n"], 1) for x in summary if x["median_ms"] == 0]
        if zero:
            below = True
            left.plot(*zip(*zero), "o", mfc="white", color=color, zorder=5)
        pts = [(x["n"], x["gops_at_median"]) for x in summary if x["gops_at_median"] is not None]
        if pts:
            right.plot(*zip(*pts), "o-", color=color, label=label)
    if below:
        left.plot([], [], "o", mfc="white", color="0.3", label="below 1 ms, drawn at 1 ms")
        labels.append("below 1 ms, drawn at 1 ms")
    left.set(yscale="log", xlabel="N", ylabel="time of the product (ms)")
    # The sizes measured as the ticks, in plain numbers, where they are few.
    sizes = sorted({x["n"] for s in series for x in s["summary"]})
    for axis in (left, right):
        axis.set_xscale("log")
        if len(sizes) <= 12:
            axis.set_xticks(sizes, [str(n) for n in sizes])
            axis.xaxis.set_minor_formatter(NullFormatter())
    left.grid(True, which="both", alpha=0.3)
    left.legend(fontsize="small")
    right.set(xlabel="N", ylabel="GOPS at the median (2·N³ / time)")
    right.grid(True, which="both", alpha=0.3)
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return labels


def title_for(series):
    if len(series) == 1:
        s = series[0]
        return f"matrix_benchmark on {s['device']} ({s['backend']} backend)"
    return "matrix_benchmark: " + ", ".join(s["label"] for s in series)
