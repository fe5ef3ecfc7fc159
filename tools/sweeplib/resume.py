"""Going on with a sweep from its record (--resume): what the record was
asked for, held against what this sweep is asked for, and the runs and
checks it already holds, which the sweep then does not make again."""

import itertools
import os

from . import journal, record, running


class Refused(Exception):
    """A record that this sweep cannot go on with, and why, in one line."""


# The settings a record keeps and a resume holds to: (argument, option).
# One left out on the command line is the record's; one given must match.
SETTINGS = (("meter", "--meter"), ("check", "--check"), ("timeout", "--timeout"), ("warmup", "--warmup"),
            ("keep_going", "--keep-going"), ("backend", "--backend"), ("until_decided", "--until-decided"),
            ("max_repeat", "--max-repeat"), ("alpha", "--alpha"), ("threshold", "--threshold"))


def asked(args, plan):
    """What the sweep was asked for, as the record keeps it: under
    --until-decided the stopping rule's settings as it used them and no
    repetitions, which the rule decides; without, its repetitions."""
    kept = {name: getattr(args, name) for name, _ in SETTINGS}
    until = plan.until
    kept.update(check=bool(args.check), keep_going=bool(args.keep_going), until_decided=bool(until), warmup=plan.warmup,
                max_repeat=until["looks"][-1] if until else None, alpha=until["alpha"] if until else None,
                threshold=until["threshold"] if until else None)
    # plan.sizes itself: under the default range's budget it grows as the sweep goes.
    return dict(sizes=plan.sizes, repeat=None if until else plan.repeat, budget_s=plan.budget, **kept,
                builds=[{"label": b.label, "binary": str(b.path), "digest": b.digest} for b in plan.builds])


def read(path):
    """The record at path with what its journal holds besides, None where
    there is none yet (a job's first start), or Refused: one that compare
    and plot would refuse, one that does not say what its sweep was asked
    for, and one whose sweep still runs. It adds "unended" (why its sweep
    did not end, or None) and "taken_in" (the journal's entries taken in)."""
    if not os.path.lexists(path):
        return None
    try:
        doc = record.read(path, begun=True)
    except record.RecordError as e:
        raise Refused(f"--resume: {e}")
    if doc["schema"] != record.SCHEMA or not isinstance(doc.get("asked"), dict):
        raise Refused(f"--resume: {path} is a record of schema {doc['schema']!r} that does not say what its sweep "
                      f"was asked for, so it cannot be resumed (compare and plot still read it); start a new record")
    # A sweep whose journal says it has ended writes the record no more, though its process may linger.
    if doc.get("state") == "running" and not journal.ended(journal.unread(doc, path)) and \
            record.writer_alive(doc.get("writer")):
        raise Refused(f"--resume: {path} is still being written: {record.unended(doc, path)}; let that sweep end, "
                      "or stop it, first")
    doc["unended"] = record.unended(doc, path)
    try:
        _check_shape(doc)
    except (KeyError, TypeError, ValueError, AssertionError):
        raise Refused(f"--resume: {path} is not a record as the sweep writes it")
    doc["taken_in"] = len(journal.measured(journal.unread(doc, path))) if doc.get("state") == "running" else 0
    return doc


def _check_shape(doc):
    a = doc["asked"]
    assert all(isinstance(n, int) for n in a["sizes"]) and (a["repeat"] is None) == bool(a.get("until_decided"))
    assert all(isinstance(b["label"], str) and isinstance(b["binary"], str) for b in a["builds"])
    labels = [b["label"] for b in a["builds"]]
    for s in doc["series"]:
        assert s["label"] in labels
        for r in s["runs"] + s["failures"]:
            assert r["n"] in a["sizes"] and r["repetition"] in range(1, (a["repeat"] or a["max_repeat"]) + 1)
        for c in s["checks"]:
            assert c["n"] in a["sizes"] and c["verdict"] in ("PASS", "FAIL", "error")


def _with(option, value):
    """How a setting reads: 'without --check', 'with --timeout 5'."""
    if value is None or value is False:
        return f"without {option}"
    return f"with {option}" if value is True else f"with {option} {value:g}" if isinstance(value, float) \
        else f"with {option} {value}"


