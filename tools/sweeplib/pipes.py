"""Standard output and error that cannot take what is written: closed
(>&-), full (/dev/full), or a pipe whose reader has gone (as head -1 leaves
it). guard(), at a tool's start, wraps both. A line of standard error that
cannot be written is lost alone: it was progress or a message, and the work
goes on. A write of standard output that fails is a result that did not
reach its reader: it raises BrokenPipeError (Python ignores SIGPIPE, so a
closed pipe raises it anyway), and the tools stop printing there, finish
what they keep in files, and exit as a program that the closed pipe ended
would, 128 + SIGPIPE. Either way the stream goes to /dev/null from then on,
so that neither a later line nor the buffer Python flushes at exit tries it
again."""

import errno
import os
import select
import signal
import sys

STATUS = 128 + signal.SIGPIPE

# The descriptors that were closed when the tool started, passed on to the
# Python a tool hands over to (environment.hand_over), which finds them open
# on /dev/null.
CLOSED = "MATRIX_BENCHMARK_CLOSED_STREAMS"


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


def _to_devnull(fd):
    devnull = os.open(os.devnull, os.O_WRONLY)
    if devnull == fd:  # it was closed: open on it, and passed on as a standard stream is
        os.set_inheritable(fd, True)
        return
    try:
        os.dup2(devnull, fd)
    finally:
        os.close(devnull)


def drop(stream):
    """From now on, what is written to stream goes nowhere."""
    if isinstance(stream, Guarded):
        stream.lost = True
    fd = _fd(stream)
    if fd is not None:
        _to_devnull(fd)


class Guarded:
    """sys.stdout or sys.stderr (stream None where its descriptor fd was
    closed): raises BrokenPipeError where a write fails, if raises, else
    loses that write; lost once one has failed, after which writes go
    nowhere."""

    def __init__(self, stream, fd, raises):
        self._stream, self._fd, self._raises = stream, fd, raises
        self.lost = False
        self.error = None  # the OSError of the write that failed

    def _failed(self, error):
        self.lost, self.error = True, error
        _to_devnull(self._fd)
        if self._raises:
            raise BrokenPipeError(errno.EPIPE, f"standard output: {error}") from None

    def _do(self, what, *args):
        if self.lost:
            return None
        try:
            if self._stream is None:
                raise OSError(errno.EBADF, os.strerror(errno.EBADF))
            return getattr(self._stream, what)(*args)
        except (OSError, ValueError) as e:
            self._failed(e)

    def write(self, text):
        self._do("write", text)
        return len(text)

    def writelines(self, lines):
        for line in lines:
            self.write(line)

    def flush(self):
        self._do("flush")

    def fileno(self):
        return self._fd

    def isatty(self):
        return not self.lost and self._stream is not None and self._stream.isatty()

    def __getattr__(self, name):
        if self._stream is None:
            raise AttributeError(name)
        return getattr(self._stream, name)


def why_lost():
    """What became of standard output, as a sentence's predicate."""
    error = getattr(sys.stdout, "error", None)
    code = getattr(error, "errno", None)
    if code is None or code in (errno.EPIPE, errno.EBADF):
        return "was closed"
    return f"could not be written: {error.strerror}" if isinstance(error, OSError) else "could not be written"


def closed_at_start():
    """The standard descriptors closed when this tool started, this Python
    or the one that handed over to it."""
    passed = {int(fd) for fd in os.environ.pop(CLOSED, "").split()}
    for fd in (1, 2):
        try:
            os.fstat(fd)
        except OSError:
            passed.add(fd)
    return passed


def guard():
    """Wraps standard output and error (see Guarded). A descriptor closed
    at start is opened on /dev/null first, so that no file the tool opens
    takes its number, and a program it runs inherits nowhere to write."""
    closed = closed_at_start()
    for fd in closed:
        _to_devnull(fd)
    for name, fd in (("stdout", 1), ("stderr", 2)):
        stream = getattr(sys, name)
        if isinstance(stream, Guarded):
            continue
        setattr(sys, name, Guarded(None if fd in closed or stream is None else stream, fd, fd == 1))


def closed_fds():
    """The standard descriptors that a guard found closed at start."""
    return [fd for fd, s in ((1, sys.stdout), (2, sys.stderr)) if isinstance(s, Guarded) and s._stream is None]


def drop_gone():
    """Drops standard output and error where their reader has gone; True if
    standard output was one (or where poll cannot tell, as it is the one the
    tools print their results to)."""
    if isinstance(sys.stdout, Guarded) and sys.stdout.lost:
        return True
    out, err = gone(sys.stdout), gone(sys.stderr)
    if err:
        drop(sys.stderr)
    if out or not err:
        drop(sys.stdout)
    return out or not err


def shown(status):
    """A tool's status once what it printed is flushed: not 0 where any of
    its standard output did not reach its reader."""
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        drop_gone()
        return STATUS if status == 0 else status
    except (OSError, ValueError, AttributeError):
        pass
    lost = isinstance(sys.stdout, Guarded) and sys.stdout.lost
    return STATUS if lost and status == 0 else status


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
    stops at the line that could not be printed, as when interrupted. An
    exit of argparse's (--help) counts too, whose failed write it swallows."""
    try:
        status = main()
    except BrokenPipeError:
        drop_gone()
        return STATUS
    except SystemExit as e:
        status = e.code if isinstance(e.code, int) else 0 if e.code is None else 1
    return shown(status)
