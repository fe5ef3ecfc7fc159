#!/usr/bin/env python3
"""Makes the virtual environment the Python tests run in, and installs into it
the modules the interpreter running this lacks:

    python_env.py ENV MODULE...

The environment sees this interpreter's own packages, so that only what is
missing is fetched. ENV/ready is written once every module imports; a failure
(no network, no pip) is said on standard error and ends with status 0, so
that the build goes on and the tests that need a missing module are skipped;
the next build tries again.
"""

import os
import subprocess
import sys
from pathlib import Path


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


def main():
    env, modules = Path(sys.argv[1]), sys.argv[2:]
    python = make_env(env)
    pip = [python, "-m", "pip"]
    if run(*pip, "--version").returncode != 0:
        pip = [sys.executable, "-m", "pip", "--python", python]  # pip 22.3 and later
    r = run(*pip, "install", "--disable-pip-version-check", "--retries", "1", "--timeout", "20", *modules)
    check = run(python, "-c", "import " + ", ".join(modules))
    if check.returncode == 0:
        (env / "ready").write_text(" ".join(modules) + "\n")
        return 0
    detail = (r.stderr.strip() or r.stdout.strip()).splitlines()[-3:]
    sys.stderr.write(f"python_env: could not install {' '.join(modules)} into {env}:\n  " + "\n  ".join(detail) +
                     f"\npython_env: the Python tests that need them will be skipped; install them "
                     f"(pip install {' '.join(modules)}, or Debian's python3-<module> packages) and build again\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
