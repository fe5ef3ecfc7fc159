"""What compare and plot say beside their figures: a record that is not
whole (a sweep that did not end, runs that failed, checks that did not pass),
and a size measured while the machine was loaded, or more loaded on one side
than the other."""


def _failed_sizes(series):
    return sorted({f["n"] for f in series.get("failures", [])})


def _failed_checks(series):
    return sorted({(c["n"], c["verdict"]) for c in series.get("checks", []) if c["verdict"] != "PASS"})


def whole(series):
    """Whether the series' record ended complete, with no failed run or check."""
    return series.get("complete", True) and not _failed_sizes(series) and not _failed_checks(series)


def file_lines(files):
    """One line for each file, of [(path, series)], whose record is not whole."""
    for path, series in files:
        said = []
        unended = next((s["unended"] for s in series if s.get("unended")), None)
        if unended:
            said.append(f"incomplete: {unended}")
        elif not all(s.get("complete", True) for s in series):
            said.append("incomplete (not every run asked for succeeded, or the sweep did not end)")
        for s in series:
            failed, checks = _failed_sizes(s), _failed_checks(s)
            if failed:
                said.append(f"{s['label']}'s runs failed at N={', '.join(map(str, failed))}")
            if checks:
                said.append(f"{s['label']}'s check did not pass at " + ", ".join(f"N={n} ({v})" for n, v in checks))
        if said:
            yield f"{path}: " + "; ".join(said)


def _share(series):
    """(cores, cpus) where the sweep was allowed fewer cores than the
    machine has, else None: the machine's load average falls on its cores
    in that share, as other work spread over the machine does."""
    machine = series.get("machine") or {}
    cores, cpus = machine.get("cores"), machine.get("cpus")
    return (cores, cpus) if isinstance(cores, int) and isinstance(cpus, int) and 0 < cores < cpus else None


def same_binary(base, new):
    """The line that says base and new were measured with one binary, or None."""
    if not base.get("digest") or base.get("digest") != new.get("digest"):
        return None
    return (f"{base['label']} and {new['label']} are one binary ({base['digest'][:19]}...): their difference is the "
            "machine's, not the build's")


def _load(series, n):
    """The highest one-minute load average measured around N, on the cores
    the sweep was allowed, or None."""
    values = [x[k] for x in series.get("loads", []) if x["n"] == n for k in ("before", "after") if k in x]
    share = _share(series)
    return max(values) * (share[0] / share[1] if share else 1) if values else None


def _workers(series):
    machine = series.get("machine") or {}
    return machine.get("workers") or machine.get("cores")


def row_notes(base, new, n):
    """Short notes for the row of N: where either side's runs or checks
    failed there, where a load exceeded the workers, or where the two
    sides' loads differ by more than one."""
    notes = []
    if any(n in _failed_sizes(s) or any(m == n for m, _ in _failed_checks(s)) for s in (base, new)):
        notes.append("not whole: runs or a check failed here")
    loads = [(_load(s, n), _workers(s), _share(s)) for s in (base, new)]
    sides = [("", loads[0])] if loads[0] == loads[1] else zip(("base ", "new "), loads)  # one record: one machine
    for side, (load, workers, share) in sides:
        if load is not None and workers and load > workers:
            on = f" (on its {share[0]} of {share[1]} cores)" if share else ""
            notes.append(f"{side}ran at load {load:.1f}{on} on {workers} workers")
    if loads[0][0] is not None and loads[1][0] is not None and abs(loads[0][0] - loads[1][0]) > 1:
        notes.append(f"loads differ: {loads[0][0]:.1f} and {loads[1][0]:.1f}")
    return notes
