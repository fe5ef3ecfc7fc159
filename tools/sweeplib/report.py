"""What the sweep prints and writes: the summary table, the CSV of runs, and
the comparison as a table, as Markdown and as JSON. Nothing here measures or
parses a command line."""

import csv
import io
import json
import math
import os

from . import atomic, record, stats


def fmt_ms(ms, meter="line"):
    if meter != "line":
        return f"{ms:.3f}"
    return "<1" if ms == 0 else f"{ms:g}"


def counted(k, noun):
    """'1 run', '2 runs'."""
    return f"{k} {noun}{'' if k == 1 else 's'}"


def fmt_bytes(count, decimals=None):
    """'1.6 GB', '24 GB', '180 MB': two figures or more, in decimal units, as
    the CPU backend says how much memory there is; or with that many
    decimals."""
    units = ("bytes", "kB", "MB", "GB", "TB")
    v, u = float(count), 0
    while v >= 1000 and u < len(units) - 1:
        v /= 1000
        u += 1
    if decimals is None:
        decimals = 0 if u == 0 or v >= 10 else 1
    return f"{v:.{decimals}f} {units[u]}"


def fmt_bytes_apart(a, b):
    """fmt_bytes of two counts that differ, with the decimals it takes to
    show that they do: a need is never "more than" a figure it prints alike."""
    for decimals in (None, 2, 3):
        x, y = fmt_bytes(a, decimals), fmt_bytes(b, decimals)
        if x != y:
            break
    return x, y


def fmt_gops(g):
    return f"{g:.2f}" if g is not None else "-"


def failure_reason(error, binary=None):
    """A failed run's message in one line, without its "N=...: " prefix nor
    the binary that the table's row already names: its first line, and
    where that ends in a colon, the first line the run itself wrote to
    standard error."""
    lines = [line.strip() for line in (error or "failed").splitlines() if line.strip()]
    line = lines[0]
    if line.endswith(":") and len(lines) > 1:
        line += " " + lines[1]
    if line.startswith("N=") and ": " in line:
        line = line.split(": ", 1)[1]
    return line[len(binary) + 1:] if binary and line.startswith(binary + " ") else line


def _failed_line(series, n):
    """'2 of 5 runs failed: reason', or None when every run at n succeeded."""
    failed = [f for f in series.get("failures", []) if f["n"] == n]
    if not failed:
        return None
    total = len(failed) + sum(1 for r in series["runs"] if r["n"] == n)
    reason = failure_reason(failed[0]["error"], series.get("binary"))
    return f"{len(failed)} of {counted(total, 'run')} failed: {reason}"


def _sizes(series):
    """Every size of the series, checked, measured or failed, in the order
    the sweep met them."""
    sizes = []
    for s in series:
        for n in [c["n"] for c in s.get("checks", [])] + [x["n"] for x in s["runs"] + s.get("failures", [])]:
            if n not in sizes:
                sizes.append(n)
    return sizes


