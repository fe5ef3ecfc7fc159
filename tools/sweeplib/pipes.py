"""Standard output or error whose reader has gone, as a pipe into head -1
leaves it. Python ignores SIGPIPE, so a write there raises BrokenPipeError;
the tools stop printing to that stream, finish what they keep in files, and
exit as a program that the closed pipe ended would, 128 + SIGPIPE. Nothing
more goes to the pipe: the stream is pointed at /dev/null, so that neither a
later line nor the buffer Python flushes at exit tries it again."""

import os
import select
import signal
import sys

STATUS = 128 + signal.SIGPIPE


def _fd(stream):
    try:
        return stream.fileno()
    except (AttributeError, OSError, ValueError):  # a StringIO, or a stream already closed
        return None


def gone(stream):
    """Whether stream's reader has gone: poll says so of a pipe or socket
    with no reader left."""
    fd = _fd(stream)
    if fd is None:
        return False
    p = select.poll()
    p.register(fd, select.POLLOUT)
    return any(events & (select.POLLERR | select.POLLHUP) for _, events in p.poll(0))


def drop(stream):
    """From now on, what is written to stream goes nowhere."""
    fd = _fd(stream)
    if fd is None:
        return
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(devnull, fd)
    finally:
        os.close(devnull)


def drop_gone():
    """Drops standard output and error where their reader has gone; True if
    standard output was one (or where poll cannot tell, as it is the one the
    tools print their results to)."""
    out, err = gone(sys.stdout), gone(sys.stderr)
    if err:
        drop(sys.stderr)
    if out or not err:
        drop(sys.stdout)
    return out or not err


class Printing:
    """A block that prints results: where standard output's reader goes
    away, the block ends there, quietly, and closed says so."""

    def __init__(self):
        self.closed = False

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if kind is None or not issubclass(kind, BrokenPipeError):
            return False
        self.closed = drop_gone() or self.closed
        return True


def run(main):
    """main()'s status, or STATUS where a closed stream ended it: a bench
    stops at the line that could not be printed, as when interrupted."""
    try:
        return main()
    except BrokenPipeError:
        drop_gone()
        return STATUS
