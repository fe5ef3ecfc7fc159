#!/usr/bin/env python3
"""Makes the virtual environment the Python tests and tools run in, one for
the whole checkout, and installs into it the modules it lacks:

    python_env.py ENV REQUIREMENTS MODULE...

Each module is installed in the range that REQUIREMENTS (requirements.txt)
gives it.

The environment sees the packages of the interpreter that made it, so that
only what is missing is fetched. Builds in several folders may run this at
once: one makes the environment while the others wait for it, and then find
it made. ENV/ready is written once every module imports; a failure (no
network, no pip) is said on standard error and ends with status 0, so that the
build goes on and the tests that need a missing module are skipped; the next
build tries again.
"""

import fcntl
import os
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
from sweeplib.environment import build_hint  # noqa: E402

LOCK = "lock"  # in ENV, held while the environment is made


def run(*cmd):
    return subprocess.run([str(c) for c in cmd], capture_output=True, text=True)


def make_env(env):
    """ENV/bin/python exists afterwards, whatever this interpreter lacks."""
    python = env / "bin" / "python"
    if python.exists():
        return python
    for extra in ([], ["--without-pip"]):  # Debian's python3 has venv but not always ensurepip
        if run(sys.executable, "-m", "venv", "--system-site-packages", *extra, env).returncode == 0:
            return python
    # No venv at all: the tests still get an interpreter, and skip.
    (env / "bin").mkdir(parents=True, exist_ok=True)
    python.symlink_to(sys.executable)
    return python


def lacking(python, modules):
    code = "import importlib.util, sys; print(' '.join(m for m in sys.argv[1:] if importlib.util.find_spec(m) is None))"
    r = run(python, "-c", code, *modules)
    return r.stdout.split() if r.returncode == 0 else list(modules)


def ranges(requirements):
    """{module: its line of the requirements file, as pip takes it}."""
    lines = [line.split("#")[0].strip() for line in Path(requirements).read_text().splitlines()]
    return {re.split(r"[<>=!~ ;\[]", line)[0]: line for line in lines if line}


def install(env, requirements, modules):
    python = make_env(env)
    missing = lacking(python, modules)
    r = None
    if missing:
        wanted = ranges(requirements)
        pip = [python, "-m", "pip"]
        if run(*pip, "--version").returncode != 0:
            pip = [sys.executable, "-m", "pip", "--python", python]  # pip 22.3 and later
        r = run(*pip, "install", "--disable-pip-version-check", "--retries", "1", "--timeout", "20",
                *(wanted.get(m, m) for m in missing))
    if not lacking(python, modules):
        (env / "ready").write_text(" ".join(modules) + "\n")
        return
    detail = (r.stderr.strip() or r.stdout.strip()).splitlines()[-3:] if r else []
    sys.stderr.write(f"python_env: could not install {' '.join(missing)} into {env}:\n  " + "\n  ".join(detail) +
                     f"\npython_env: the Python tests that need them will be skipped; {build_hint(*missing)}, "
                     f"and build again\n")


def main():
    env, requirements, modules = Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
    try:
        env.mkdir(parents=True, exist_ok=True)
        lock = open(env / LOCK, "w")
    except OSError as e:  # a checkout that cannot be written in, say
        sys.stderr.write(f"python_env: cannot make {env}: {e.strerror}; the Python tests that need "
                         f"{' '.join(modules)} will be skipped; {build_hint(*modules)}, and build again\n")
        return 0
    with lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            sys.stderr.write(f"python_env: waiting for another build, which is making {env}\n")
            sys.stderr.flush()
            fcntl.flock(lock, fcntl.LOCK_EX)
        install(env, requirements, modules)
    return 0


if __name__ == "__main__":
    sys.exit(main())
