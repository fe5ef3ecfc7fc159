"""Process groups: each program the sweep or a bench script starts leads a
group of its own, so that whatever it starts (as under a wrapper script)
ends with it, on a signal, a timeout or its own end, and nothing of it
outlives the tool."""

import contextlib
import os
import signal
import subprocess
import time

from . import interrupts
from .interrupts import SIGNALS

# How long a child that died of one of the signals that stop the sweep is
# given for that signal to reach the sweep too (one sent to both, as a
# scheduler sends it to every process of a job), before the run counts as failed.
SETTLE_S = 0.5

# How long the processes of a run being stopped have to end on the signal
# before they are killed, and how long those killed may take to go (such as
# a benchmark that gives back many gigabytes).
GRACE_S = 0.25
DYING_S = 30.0


class Group(subprocess.Popen):
    """A Popen whose process leads a process group of its own (setsid), so
    that whatever it starts (a wrapper script's benchmark, say) shares its
    fate: a signal goes to the whole group, and end() returns once none of
    it runs. As a context, it ends the group on the way out. grace: see
    end()."""

    def __init__(self, command, grace=GRACE_S, **kwargs):
        self.grace = grace
        self.signalled = False
        try:
            super().__init__(command, start_new_session=True, **kwargs)
        except BaseException:
            # Such as a signal's KeyboardInterrupt as Popen returns, when the
            # child may already run and have started more.
            if self.pid is not None:
                self.end()
            raise

    def send_signal(self, sig):
        # Also after the leader is gone: what it started may still be there.
        self.signalled = True
        try:
            os.killpg(self.pid, sig)
        except ProcessLookupError:
            if self.returncode is None:  # a child yet to make its group
                with contextlib.suppress(ProcessLookupError):
                    os.kill(self.pid, sig)
        except PermissionError:
            pass

    def lives(self):
        """Whether a process of the group still runs, the leader included."""
        if self.poll() is None:
            return True
        try:
            os.killpg(self.pid, 0)
        except ProcessLookupError:
            return False
        except PermissionError:
            return True
        # A zombie counts as gone: it has ended, and its reaper may be slow.
        try:
            pids = [e for e in os.listdir("/proc") if e.isdigit()]
        except OSError:
            return True
        for pid in pids:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    state, _, pgrp = f.read().rpartition(")")[2].split()[:3]
            except (OSError, ValueError):
                continue
            if int(pgrp) == self.pid and state != "Z":
                return True
        return False

    def end(self):
        """SIGTERM to the group unless it has had a signal already, SIGKILL
        to what is left of it after grace seconds; returns once none of it
        runs."""
        if not self.signalled:
            self.terminate()
        for sig, patience in ((signal.SIGKILL, self.grace), (None, DYING_S)):
            deadline = time.monotonic() + patience
            while self.lives() and time.monotonic() < deadline:
                time.sleep(0.01)
            if sig:
                self.send_signal(sig)
        self.wait()

    def __exit__(self, *exc):
        try:
            if self.lives():
                self.end()
        finally:
            super().__exit__(*exc)


def _communicate(p, timeout):
    """p.communicate(timeout), which also ends, once the leader has ended,
    what it started and left holding its output."""
    deadline = None if timeout is None else time.monotonic() + timeout
    while True:
        left = 0.1 if deadline is None else min(0.1, max(0.0, deadline - time.monotonic()))
        try:
            return p.communicate(timeout=left)
        except subprocess.TimeoutExpired:
            if p.poll() is not None:
                p.end()
            elif deadline is not None and time.monotonic() >= deadline:
                raise subprocess.TimeoutExpired(p.args, timeout) from None


@contextlib.contextmanager
def started(command, signals=None, grace=GRACE_S, **kwargs):
    """A Group of command, in the hands of signals (by default the
    interrupts.Signals entered now, if any) while it runs: they stop it with
    the signal that stops the sweep, and cut short neither its start nor its
    end, so that no signal leaves it running."""
    signals = signals or interrupts.entered()
    hold = signals.held if signals else contextlib.nullcontext
    p = None
    try:
        with hold():
            p = Group(command, grace, **kwargs)
            if signals:
                signals.child = p
        yield p
    finally:
        with hold():  # a signal now is passed on, and raised once the group is gone
            if p is not None:
                p.__exit__(None, None, None)
            if signals:
                signals.child = None


def finish(command, timeout=None, env=None, signals=None, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
           grace=GRACE_S):
    """subprocess.run(command), its output captured as text where stdout and
    stderr say so, started(): stopped by the signal that stops the sweep,
    ended when it outlasts timeout, and nothing it started left running."""
    with started(command, signals, grace, stdout=stdout, stderr=stderr, text=True, env=env) as p:
        out, err = _communicate(p, timeout)
        if signals and -p.returncode in SIGNALS:
            time.sleep(SETTLE_S)  # where the signal came to both, it stops the sweep here
    return subprocess.CompletedProcess(command, p.returncode, out, err)
