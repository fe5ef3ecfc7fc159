"""The journal beside a sweep's record (its path and ".journal"): what the
sweep has made since the record was last written whole, one line per run,
check or load, each on disk before the sweep goes on. So a checkpoint costs
one short line, whatever the record's length, and the record itself is
written whole only now and then (see checkpoint).

The first line names the journal's token, which the record that goes with
it holds under "journal" with the count of entries it already contains:
    {"journal": 1, "token": T}
    {"seq": 1, "run": {"build", "n", "repetition", "ms", ...}}
    {"seq": 2, "check": {"build", "n", "verdict", "detail", "seed"}}
    {"seq": 3, "load": {"n", "before", "after"?}, "i": index in the record's loads}
    {"seq": 4, "ended": {"state", "reason"}}, where the sweep ended and its last write of the record failed
A journal whose token is not the record's is an older one: the record holds
all of it. A line cut short (a kill or a full disk while it was written)
ends what the journal says."""

import errno
import json
import os
import uuid

from . import atomic

VERSION = 1


def path_for(record_path):
    return f"{record_path}.journal"


def new_token():
    return uuid.uuid4().hex


class Journal:
    """An open journal, begun empty with its first line."""

    def __init__(self, path, token):
        atomic.replace(path, lambda f: f.write(json.dumps({"journal": VERSION, "token": token}) + "\n"))
        self.path = path
        self.fd = os.open(path, os.O_WRONLY | os.O_APPEND)
        self.entries = 0

    def append(self, kind, value, **more):
        """One entry, synced to disk before it returns."""
        line = json.dumps({"seq": self.entries + 1, kind: value, **more}) + "\n"
        atomic.write_all(self.fd, line.encode())
        os.fsync(self.fd)
        if os.fstat(self.fd).st_nlink == 0:  # its folder or the file was removed: the line is nowhere
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), self.path)
        self.entries += 1

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def read(path, token):
    """The whole entries of the journal at path that belongs to token, in
    order; none where there is no such journal."""
    try:
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
    except FileNotFoundError:
        return []
    try:
        head = json.loads(lines[0])
    except ValueError:
        return []
    if not isinstance(head, dict) or token is None or head.get("token") != token:
        return []
    entries = []
    for line in lines[1:-1]:  # the last one has no newline after it: it is empty or cut short
        try:
            entry = json.loads(line)
        except ValueError:
            break
        if not isinstance(entry, dict) or entry.get("seq") != len(entries) + 1:
            break
        entries.append(entry)
    return entries


def unread(doc, path):
    """The entries of the record's journal that the record at path does not
    hold yet."""
    kept = doc.get("journal")
    if not isinstance(kept, dict) or not isinstance(kept.get("entries"), int):
        return []
    return read(path_for(path), kept.get("token"))[kept["entries"]:]


def measured(entries):
    """The entries that hold what the sweep measured: runs, checks and loads."""
    return [e for e in entries if "run" in e or "check" in e or "load" in e]


def ended(entries):
    """{"state", "reason"} where the journal says that its sweep ended and
    could not write the record a last time, else None."""
    return next((e["ended"] for e in entries if isinstance(e.get("ended"), dict)), None)


def take_in(doc, entries):
    """The record with the journal's entries in it, as the sweep would have
    written it whole: each run and check in its build's series, each load
    in its place, and a size that the default range added in its sizes."""
    series = {s.get("label"): s for s in doc["series"]}
    sizes = doc["asked"]["sizes"]
    for entry in entries:
        if "run" in entry:
            run = entry["run"]
            if run["n"] not in sizes:
                sizes.append(run["n"])
            own = series[run["build"]]
            if run.get("ms") is None:
                own["failures"].append({"n": run["n"], "repetition": run["repetition"], "error": run["error"]})
            else:
                own["runs"].append({k: v for k, v in run.items() if k != "build"})
        elif "check" in entry:
            check = entry["check"]
            series[check["build"]]["checks"].append({k: v for k, v in check.items() if k != "build"})
        elif "load" in entry:
            loads, i = doc.setdefault("loads", []), entry["i"]
            if i < len(loads):
                loads[i] = entry["load"]
            else:
                loads.append(entry["load"])
    return doc