def settle(args, doc, path):
    """Fills in what the command line left out from the record, and refuses
    what it asks for that the record's runs were not made with: sizes or
    repetitions that are not a superset of the record's, or other settings."""
    a = doc["asked"]
    if args.sizes is None:
        args.sizes = list(a["sizes"])
    else:
        dropped = [n for n in a["sizes"] if n not in args.sizes]
        if dropped:
            raise Refused(f"--sizes: {path} also holds N = {', '.join(map(str, dropped))}, which this sweep leaves "
                          "out; a resume may add sizes, not drop them")
    if args.repeat is None:
        args.repeat = a["repeat"]
    elif a["repeat"] is not None and args.repeat < a["repeat"]:
        raise Refused(f"--repeat {args.repeat}: {path} was asked for {a['repeat']} repetitions; a resume may add "
                      "repetitions, not drop them")
    for name, option in SETTINGS:
        given, then = getattr(args, name), a.get(name)
        if given is None:
            setattr(args, name, then)
        elif given != then:
            raise Refused(f"{option}: {path} was measured {_with(option, then)}, and this sweep is asked to run "
                          f"{_with(option, given)}; resume it with the same settings, or start a new record")
    if args.bin is None:
        args.bin = [running.Build(b["label"], os.path.abspath(b["binary"])) for b in a["builds"]]


def _same_binary(build, then):
    """Whether a build named by its path alone is the record's: the same
    file by its real path, or the same contents."""
    return (os.path.realpath(build.path) == os.path.realpath(then["binary"]) or
            build.digest is not None and build.digest == then.get("digest"))


def check_builds(plan, doc, path):
    """Refuses builds other than the record's: other labels, or a binary
    whose contents differ from the one the record was measured with. A
    build given by its path alone, spelt otherwise than the record spells
    it, is the record's where it is the same binary, and takes its label."""
    theirs = doc["asked"]["builds"]
    if len(plan.builds) == len(theirs):
        for b, then in zip(plan.builds, theirs):
            if not b.named and b.label != then["label"] and _same_binary(b, then):
                b.label = then["label"]
    leave_out = "; --bin may be left out, and the resume runs the record's own"
    if [b.label for b in plan.builds] != [b["label"] for b in theirs]:
        raise Refused(f"--bin: {path} was measured with the builds {', '.join(b['label'] for b in theirs)}, and "
                      f"this sweep names {', '.join(b.label for b in plan.builds)}{leave_out}")
    for b, then in zip(plan.builds, theirs):
        if b.digest != then.get("digest"):
            raise Refused(f"--bin {b.label}: {b.path} is not the binary that {path} was measured with (its contents "
                          f"differ; a rebuild makes another binary); resume with that one, or start a new record")


def outcome_of(doc, plan):
    """The runs and checks the record holds, each build's as the record
    lists them, the builds interleaved as the sweep made them; so a resume
    keeps what the record holds as it was, and appends to it."""
    order = {(n, rep): i for i, (n, rep) in enumerate((n, rep) for n in plan.sizes for rep in range(1, plan.repeat + 1))}
    runs, checks = [], []
    for s in doc["series"]:
        label = s["label"]
        own = [dict({k: r[k] for k in record.READINGS if k in r}, build=label) for r in s["runs"]]
        # A failure goes before the run that made it again, else where the
        # sweep would have made it.
        for f in s["failures"]:
            key = order[(f["n"], f["repetition"])]
            at = next((i for i, r in enumerate(own) if order[(r["n"], r["repetition"])] >= key and r["ms"] is not None),
                      len(own))
            own.insert(at, {"build": label, "n": f["n"], "repetition": f["repetition"], "ms": None, "error": f["error"]})
        runs.append(own)
        checks.append([dict({"build": label, "n": c["n"], "verdict": c["verdict"], "detail": c.get("detail", "")},
                            **({"seed": c["seed"]} if "seed" in c else {})) for c in s["checks"]])
    out = running.Outcome(loads=[dict(x) for x in doc.get("loads", [])])
    out.runs = [r for group in itertools.zip_longest(*runs) for r in group if r is not None]
    out.checks = [c for group in itertools.zip_longest(*checks) for c in group if c is not None]
    return out


def other_machine(doc, machine):
    """What differs between the machine the record was measured on and
    this one, as a line, or None."""
    then = doc["series"][0].get("machine", {}) if doc["series"] else {}
    differ = [f"{key} {then.get(key)!r}, now {machine.get(key)!r}" for key in ("host", "cpu", "gpu")
              if key in then and then.get(key) != machine.get(key)]
    return "; ".join(differ) or None