class Table:
    """The summary table of some series on one meter: a header, the rows of
    each size (per build), and the notes below; per N, min, median and max
    ms and GOPS on that meter, and a row that says how many runs failed and
    why where some did."""

    def __init__(self, series, meter="line"):
        self.series = series
        self.meter = meter
        self.several = len(series) > 1
        self.checked = any(s.get("checks") for s in series)
        self.width = max(5, *(len(s["label"]) for s in series)) if self.several else 0
        self._by_size = None

    def _at(self, n):
        """Each series' summary, times and first check at n, from one pass
        over its runs for every size: a table's cost grows with its runs
        alone."""
        if self._by_size is None:
            self._by_size = []
            for s in self.series:
                checks = {}
                for c in s.get("checks", []):
                    checks.setdefault(c["n"], c)
                self._by_size.append(({x["n"]: x for x in stats.summarise(s["runs"], self.meter)},
                                      stats.times_by_size(s["runs"], self.meter), checks))
        return [(summary.get(n), times.get(n), checks.get(n)) for summary, times, checks in self._by_size]

    def header(self):
        build = f"  {'build':<{self.width}}" if self.several else ""
        return (f"{'N':>7}{build} {'min ms':>9} {'median ms':>10} {'max ms':>9} {'GOPS':>9}" +
                (f" {'ratio':>7}" if self.several else "") + (f" {'check':>6}" if self.checked else ""))

    def rows(self, n):
        """The lines of size n, one series after another."""
        at = self._at(n)
        base = at[0][1]
        for s, (x, own, check) in zip(self.series, at):
            build = f"  {s['label']:<{self.width}}" if self.several else ""
            if x is not None:
                yield self._times(n, build, x, stats.shift(base, own) if base else None, check)
            if check and check["verdict"] != "PASS":
                yield f"{n:>7}{build}  check {check['verdict']}: {check['detail']}"
            failed = _failed_line(s, n)
            if failed:
                yield f"{n:>7}{build}  {failed}"

    def _times(self, n, build, x, ratio, check):
        row = (f"{n:>7}{build} {fmt_ms(x['min_ms'], self.meter):>9} {fmt_ms(x['median_ms'], self.meter):>10} "
               f"{fmt_ms(x['max_ms'], self.meter):>9} {fmt_gops(x['gops_at_median']):>9}")
        if self.several:
            row += f" {fmt_num(ratio, '.3f'):>7}"
        if self.checked:
            row += f" {check['verdict'] if check else '-':>6}"
        return row

    def notes(self):
        if self.several:
            yield (f"ratio: the shift of the log-times (Hodges-Lehmann) against {self.series[0]['label']}, as compare "
                   "gives it")
        yield times_line(self.meter)
        if self.meter == "line" and any(r["ms"] == 0 for s in self.series for r in s["runs"]):
            yield "<1: below the meter's resolution of 1 ms; no GOPS for such readings"

    def lines(self, sizes=None):
        """The whole table, the sizes in the order given (default: as met)."""
        yield self.header()
        for n in dict.fromkeys(sizes or _sizes(self.series)):
            yield from self.rows(n)
        yield from self.notes()


def print_summary(series, out, meter="line", sizes=None):
    """The table of the series on that meter (see Table)."""
    for line in Table(series, meter).lines(sizes):
        out.write(line + "\n")


def csv_columns(runs, several):
    """The CSV's columns for these runs: a build's where there are several,
    window_us and event_ms where a precise build made some, and "error"
    where any failed."""
    precise = ["window_us", "event_ms"] if any("event_ms" in r for r in runs) else []
    return ((["build"] if several else []) + ["n", "repetition", "ms", "gops"] + precise +
            (["error"] if any(r["ms"] is None for r in runs) else []))


def csv_row(r, columns, meter):
    """A run's row under columns, GOPS on that meter; a failed run's times
    and GOPS are empty, and its error one line."""
    g = stats.gops(r["n"], stats.reading_ms(r, meter)) if r["ms"] is not None else None
    shown = {"build": r["build"], "n": r["n"], "repetition": r["repetition"], "gops": "" if g is None else f"{g:.6f}",
             "error": failure_reason(r["error"]) if r.get("error") else ""}
    # event_ms to the microsecond, as the benchmark prints it.
    cell = lambda k: "" if r.get(k) is None else fmt_ms(r[k], "events") if k == "event_ms" else str(r[k])
    return [shown[k] if k in shown else cell(k) for k in columns]


def csv_text(runs, columns, meter, header=True):
    out = io.StringIO(newline="")
    csv.writer(out).writerows(([columns] if header else []) + [csv_row(r, columns, meter) for r in runs])
    return out.getvalue()


def write_csv(path, runs, several, meter="line"):
    """One row per run made, GOPS on that meter (see csv_columns), written
    whole or not at all (see atomic); its columns."""
    columns = csv_columns(runs, several)
    atomic.replace(path, lambda f: f.write(csv_text(runs, columns, meter)))
    return columns


def append_csv(path, runs, columns, meter):
    """The rows of runs at the end of the CSV at path, in one write: a kill
    leaves the file as it was, or with every row that was written and at
    worst a last line cut short."""
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    try:
        atomic.write_all(fd, csv_text(runs, columns, meter, header=False).encode())
    finally:
        os.close(fd)


def fmt_num(v, form):
    return "-" if v is None or (isinstance(v, float) and math.isnan(v)) else format(v, form)


