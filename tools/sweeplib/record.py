"""The sweep's record: what was built (the machine it ran on is host.py's),
and the versioned JSON that holds every series with its raw repetitions.

Schema 3:
    {"schema": 3, "state": "running"|"interrupted"|"ended", "complete": bool, "error": str|null,
     "meter": "events"|"window"|"line",
     "asked": {"sizes": [N, ...], "repeat", "warmup", "budget_s", "meter", "check", "timeout", "keep_going",
               "backend", "until_decided", "max_repeat", "alpha", "threshold",
               "builds": [{"label", "binary", "digest": "sha256:..."}]},
     "missing": [{"build", "n", "repetitions": [...], "check": bool}],
     "loads": [{"n", "before", "after"?}],
     "writer": {"host", "pid", "started"}, "written": "2026-01-02T03:04:05Z",
     "journal": {"token", "entries"}|null,
     "machine": {...the host...},
     "series": [{"label", "binary", "backend", "device",
                 "build": {...as embedded in the binary...},
                 "machine": {...the host, as that build saw it...},
                 "runs": [{"n", "repetition", "ms", "window_us"?, "event_ms"?, "gops"}],
                 "summary": [...], "failures": [{"n", "repetition", "error"}],
                 "checks": [{"n", "verdict": "PASS"|"FAIL"|"error", "detail", "seed"}]}]}
"ms" is the benchmark's line as printed; builds that give the precise report
add "window_us" and "event_ms". "meter" is the one meter that every
"summary" and "gops" of the file is on: the one the sweep was asked for, else
the finest that every run of every series has. "complete" is true only when
every run asked for succeeded and every check passed; each run that failed is
in its series' "failures" with its message. Under --check, "checks" holds the
checker's verdict at each size, and the seed of its fast check's vectors.
"loads" is the machine's one-minute load average before and after each size
that the sweep ran. A sweep of one build also has the top-level
"runs" and "summary" that files before the schema had.

A sweep under --until-decided adds
    "until_decided": {"rule": "compare"|"median", "alpha", "threshold",
                      "looks": [repetitions, ...], "level": alpha/len(looks),
                      "meter", "sizes": [{"n", "made", "stopped_at", "reason",
                                          "verdicts"}]}
the stopping rule's settings (see stopping.py), and for each size the
repetitions made, the look at which it stopped ("stopped_at", null while it
needed more), why ("decided" or "last look") and the verdicts there.

The sweep writes the record whole as it goes (each run and check between
two such writes goes into its journal, see journal.py), so "state" is
"running" until it stops: "interrupted" by a signal, else "ended"; and
"complete" is false until it has ended with nothing missing. "writer" is the
process that writes it, and "written" the time of its last whole write, so
that a record whose sweep was killed can be told from one whose sweep
still runs. "asked" is
what the sweep was asked for, which a resume holds to: the sizes as chosen
(by the default range too, which grows them until a run takes longer than
"budget_s"; a resume runs those it chose), the settings as given (null where
left to the default; "warmup" as used) and each build with a digest of its
binary. "missing" is what of that the record still lacks: per
build and size, the repetitions not yet made (a failed run is made again,
its failure kept in "failures"; under --until-decided, none where the rule
has stopped the size) and whether the check is.

Schema 2 has "meter" in each series instead, each series summarised on its
own finest meter; schema 1 has "ms" alone, without "meter" and "failures".
Both are read: compare and plot summarise the runs themselves.
"""

import datetime
import hashlib
import json
import math
import os
import platform
import time
from pathlib import Path

from . import atomic, host, journal, stats
from .running import MAX_DIMENSION

SCHEMA = 3
READS = (1, 2, 3)
_INFO_START, _INFO_END = b"MATRIX_BENCHMARK_BUILD_INFO\n", b"END_BUILD_INFO"
# What a run in the record holds of what it measured.
READINGS = ("n", "repetition", "ms", "window_us", "event_ms")


class RecordError(Exception):
    """A file that compare or plot cannot use, with the reason in one line."""


def _embedded_facts(data):
    """The build record CMake embeds in this project's tools, or {}."""
    facts = {}
    start = data.find(_INFO_START)
    if start >= 0:
        end = data.find(_INFO_END, start)
        for line in data[start + len(_INFO_START):end].decode(errors="replace").splitlines():
            key, _, value = line.partition("=")
            facts[key] = {"true": True, "false": False}.get(value, value)
    return facts


