"""Time and GOPS against N, one curve per series, into a PNG; with several
series, a third panel of each one's ratio to the first."""

import math
import os
import textwrap

from . import atomic, record, stats

_BELOW = "below 1 ms, drawn at 1 ms"
# Open triangles mark a median below the line's resolution in the time
# panel; the ratio panel's open circles mean "same or undecided".
_BELOW_MARKER = "v"
_FAILED_MARKER = "x"
_FAILED = "every run failed at that N"
_METER_LABEL = {"events": "CUDA events", "window": "timed window", "line": "the printed line"}


def plain(x):
    """A tick's number as a person writes it: 0.2, 30, 100000, never 2e-01."""
    import numpy

    return numpy.format_float_positional(x, precision=4, unique=False, fractional=False, trim="-")


def plain_log_formatter(**options):
    """matplotlib's choice of which log ticks to label, with plain numbers."""
    from matplotlib.ticker import LogFormatter

    class Plain(LogFormatter):
        def __call__(self, x, pos=None):
            return plain(x) if super().__call__(x, pos) else ""

    return Plain(**options)


def _plain_linear(axis):
    axis.ticklabel_format(axis="y", style="plain", useOffset=False)


def _ticks(axis, sizes):
    """Ticks at the sizes that have a point in this panel, and only there,
    sizes a list per series; their labels come once the panel has its width
    (_label_ticks), in the order of axis.label_order: the largest and the
    smallest first, then those of the series with the fewest sizes, so that
    a sweep of a few sizes beside one of many has its own labelled."""
    from matplotlib.ticker import NullFormatter, NullLocator

    fewest = {}
    for own in sizes:
        for n in own:
            fewest[n] = min(fewest.get(n, math.inf), len(set(own)))
    ticks = sorted(fewest)
    axis.set_xscale("log")
    axis.xaxis.set_minor_locator(NullLocator())
    axis.xaxis.set_minor_formatter(NullFormatter())
    axis.set_xticks(ticks, [str(n) for n in ticks])
    axis.label_order = sorted(ticks, key=lambda n: (n != ticks[-1], n != ticks[0], fewest[n], n))


def _label_ticks(axis):
    """Labels on as many of the ticks as fit side by side at the panel's
    width, in the panel's label_order, upright where that fits more of them:
    sizes of sweeps with other ranges (2600 and 3200, say) do not print over
    each other. Whether they stand upright."""
    sizes = [int(n) for n in axis.get_xticks() if n > 0]
    if not sizes:
        return False
    renderer = axis.figure.canvas.get_renderer()
    font = axis.xaxis.get_ticklabels()[0].get_fontproperties()
    lo, hi = (math.log(v) for v in axis.get_xlim())
    box = axis.get_window_extent()
    measure = lambda text: renderer.get_text_width_height_descent(text, font, ismath=False)
    gap = measure("0")[0] / 2

    def fitting(width_of):
        taken, shown = [], set()
        for n in getattr(axis, "label_order", sizes):
            x, half = box.x0 + box.width * (math.log(n) - lo) / (hi - lo), width_of(n) / 2
            if all(x + half + gap <= left or right + gap <= x - half for left, right in taken):
                taken.append((x - half, x + half))
                shown.add(n)
        return shown

    across = fitting(lambda n: measure(str(n))[0])
    upright = fitting(lambda n: measure(str(n))[1]) if len(across) < len(sizes) else across
    shown = upright if len(upright) > len(across) else across
    axis.set_xticks(sizes, [str(n) if n in shown else "" for n in sizes])
    if shown is upright and shown is not across:
        axis.tick_params(axis="x", labelrotation=90)
    return shown is upright and shown is not across


