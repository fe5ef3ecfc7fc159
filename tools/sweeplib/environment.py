"""The Python that the sweep and the bench scripts run in, and what they say
when a module they need is missing.

In the source tree the test line's build makes .python-env at the top of the
checkout (the target python_env of cmake/PythonEnv.cmake, one for every build
folder), with the modules that the system's python3 may lack; a script
started with a Python that lacks them hands over to that environment.
Installed, there is no such environment: the hint says how to install them."""

import os
import signal
import sys

from . import pipes

# Plain os.path and no other import before start(): a Ctrl-C while modules
# load must find its handler already there.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
IN_SOURCE_TREE = os.path.isfile(os.path.join(ROOT, "CMakeLists.txt"))
ENV = os.path.join(ROOT, ".python-env")
ENV_PYTHON = os.path.join(ENV, "bin", "python")
REQUIREMENTS = os.path.join(ROOT, "requirements.txt")  # the modules' ranges, in the source tree
_HANDED_OVER = "MATRIX_BENCHMARK_SWEEP_IN_ENV"


# The signals that stop a tool as Ctrl-C does: a scheduler's, timeout's or a
# container's SIGTERM, and a closed terminal's SIGHUP.
STOPPING = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


def start(name):
    """The first thing a script does. Until the work sets its own, Ctrl-C
    (and SIGTERM or SIGHUP) ends it at once with one line and status 128 +
    the signal's number, also while this Python is still importing; a
    signal held back by a hand-over arrives now. A signal that the caller
    ignored (nohup, a shell's background job) stays ignored, here and in
    whatever the tool runs. Standard output and error are guarded (see
    pipes). Under python -S (as the scripts start, so that a Ctrl-C cannot
    land in the import of site), the site's packages are added here."""
    def interrupted(signum, frame):
        by = "" if signum == signal.SIGINT else f" by {signal.Signals(signum).name}"
        try:
            os.write(2, f"{name}: interrupted{by}\n".encode())
        except OSError:  # standard error's reader has gone: the status says it
            pass
        os._exit(128 + signum)

    for s in STOPPING:
        if signal.getsignal(s) != signal.SIG_IGN:
            signal.signal(s, interrupted)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPPING)
    pipes.guard()
    if sys.flags.no_site:
        import site

        site.main()


def missing(*modules):
    import importlib.util

    return [m for m in modules if importlib.util.find_spec(m) is None]


def hand_over(script, argv, *modules):
    """Runs script with argv in the checkout's environment instead, where this Python
    lacks one of modules and that environment exists; returns otherwise.
    The signals are held back until the next Python has its handler (see
    start)."""
    if not missing(*modules) or not os.path.exists(ENV_PYTHON) or os.environ.get(_HANDED_OVER):
        return
    os.environ[_HANDED_OVER] = "1"
    closed = pipes.closed_fds()
    if closed:
        os.environ[pipes.CLOSED] = " ".join(map(str, closed))
    signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING)
    os.execv(ENV_PYTHON, [ENV_PYTHON, "-S", str(script), *argv])


def enter(name, script, *modules):
    """How every tool and bench script begins: start(name), then, where this
    Python lacks one of modules, the hand-over of script (its __file__) to
    the checkout's environment."""
    start(name)
    hand_over(os.path.realpath(script), sys.argv[1:], *modules)


def packages(*modules):
    """The modules by their packages' names, as pip and Debian know them."""
    pip = f"-r {REQUIREMENTS}" if os.path.isfile(REQUIREMENTS) else " ".join(modules)
    return (f"pip install {pip}, or, for Debian's /usr/bin/python3, "
            f"apt-get install {' '.join('python3-' + m for m in modules)}")


def build_hint(*modules):
    """What a build whose Python lacks the modules can do instead: install
    them, or be pointed at a Python that has them."""
    return f"install them ({packages(*modules)}) or configure with -DPython3_EXECUTABLE=PATH of a python3 that has them"


def hint(*modules):
    """How to get the modules that this Python lacks, as one clause."""
    if IN_SOURCE_TREE:
        return (f"which {sys.executable} lacks; cmake --build build --target python_env makes {ENV} with them "
                f"(after cmake -S . -B build), and the tools then use it")
    return f"which {sys.executable} lacks: {packages(*modules)}"


def needs(what, *modules):
    """None, or the message that what needs the missing modules."""
    lacking = missing(*modules)
    return f"{what} needs {' and '.join(lacking)}, {hint(*lacking)}" if lacking else None
