"""Stopping a sweep by signal: SIGTERM (a scheduler's time limit, timeout, a
container's stop) and SIGHUP (a closed terminal) stop it as Ctrl-C does. The
first of them raises Stopped in the main thread, and the run going on at
the time (the benchmark and whatever it started) gets the same signal; a
write held against them is never cut short, and a signal that came during
it is raised once the write is done."""

import contextlib
import signal

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopped(KeyboardInterrupt):
    """The sweep was asked to stop by signal signum. A KeyboardInterrupt, so
    that whatever stops for Ctrl-C stops for it too."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum

    @property
    def status(self):
        return 128 + self.signum


def entered():
    """The Signals whose handler is set now, or None."""
    handler = getattr(signal.getsignal(signal.SIGTERM), "__self__", None)
    return handler if isinstance(handler, Signals) else None


class Signals:
    """While entered, the handler of the three signals. Later signals of a
    sweep that is already stopping are passed on to the run alone."""

    def __init__(self):
        self.received = None   # the first signal, once one came
        self.child = None      # the run going on now (a groups.Group), if any
        self._holding = 0
        self._pending = False
        self._winding_down = False
        self._previous = {}

    def __enter__(self):
        for s in SIGNALS:
            # One the caller ignored (nohup) stays ignored, for the runs too.
            if signal.getsignal(s) != signal.SIG_IGN:
                self._previous[s] = signal.signal(s, self._handle)
        return self

    def __exit__(self, *exc):
        for s, handler in self._previous.items():
            signal.signal(s, handler)
        self._previous = {}

    def _handle(self, signum, frame):
        child = self.child
        if child is not None:
            with contextlib.suppress(OSError):
                child.send_signal(signum)
        if self.received is not None or self._winding_down:
            return
        self.received = signum
        if self._holding:
            self._pending = True
        else:
            raise Stopped(signum)

    def wind_down(self):
        """From now on the sweep only writes and shows what it has: a signal
        stops nothing."""
        self._winding_down = True

    @contextlib.contextmanager
    def held(self):
        """A block that the signals do not cut short."""
        self._holding += 1
        try:
            yield
        finally:
            self._holding -= 1
            if not self._holding and self._pending:
                self._pending = False
                raise Stopped(self.received)