def _verdicts(base, new, meter, how):
    """{N: (ratio, low, high, decided)} of new against base, as compare
    judges them with how's alpha, margin and looks; decided is None
    without SciPy, whose tests the verdicts need."""
    try:
        import scipy  # noqa: F401
    except ImportError:
        b, n = stats.times_by_size(base["runs"], meter), stats.times_by_size(new["runs"], meter)
        ratios = {size: stats.shift(b[size], n[size]) for size in set(b) & set(n)}
        return {size: (r, None, None, None) for size, r in ratios.items() if r is not None}
    rows = stats.compare(base, new, how.get("alpha", stats.DEFAULT_ALPHA),
                         how.get("threshold", stats.DEFAULT_THRESHOLD), meter, how.get("upto"))
    return {r["n"]: (r["ratio"], r["ratio_low"], r["ratio_high"], r["verdict"] in ("faster", "slower"))
            for r in rows if stats.judged(r) and r["ratio"] is not None}


def draw(path, series, title, meter="line", how=None):
    """Draws every series, its runs summarised on that meter, and returns the
    labels in the legend. With several series, the ratio panel gives each
    one's ratio to the first as compare judges it: at how's alpha, margin
    and looks (cli.judgement), by default compare's own."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    several = len(series) > 1
    fig, axes = plt.subplots(1, 3 if several else 2, figsize=(16 if several else 11, 5.4))
    summaries = [sorted(stats.summarise(s["runs"], meter), key=lambda x: x["n"]) for s in series]
    handles, labels = _time_panel(axes[0], series, summaries, meter)
    _gops_panel(axes[1], summaries)
    if several:
        _ratio_panel(axes[2], series, meter, how or {})
    # Labels of full paths wrap rather than run off the figure: the title at
    # about 10 characters an inch, the legend's at about 14.
    width = fig.get_figwidth()
    fig.suptitle(textwrap.fill(title, int(10 * width)))
    columns = min(3, len(labels))
    legend = fig.legend(handles, [textwrap.fill(x, int(14 * width / columns) - 6) for x in labels], loc="lower center",
                        ncol=columns, fontsize="small", frameon=False)
    fig.tight_layout()
    fig.canvas.draw()
    room = (0, legend.get_window_extent().height / fig.bbox.height + 0.01, 1, 1)
    fig.tight_layout(rect=room)
    if [_label_ticks(axis) for axis in fig.axes].count(True):
        fig.tight_layout(rect=room)  # the height that upright labels take
    # Into a file beside path that replaces it once whole (see atomic); the
    # format is the path's, as savefig(path) would take it.
    form = os.path.splitext(path)[1][1:].lower() or None
    try:
        atomic.replace(path, lambda f: fig.savefig(f, dpi=100, format=form), binary=True)
    finally:
        plt.close(fig)
    return labels


def _time_panel(axis, series, summaries, meter):
    """The medians with bars from min to max; returns the legend's handles
    and labels. A median of 0 ms cannot sit on a log axis: it is drawn at the
    line's resolution, 1 ms, with an open marker on top of the curves."""
    several = len(series) > 1
    handles, labels, sizes, below, failed = [], [], [], False, False
    floor = lambda v: v if v > 0 else 1
    for i, (s, summary) in enumerate(zip(series, summaries)):
        color = f"C{i % 10}"
        ns = [x["n"] for x in summary]
        med = [floor(x["median_ms"]) for x in summary]
        lo = [max(0, m - floor(x["min_ms"])) for m, x in zip(med, summary)]
        hi = [max(0, floor(x["max_ms"]) - m) for m, x in zip(med, summary)]
        label = record.describe(s) if several else "median; bars: min to max of the runs"
        handles.append(axis.errorbar(ns, med, yerr=[lo, hi], fmt="o-", capsize=3, color=color, label=label))
        labels.append(label)
        sizes.append(ns)
        zero = [(x["n"], 1) for x in summary if x["median_ms"] == 0]
        if zero:
            below = True
            axis.plot(*zip(*zero), _BELOW_MARKER, ms=8, mfc="white", color=color, zorder=5)
        # A size with no time, every run failed: a cross at the foot of the panel.
        failed_at = sorted({f["n"] for f in s.get("failures", [])} - set(ns))
        if failed_at:
            axis.plot(failed_at, [0.04] * len(failed_at), _FAILED_MARKER, ms=9, color=color,
                      transform=axis.get_xaxis_transform(), zorder=5)
            sizes.append(failed_at)
            failed = True
    if below:
        handles.append(axis.plot([], [], _BELOW_MARKER, ms=8, mfc="white", color="0.3")[0])
        labels.append(_BELOW)
    if failed:
        handles.append(axis.plot([], [], _FAILED_MARKER, ms=9, color="0.3")[0])
        labels.append(_FAILED)
    axis.set(yscale="log", xlabel="N", ylabel=f"time of the product (ms, {_METER_LABEL[meter]})")
    # Plain numbers, on the minor ticks too where the times span little.
    axis.yaxis.set_major_formatter(plain_log_formatter(labelOnlyBase=False))
    axis.yaxis.set_minor_formatter(plain_log_formatter(labelOnlyBase=False, minor_thresholds=(2, 0.5)))
    if several:
        axis.set_title("median; bars: min to max of the runs", fontsize="medium")
    _ticks(axis, sizes)
    axis.grid(True, which="major", alpha=0.3)
    return handles, labels