def build_facts(binary, backend=None):
    """What the binary says it was built as, from one read of it (the text
    CMake embeds in this project's tools): backend, portable or native,
    compilers, flags, commit, and "precise" True where it gives the precise
    report. For a binary that says nothing, backend is the one given, else
    told by the driver library the CUDA runtime names; what a binary says
    wins over backend, so a backend that differs from the one given is the
    binary's own word."""
    try:
        data = Path(binary).read_bytes()
    except OSError:
        data = b""
    facts = _embedded_facts(data)
    if "backend" not in facts:
        facts["backend"] = backend or (("cuda" if b"libcuda.so" in data else "cpu") if data else "unknown")
    return facts


def digest(binary):
    """"sha256:..." of the binary's contents, which tells a rebuilt binary
    from the one a record was measured with; None if it cannot be read."""
    h = hashlib.sha256()
    try:
        with open(binary, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
    except OSError:
        return None
    return f"sha256:{h.hexdigest()}"


def timestamp(seconds):
    """Seconds since the epoch as the record keeps a time: ISO 8601, UTC, to the second."""
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _seconds(text):
    try:
        return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(
            tzinfo=datetime.timezone.utc).timestamp()
    except (TypeError, ValueError):
        return None


def writer_facts():
    """The process that writes a record: its host, pid and start, which
    tell it from a later process that has its pid."""
    started = (host.process(os.getpid()) or (None, None))[1]
    return {"host": platform.node(), "pid": os.getpid(), "started": timestamp(started or time.time())}


def writer_alive(writer):
    """Whether the process that wrote a record still runs: True or False on
    this host, None on another, where it cannot be told."""
    if not isinstance(writer, dict) or writer.get("host") != platform.node() or not isinstance(writer.get("pid"), int):
        return None
    pid = writer["pid"]
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except (PermissionError, OverflowError, ValueError):
        pass
    process, then = host.process(pid), _seconds(writer.get("started"))
    if process is None or then is None:
        return True
    # A killed sweep stays a zombie until its parent, or init, reaps it.
    state, started = process
    # Both from the same clock ticks and boot time, so a second or two apart at most.
    return state not in "ZX" and abs(started - then) < 3


def unended(doc, path):
    """Why a record whose sweep did not end is not whole, in a sentence,
    or None: its sweep still running, or stopped without ending."""
    if doc.get("state") != "running":
        return None
    writer = doc.get("writer")
    written = doc.get("written")
    try:  # the journal's last line is later than the record's last whole write
        entries = journal.unread(doc, path)
        journal_time = os.stat(journal.path_for(path)).st_mtime if entries else None
    except OSError:
        entries, journal_time = [], None
    at = timestamp(journal_time) if journal_time else written or "an unknown time"
    last = journal.ended(entries)
    if last is not None:
        stopped = "was interrupted" if last.get("state") == "interrupted" else "ended"
        return (f"its sweep {stopped} at {at}, but its last write of the record failed ({last.get('reason')}); "
                "its journal holds what the record lacks")
    if not isinstance(writer, dict):
        return "its sweep did not end: it is still running, or it was killed"
    where = f"{writer.get('host')} (pid {writer.get('pid')})"
    alive = writer_alive(writer)
    if alive:
        return f"still running on {where}"
    if alive is None:
        return f"its sweep ran on {where}, which cannot be told from here, and last wrote at {at} without ending"
    return f"its sweep stopped at {at} without ending (killed?)"


def make_series(build, outcome, machine):
    """The series of one build: its runs with every reading, its failed runs
    apart, its checks where the sweep made them, and its facts. It holds no
    summary: those are made where they are shown, on the meter in use."""
    facts = build.facts
    own = [r for r in outcome.runs if r["build"] == build.label]
    return {"label": build.label, "binary": str(build.path), "backend": facts["backend"],
            "device": host.device_name(facts["backend"], machine), "build": facts,
            "machine": dict(machine, workers=host.workers() if facts["backend"] == "cpu" else None),
            "runs": [{k: r[k] for k in READINGS if k in r} for r in own if r["ms"] is not None],
            "failures": [{"n": r["n"], "repetition": r["repetition"], "error": r["error"]}
                         for r in own if r["ms"] is None],
            "checks": [{k: c[k] for k in ("n", "verdict", "detail", "seed") if k in c} for c in outcome.checks
                       if c["build"] == build.label]}


def _summarised(series, meter):
    """The series as the record shows it: each run's GOPS and the summary on that meter."""
    runs = [dict(r, gops=stats.gops(r["n"], stats.reading_ms(r, meter))) for r in series["runs"]]
    return dict(series, runs=runs, summary=stats.summarise(series["runs"], meter))


def make_document(series, machine, meter, complete=True, error=None, until_decided=None, state="ended", asked=None,
                  missing=None, loads=(), written_by=None):
    """The record of a sweep, every summary and GOPS on meter; until_decided
    is the stopping rule's part, under --until-decided; with what the sweep
    was asked for and still lacks, where it says so, and the machine's load
    at each size; written_by adds the "writer", "written" and "journal"
    that a sweep keeps as it goes."""
    series = [_summarised(s, meter) for s in series]
    doc = {"schema": SCHEMA, "state": state, "complete": complete, "error": error, "meter": meter,
           "loads": [dict(x) for x in loads], **(written_by or {})}
    if asked is not None:
        doc.update(asked=asked, missing=missing or [])
    if until_decided:
        doc["until_decided"] = until_decided
    if len(series) == 1:
        s = series[0]
        # As files before the schema had them.
        doc["machine"] = {"cpu": machine["cpu"], "cores": machine["cores"], "gpu": machine["gpu"],
                          "backend": s["backend"], "binary": s["binary"]}
        doc["runs"] = s["runs"]
        doc["summary"] = s["summary"]
    else:
        doc["machine"] = machine
    doc["series"] = series
    return doc


def write(path, doc):
    """The record at path, whole or not at all (see atomic), in standard
    JSON: a value that is not finite raises rather than being written."""
    atomic.replace(path, lambda f: f.write(json.dumps(doc, indent=2, allow_nan=False) + "\n"))


def _read_document(path):
    try:
        doc = json.loads(Path(path).read_text())
    except OSError as e:
        raise RecordError(f"{path}: cannot read it: {e.strerror}")
    except (ValueError, UnicodeDecodeError):
        raise RecordError(f"{path}: not a sweep result (not JSON)")
    if not isinstance(doc, dict) or "series" not in doc and "runs" not in doc:
        raise RecordError(f"{path}: not a sweep result (no series)")
    if "schema" not in doc:
        raise RecordError(f"{path}: a sweep result without a schema, from before schema 1; run the sweep again")
    if doc["schema"] not in READS or isinstance(doc["schema"], bool):
        known = ", ".join(str(v) for v in READS)
        raise RecordError(f"{path}: schema {doc['schema']!r} is not one this sweep knows (it reads {known})")
    if not isinstance(doc.get("complete", True), bool):
        raise RecordError(f'{path}: "complete" is {json.dumps(doc["complete"])}, not true or false')
    return doc


def _shown(value):
    return json.dumps(value)[:40]


def _is_size(n):
    return isinstance(n, int) and not isinstance(n, bool) and 1 <= n <= MAX_DIMENSION


def _is_reading(value, integer=False):
    kinds = int if integer else (int, float)
    return isinstance(value, kinds) and not isinstance(value, bool) and math.isfinite(value) and value >= 0


# The readings a run may have, and whether each is a whole number.
_READINGS = (("ms", False), ("window_us", True), ("event_ms", False))


def _check_run(where, r):
    if not isinstance(r, dict):
        raise RecordError(f"{where}: not an object but {_shown(r)}")
    if not _is_size(r.get("n")):
        raise RecordError(f'{where}: "n" is {_shown(r.get("n"))}, not a size from 1 to {MAX_DIMENSION}')
    for key, integer in _READINGS:
        if (key == "ms" or key in r) and not _is_reading(r.get(key), integer):
            unit = "microseconds" if integer else "milliseconds"
            raise RecordError(f'{where}: "{key}" is {_shown(r.get(key))}, not a time in {unit}')


def _check_sizes(where, items, name):
    if not isinstance(items, list) or not all(isinstance(x, dict) and _is_size(x.get("n")) for x in items):
        raise RecordError(f'{where}: "{name}" is not a list of objects each with its size "n"')


def _check_series(where, s, begun=False):
    if not isinstance(s, dict):
        raise RecordError(f"{where}: not an object but {_shown(s)}")
    for key in ("label", "device", "backend", "binary"):
        if key in s and not isinstance(s[key], str):
            raise RecordError(f'{where}: "{key}" is {_shown(s[key])}, not a text')
    runs = s.get("runs")
    # A series whose every run failed (timed out, say) is shown with its failures.
    if not isinstance(runs, list) or not runs and not begun and not s.get("failures"):
        raise RecordError(f"{where} has no raw repetitions (runs with n and ms)")
    for j, r in enumerate(runs):
        _check_run(f"{where}, run {j + 1}", r)
    for name in ("failures", "checks"):
        if name in s:
            _check_sizes(where, s[name], name)
    if any(c.get("verdict") not in ("PASS", "FAIL", "error") for c in s.get("checks", [])):
        raise RecordError(f'{where}: a check whose "verdict" is not PASS, FAIL or error')


def _take_in_journal(doc, path):
    """The runs and checks of a record whose sweep did not end that only its
    journal holds yet, taken into it, so that every reader sees what was
    written; each is then checked as the record's own are."""
    if doc.get("state") != "running":
        return
    where = journal.path_for(path)
    try:
        entries = journal.unread(doc, path)
    except OSError as e:
        raise RecordError(f"{path}: cannot read its journal {where}: {e.strerror}")
    try:
        if entries:
            journal.take_in(doc, entries)
    except (KeyError, TypeError, ValueError, AttributeError):
        raise RecordError(f"{path}: its journal {where} does not go with it")


def read(path, begun=False):
    """The document of a sweep result, with what its journal holds besides,
    or RecordError naming the file, and the series, run and field that it
    cannot use: the one check of a record wherever it is read. begun lets a
    series have no runs yet, as in a record that a resume goes on with."""
    doc = _read_document(path)
    _take_in_journal(doc, path)
    series = doc.get("series")
    if not isinstance(series, list) or not series:
        raise RecordError(f"{path}: no series")
    loads = doc.get("loads", [])
    if not isinstance(loads, list) or not all(isinstance(x, dict) and _is_size(x.get("n")) and
                                              all(_is_reading(x.get(k)) for k in ("before", "after") if k in x)
                                              for x in loads):
        raise RecordError(f'{path}: "loads" is not a list of sizes with their load averages')
    for i, s in enumerate(series):
        _check_series(f"{path}: series {i + 1}" + (f" ({s['label']})" if isinstance(s, dict) and
                                                   isinstance(s.get("label"), str) else ""), s, begun)
    _until_decided(doc, path)
    return doc


def load(path):
    """The series of a sweep result, each with the "file" it came from,
    whether that file is "complete", and the "digest" of its binary where
    the record has it; or RecordError (see read)."""
    doc = read(path)
    series, loads = doc["series"], doc.get("loads", [])
    asked = doc.get("asked")
    builds = asked.get("builds") if isinstance(asked, dict) else None
    digests = {b["label"]: b["digest"] for b in builds if isinstance(b, dict) and isinstance(b.get("label"), str)
               and isinstance(b.get("digest"), str)} if isinstance(builds, list) else {}
    for i, s in enumerate(series):
        s.setdefault("label", f"series {i + 1}")
        s["file"] = str(path)
        s["digest"] = digests.get(s["label"])
        if doc["schema"] >= 3:  # the one meter of the record's summaries; schema 2 has it in each series
            s["meter"] = doc.get("meter")
        # A record is whole only once its sweep has ended with nothing
        # missing, whatever an earlier sweep wrote in "complete".
        s["complete"] = doc.get("complete", True) and doc.get("state", "ended") == "ended" and not doc.get("missing")
        s["unended"] = unended(doc, path)
        s["until_decided"] = _until_decided(doc, path)
        s["loads"] = loads
    return series


def _until_decided(doc, path):
    """The record's stopping rule, None without one, or RecordError naming
    the field that compare cannot use."""
    until = doc.get("until_decided")
    if until is None:
        return None
    if not isinstance(until, dict):
        raise RecordError(f"{path}: until_decided is not one the sweep writes")
    count = lambda v: isinstance(v, int) and not isinstance(v, bool) and v > 0
    share = lambda v: isinstance(v, float) and 0 < v < 1
    entry = lambda e: (isinstance(e, dict) and count(e.get("n")) and isinstance(e.get("made"), int) and
                       (e.get("stopped_at") is None or count(e["stopped_at"])))
    checks = {"rule": lambda v: v in ("compare", "median"),
              "looks": lambda v: isinstance(v, list) and v and all(map(count, v)),
              "alpha": lambda v: share(v) and v < 0.5, "level": share,
              "threshold": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool) and v >= 0,
              "meter": lambda v: v in stats.METERS,
              "sizes": lambda v: isinstance(v, list) and all(map(entry, v))}
    for name, ok in checks.items():
        if not ok(until.get(name)):
            raise RecordError(f"{path}: until_decided.{name} is not one the sweep writes")
    return until


def describe(series):
    """'label: device (backend backend)', as plots and tables name a series."""
    return f"{series['label']}: {series.get('device', '?')} ({series.get('backend', '?')} backend)"
