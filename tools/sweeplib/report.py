"""What the sweep prints and writes: the summary table, the CSV of runs, and
the comparison as a table, as Markdown and as JSON. Nothing here measures or
parses a command line."""

import csv
import json
import math
from pathlib import Path

from . import record, stats


def fmt_ms(ms):
    return "<1" if ms == 0 else f"{ms:g}"


def fmt_gops(g):
    return f"{g:.2f}" if g is not None else "-"


def print_summary(series, out):
    if len(series) == 1:
        out.write(f"{'N':>7} {'min ms':>9} {'median ms':>10} {'max ms':>9} {'GOPS':>9}\n")
        for s in series[0]["summary"]:
            out.write(f"{s['n']:>7} {fmt_ms(s['min_ms']):>9} {fmt_ms(s['median_ms']):>10} {fmt_ms(s['max_ms']):>9} "
                      f"{fmt_gops(s['gops_at_median']):>9}\n")
    else:
        width = max(5, *(len(s["label"]) for s in series))
        out.write(f"{'N':>7}  {'build':<{width}} {'min ms':>9} {'median ms':>10} {'max ms':>9} {'GOPS':>9} "
                  f"{'ratio':>7}\n")
        first = {x["n"]: x["median_ms"] for x in series[0]["summary"]}
        sizes = []
        for s in series:
            sizes += [x["n"] for x in s["summary"] if x["n"] not in sizes]
        for n in sizes:
            for s in series:
                x = next((x for x in s["summary"] if x["n"] == n), None)
                if x is None:
                    continue
                ratio = f"{x['median_ms'] / first[n]:.2f}" if first.get(n) else "-"
                out.write(f"{n:>7}  {s['label']:<{width}} {fmt_ms(x['min_ms']):>9} {fmt_ms(x['median_ms']):>10} "
                          f"{fmt_ms(x['max_ms']):>9} {fmt_gops(x['gops_at_median']):>9} {ratio:>7}\n")
        out.write(f"ratio: median / {series[0]['label']}'s median\n")
    if any(x["min_ms"] == 0 for s in series for x in s["summary"]):
        out.write("<1: below the meter's resolution of 1 ms; no GOPS for such readings\n")


def write_csv(path, runs, several):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow((["build"] if several else []) + ["n", "repetition", "ms", "gops"])
        for r in runs:
            g = stats.gops(r["n"], r["ms"])
            w.writerow(([r["build"]] if several else []) + [r["n"], r["repetition"], r["ms"],
                                                             f"{g:.6f}" if g is not None else ""])


def fmt_num(v, form):
    return "-" if v is None or (isinstance(v, float) and math.isnan(v)) else format(v, form)


def comparison_lines(base, new, rows):
    yield f"base: {record.describe(base)}, from {base['file']}"
    yield f"new:  {record.describe(new)}, from {new['file']}"
    yield (f"{'N':>7} {'base ms':>9} {'new ms':>9} {'ratio':>7} {'base ±%':>8} {'new ±%':>8} {'p':>8}  verdict")
    notes = []
    for r in rows:
        if r["only_in"]:
            yield f"{r['n']:>7}  only in {r['only_in']}"
            continue
        yield (f"{r['n']:>7} {r['base_median_ms']:>9g} {r['new_median_ms']:>9g} {fmt_num(r['ratio'], '.3f'):>7} "
               f"{fmt_num(r['base_spread_pct'], '.1f'):>8} {fmt_num(r['new_spread_pct'], '.1f'):>8} "
               f"{fmt_num(r['p_value'], '.4f'):>8}  {r['verdict']}")
        if r["note"] and r["note"] not in notes:
            notes.append(r["note"])
    for note in notes:
        yield f"undecided: {note}"


def markdown_lines(pairs):
    for base, new, rows in pairs:
        yield f"**base:** {record.describe(base)}  "
        yield f"**new:** {record.describe(new)}"
        yield ""
        yield "| N | base ms | new ms | ratio | base ±% | new ±% | p | verdict |"
        yield "|---:|---:|---:|---:|---:|---:|---:|---|"
        for r in rows:
            if r["only_in"]:
                yield f"| {r['n']} | | | | | | | only in {r['only_in']} |"
                continue
            yield (f"| {r['n']} | {r['base_median_ms']:g} | {r['new_median_ms']:g} | {fmt_num(r['ratio'], '.3f')} | "
                   f"{fmt_num(r['base_spread_pct'], '.1f')} | {fmt_num(r['new_spread_pct'], '.1f')} | "
                   f"{fmt_num(r['p_value'], '.4f')} | {r['verdict']} |")
        yield ""


def labels(series):
    keys = ("label", "device", "backend", "binary", "file")
    return dict({k: series.get(k) for k in keys}, build=series.get("build"))


def json_rows(rows):
    out = []
    for r in rows:
        if r["only_in"]:
            out.append({"n": r["n"], "only_in": r["only_in"]})
        else:
            out.append({k: r[k] for k in ("n", "base_median_ms", "new_median_ms", "ratio", "p_value", "verdict",
                                          "base_spread_pct", "new_spread_pct", "base_runs", "new_runs", "note")})
    return out


def comparison_document(results):
    """compare --json: one comparison's object, or {"comparisons": [...]} of several."""
    docs = [{"base": labels(b), "new": labels(n), "rows": json_rows(r)} for b, n, r in results]
    return dict(schema=record.SCHEMA, **docs[0]) if len(docs) == 1 else {"schema": record.SCHEMA, "comparisons": docs}


def write_comparison(results, markdown=None, json_path=None):
    """Writes the Markdown and JSON forms asked for; OSError if one cannot be."""
    if markdown:
        Path(markdown).write_text("\n".join(markdown_lines(results)))
    if json_path:
        Path(json_path).write_text(json.dumps(comparison_document(results), indent=2) + "\n")