def _gops_panel(axis, summaries):
    """GOPS at the median, from 0; a median below the meter's resolution has none."""
    sizes = []
    for i, summary in enumerate(summaries):
        pts = [(x["n"], x["gops_at_median"]) for x in summary if x["gops_at_median"] is not None]
        if pts:
            axis.plot(*zip(*pts), "o-", color=f"C{i % 10}")
            sizes.append([n for n, _ in pts])
    axis.set(xlabel="N", ylabel="GOPS at the median (2·N³ / time)")
    _plain_linear(axis)
    if sizes:
        _ticks(axis, sizes)
        axis.set_ylim(bottom=0)
        axis.grid(True, which="major", alpha=0.3)
    elif not any(summaries):
        _empty(axis, "no GOPS figure:\nno run succeeded")
    else:
        _empty(axis, "no GOPS figure:\nevery reading is below\nthe meter's resolution of 1 ms")


def _empty(axis, text):
    """A panel with nothing to draw, which says why."""
    axis.set_xticks([])
    axis.set_yticks([])
    axis.text(0.5, 0.5, text, ha="center", va="center", transform=axis.transAxes, color="0.3")


def _ratio_panel(axis, series, meter, how):
    base = series[0]
    sizes, unjudged = [], False
    for i, s in enumerate(series[1:], start=1):
        color = f"C{i % 10}"
        points = sorted(_verdicts(base, s, meter, how).items())
        if not points:
            continue
        ns = [n for n, _ in points]
        axis.plot(ns, [r for _, (r, _, _, _) in points], "-", color=color)
        for n, (ratio, low, high, decided) in points:
            # An end at 0 or infinity bounds nothing (the JSON's null): no bar, no cap, on that side.
            ends = [bound for bound in (low, high) if bound is not None and 0 < bound < math.inf]
            if ends:
                axis.plot([n, n], [min(ends + [ratio]), max(ends + [ratio])], "-", color=color, gid="interval")
                axis.plot([n] * len(ends), ends, "_", ms=6, color=color, gid="interval ends")
            axis.plot([n], [ratio], "o", color=color, mfc=color if decided else "white", zorder=5)
            unjudged |= decided is None
        sizes.append(ns)
    axis.axhline(1, color="0.5", lw=1)
    _plain_linear(axis)
    base_name = f"{base['label']}'s" if len(base["label"]) <= 24 else "the first series'"
    axis.set(xlabel="N", ylabel=f"time / {base_name} time (shift of the log-times)")
    axis.set_title("verdicts need SciPy" if unjudged else
                   "filled: faster or slower (decided); open: same or undecided;\n"
                   f"bars: the {100 * (1 - 2 * how.get('alpha', stats.DEFAULT_ALPHA)):g}% interval, as compare gives it",
                   fontsize="medium")
    if sizes:
        _ticks(axis, sizes)
        axis.grid(True, which="major", alpha=0.3)
    else:
        # Wrapped, a long label (a path) too, to stay within the panel.
        _empty(axis, "no ratio:\n" + textwrap.fill(f"no size in common with {base['label']}", 28))


def title_for(series):
    if len(series) == 1:
        s = series[0]
        return f"matrix_benchmark on {s.get('device', '?')} ({s.get('backend', '?')} backend)"
    return "matrix_benchmark: " + ", ".join(s["label"] for s in series)
