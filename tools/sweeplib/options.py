"""The checks that the verbs' options get before any work: sizes the
benchmark can take, output paths that can be written, one path for one
output, and a figure format that can be drawn. Each failure is Usage: one
line, status 2."""

import argparse
import os
import re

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


def check_writable(path, option):
    """Raises Usage unless path can be written, so that a sweep does not run
    for an hour and then lose its results to a typo. The file is opened for
    appending (and removed again if it was new): as root, access checks say
    yes to paths that cannot be written."""
    if not path:
        raise Usage(f"{option}: an empty path")
    folder = os.path.dirname(path) or "."
    if os.path.isdir(path):
        raise Usage(f"{option} {path}: is a folder")
    if not os.path.isdir(folder):
        raise Usage(f"{option} {path}: the folder {folder} does not exist")
    existed = os.path.lexists(path)
    try:
        os.close(os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_NONBLOCK, 0o666))
    except OSError as e:
        raise Usage(f"{option} {path}: cannot be written ({e.strerror})")
    if not existed:
        os.unlink(path)


def check_outputs(outputs, inputs=()):
    """outputs: [(option, path or None)]. Each path given must be writable,
    and no two outputs, nor an output and an input file, may be one file."""
    seen = {os.path.realpath(f): f"the input {f}" for f in inputs}
    for option, path in outputs:
        if path is None:
            continue
        check_writable(path, option)
        real = os.path.realpath(path)
        if real in seen:
            raise Usage(f"{option} {path}: the same file as {seen[real]}; give each output a path of its own")
        seen[real] = f"{option}'s"


def check_figure_format(path, option):
    """Raises Usage unless matplotlib can draw into a file of path's suffix."""
    from matplotlib.figure import Figure

    suffix = os.path.splitext(path)[1][1:].lower()
    kinds = Figure().canvas.get_supported_filetypes()
    if suffix not in kinds:
        raise Usage(f"{option} {path}: not a figure format that can be drawn (the suffix names it: "
                    f"{', '.join('.' + k for k in sorted(kinds))})")
