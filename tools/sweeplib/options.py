"""The checks that the verbs' options get before any work: sizes the
benchmark can take, output paths that can be written, one path for one
output, and a figure format that can be drawn. Each failure is Usage: one
line, status 2."""

import argparse
import os
import re

from . import atomic
from .running import MAX_DIMENSION


class Usage(Exception):
    """A usage error: one line, status 2."""


class Parser(argparse.ArgumentParser):
    """argparse's parser, whose usage errors are one line, status 2."""

    def error(self, message):
        self.exit(2, f"{self.prog}: {message} (see {self.prog} --help)\n")


def _size(text, item):
    n = int(text)
    if n < 1:
        raise argparse.ArgumentTypeError(f"bad size {item!r}: a positive integer or a range A:B[:xF|:+S]")
    if n > MAX_DIMENSION:
        where = "" if item == text else f"{item}: "
        raise argparse.ArgumentTypeError(f"{where}{n} is larger than {MAX_DIMENSION}, the largest N the benchmark "
                                         f"takes (N*N must fit in 32 bits)")
    return n


def _range(item, m):
    start, stop = _size(m.group(1), item), _size(m.group(2), item)
    op, step = m.group(3) or "x", float(m.group(4) or 2)
    why = ("it ends below its start" if stop < start else "its factor must be above 1" if op == "x" and step <= 1
           else "its step must be at least 1" if op == "+" and step < 1 else None)
    if why:
        raise argparse.ArgumentTypeError(f"bad range {item!r}: {why}")
    sizes, n = [], start
    while n <= stop:
        sizes.append(int(n))
        n = n * step if op == "x" else n + step
        n = max(int(round(n)), sizes[-1] + 1)
    return sizes


def parse_sizes(text):
    """Numbers and ranges, separated by blanks or commas, each N from 1 to
    the benchmark's largest; a size given twice is run once, where first given."""
    sizes = []
    for item in re.split(r"[\s,]+", text.strip()):
        if not item:
            continue
        m = re.fullmatch(r"(\d+):(\d+)(?::([x+])(\d+(?:\.\d+)?))?", item)
        if m:
            sizes += _range(item, m)
        elif item.isdigit():
            sizes.append(_size(item, item))
        else:
            raise argparse.ArgumentTypeError(f"bad size {item!r}: a positive integer or a range A:B[:xF|:+S]")
    if not sizes:
        raise argparse.ArgumentTypeError("no sizes given")
    return list(dict.fromkeys(sizes))


def _identity(path):
    """What makes two paths one file: the file they end at once links are
    followed, and where it exists its device and inode, which hard links
    share."""
    real = os.path.realpath(path)
    try:
        st = os.stat(real)
    except OSError:
        return {real}
    return {real, (st.st_dev, st.st_ino)}


def check_writable(path, option):
    """Raises Usage unless path can be written, so that a sweep does not run
    for an hour and then lose its results to a typo. It tries what the write
    will do (see atomic): a new file made and removed beside the file the
    path ends at, which needs the folder, not the file. An existing file
    must be a regular file open to writing, so that a read-only file stays
    refused. Nothing is left behind: as root, access checks say yes to
    paths that cannot be written, so only the attempt tells."""
    if not path:
        raise Usage(f"{option}: an empty path")
    if os.path.isdir(path) or path.endswith(os.sep):
        raise Usage(f"{option} {path}: is a folder")
    target = os.path.realpath(path)
    folder = os.path.dirname(target)
    if not os.path.isdir(folder):
        shown = os.path.dirname(path) or "."
        raise Usage(f"{option} {path}: the folder {folder if os.path.islink(path) else shown} does not exist")
    if os.path.exists(target):
        if not os.path.isfile(target):
            raise Usage(f"{option} {path}: not a regular file, which the write would replace")
        try:
            os.close(os.open(target, os.O_WRONLY | os.O_APPEND | os.O_NONBLOCK))
        except OSError as e:
            raise Usage(f"{option} {path}: cannot be written ({e.strerror})")
    try:
        atomic.attempt(path)
    except OSError as e:
        raise Usage(f"{option} {path}: cannot be written, since no file can be made in {folder} ({e.strerror})")


def check_outputs(outputs, inputs=()):
    """outputs: [(option, path or None)]. Each path given must be writable,
    and no two outputs, nor an output and an input file, may be one file:
    the same path once links are followed, or hard links to one file."""
    seen = {key: f"the input {f}" for f in inputs for key in _identity(f)}
    for option, path in outputs:
        if path is None:
            continue
        check_writable(path, option)
        keys = _identity(path)
        same = next((seen[k] for k in keys if k in seen), None)
        if same:
            raise Usage(f"{option} {path}: the same file as {same}; give each output a path of its own")
        seen.update((k, f"{option}'s") for k in keys)


def check_figure_format(path, option):
    """Raises Usage unless matplotlib can draw into a file of path's suffix."""
    from matplotlib.figure import Figure

    suffix = os.path.splitext(path)[1][1:].lower()
    kinds = Figure().canvas.get_supported_filetypes()
    if suffix not in kinds:
        raise Usage(f"{option} {path}: not a figure format that can be drawn (the suffix names it: "
                    f"{', '.join('.' + k for k in sorted(kinds))})")