def fmt_interval(r):
    """'0.950-1.050'; an end at 0 or infinity bounds nothing, and is "none",
    as the JSON's null (see _why_null)."""
    if r.get("ratio") is None:
        return "-"
    low = f"{r['ratio_low']:.3f}" if r["ratio_low"] > 0 else "none"
    high = f"{r['ratio_high']:.3f}" if r["ratio_high"] < math.inf else "none"
    return "none" if low == high == "none" else f"{low}-{high}"


def unjudged(row):
    """What a row without a verdict says: 'only in new', or 'every run
    failed in new: timed out after 5 s'."""
    if row.get("failed_in"):
        return f"every run failed in {row['failed_in']}: {failure_reason(row['failure'])}"
    return f"only in {row['only_in']}"


def _interval_title(rows):
    """'90% interval', at the level the rows were judged."""
    level = next((r["confidence"] for r in rows if stats.judged(r)), None)
    return f"{100 * level:.3g}% interval" if level is not None else "interval"


def times_line(meter, said=None):
    """'times: what the meter is (--meter NAME)', with why where said is given."""
    return f"times: {stats.METER_TEXT[meter]} (--meter {meter}{', ' + said if said else ''})"


def _noted(verdict, notes):
    return verdict + (f"  ({'; '.join(notes)})" if notes else "")


def comparison_lines(base, new, rows, meter="line", how=None, notes_of=lambda n: ()):
    """The comparison's table; notes_of(N) gives what its row must say
    beside the verdict (see caveats)."""
    yield f"base: {record.describe(base)}, from {base['file']}"
    yield f"new:  {record.describe(new)}, from {new['file']}"
    yield times_line(meter, how and how.get("meter_said"))
    if how:
        yield f"judged: {how['text']}"
    yield (f"{'N':>7} {'base ms':>9} {'new ms':>9} {'ratio':>7} {_interval_title(rows):>14} {'base ±%':>8} "
           f"{'new ±%':>8} {'p':>8}  verdict")
    notes = []
    for r in rows:
        if not stats.judged(r):
            yield f"{r['n']:>7}  {unjudged(r)}"
            continue
        yield (f"{r['n']:>7} {fmt_ms(r['base_median_ms'], meter):>9} {fmt_ms(r['new_median_ms'], meter):>9} "
               f"{fmt_num(r['ratio'], '.3f'):>7} "
               f"{fmt_interval(r):>14} {fmt_num(r['base_spread_pct'], '.1f'):>8} "
               f"{fmt_num(r['new_spread_pct'], '.1f'):>8} {fmt_num(r['p_value'], '.4f'):>8}  "
               f"{_noted(r['verdict'], notes_of(r['n']))}")
        if r["note"]:
            notes.append(f"{r['n']:>7}  {r['note']}")
    yield "ratio: the shift of the log-times (Hodges-Lehmann), new/base, with its interval"
    if notes:
        yield "undecided:"
        yield from notes


def markdown_lines(pairs, meter="line", how=None, notes_of=lambda base, new, n: ()):
    for base, new, rows in pairs:
        yield f"**base:** {record.describe(base)}  "
        yield f"**new:** {record.describe(new)}  "
        yield f"**{times_line(meter, how and how.get('meter_said')).replace(':', ':**', 1)}  "
        if how:
            yield f"**judged:** {how['text']}"
        yield ""
        yield f"| N | base ms | new ms | ratio | {_interval_title(rows)} | base ±% | new ±% | p | verdict |"
        yield "|---:|---:|---:|---:|---:|---:|---:|---:|---|"
        for r in rows:
            if not stats.judged(r):
                yield f"| {r['n']} | | | | | | | | {unjudged(r)} |"
                continue
            yield (f"| {r['n']} | {fmt_ms(r['base_median_ms'], meter)} | {fmt_ms(r['new_median_ms'], meter)} | "
                   f"{fmt_num(r['ratio'], '.3f')} | "
                   f"{fmt_interval(r)} | {fmt_num(r['base_spread_pct'], '.1f')} | "
                   f"{fmt_num(r['new_spread_pct'], '.1f')} | {fmt_num(r['p_value'], '.4f')} | "
                   f"{_noted(r['verdict'], notes_of(base, new, r['n']))} |")
        yield ""


def stop_lines(until, labels):
    """Under the run's table: where --until-decided stopped each size, and why."""
    yield (f"until decided: alpha {until['alpha']:g} over the looks at {', '.join(map(str, until['looks']))} runs "
           f"({until['level']:.3g} each), a margin of {until['threshold']:g}%, on the {until['meter']} meter")
    side = " a side" if len(labels) > 1 else ""
    for e in until["sizes"]:
        said = ", ".join(f"{label} {v}" for label, v in zip(labels[1:], e["verdicts"])) if len(labels) > 1 else \
            ", ".join(e["verdicts"])
        if e["stopped_at"] is None:
            yield f"{e['n']:>7}  not finished: {counted(e['made'], 'run')}{side} made"
        elif e["reason"] == "decided":
            yield f"{e['n']:>7}  {said} after {counted(e['stopped_at'], 'run')}{side}"
        else:
            yield f"{e['n']:>7}  {said} at the last look, {counted(e['stopped_at'], 'run')}{side}"


def labels(series):
    keys = ("label", "device", "backend", "binary", "file")
    return dict({k: series.get(k) for k in keys}, build=series.get("build"))


def _why_null(r):
    """{field: why it has no value} for the figures of a row that have none:
    standard JSON has no infinity, and a bound at 0 or infinity bounds
    nothing."""
    why = {}
    if r["ratio"] is None:
        why.update(dict.fromkeys(("ratio", "ratio_low", "ratio_high"), r["note"]))
    elif r["ratio_low"] <= 0 or r["ratio_high"] == math.inf:
        if stats.critical_count(r["base_runs"], r["new_runs"], (1 - r["confidence"]) / 2) == 0:
            why.update(dict.fromkeys(("ratio_low", "ratio_high"),
                                     f"{r['base_runs']} against {r['new_runs']} runs are too few for a "
                                     f"{100 * r['confidence']:.3g}% interval"))
        else:
            unbounded = "a reading within the meter's resolution of 0 leaves this end of the interval open"
            why.update({end: unbounded for end, open_ in (("ratio_low", r["ratio_low"] <= 0),
                                                           ("ratio_high", r["ratio_high"] == math.inf)) if open_})
    for side in ("base", "new"):
        if r[f"{side}_spread_pct"] is None:
            why[f"{side}_spread_pct"] = "a median of 0, which no spread is a percentage of"
    return why


def json_rows(rows, notes_of=lambda n: ()):
    out = []
    for r in rows:
        if r["only_in"]:
            out.append({"n": r["n"], "only_in": r["only_in"]})
            continue
        if r.get("failed_in"):
            out.append({"n": r["n"], "failed_in": r["failed_in"], "failure": failure_reason(r["failure"])})
            continue
        row = dict({k: r[k] for k in ("n", "base_median_ms", "new_median_ms", "ratio", "ratio_low", "ratio_high",
                                      "confidence", "p_value", "verdict", "base_spread_pct", "new_spread_pct",
                                      "base_runs", "new_runs", "note")}, caveats=list(notes_of(r["n"])))
        why = _why_null(r)
        if why:
            row.update(dict.fromkeys(why), why_null=why)
        out.append(row)
    return out


def comparison_document(results, meter="line", how=None, notes_of=lambda base, new, n: ()):
    """compare --json: one comparison's object, or {"comparisons": [...]} of
    several; how (see cli.judgement) adds the level, margin and manner of
    the judgement."""
    judged = {k: how[k] for k in ("alpha", "threshold", "judged")} if how else {}
    docs = [dict({"base": labels(b), "new": labels(n), "meter": meter}, **judged,
                 rows=json_rows(r, lambda size, b=b, n=n: notes_of(b, n, size))) for b, n, r in results]
    return dict(schema=record.SCHEMA, **docs[0]) if len(docs) == 1 else {"schema": record.SCHEMA, "comparisons": docs}


def write_comparison(results, markdown=None, json_path=None, meter="line", how=None,
                     notes_of=lambda base, new, n: ()):
    """Writes the Markdown and JSON forms asked for, each whole or not at
    all (see atomic); OSError if one cannot be."""
    if markdown:
        atomic.replace(markdown, lambda f: f.write("\n".join(markdown_lines(results, meter, how, notes_of))))
    if json_path:
        atomic.replace(json_path, lambda f: f.write(
            json.dumps(comparison_document(results, meter, how, notes_of), indent=2, allow_nan=False) + "\n"))
