"""What a Python test needs: require("numpy", ...) skips the whole test, with
status 77 and the reason, when this interpreter lacks one of them."""

import importlib.util
import sys

SKIPPED = 77


def require(*modules):
    missing = [m for m in modules if importlib.util.find_spec(m) is None]
    if missing:
        names = " ".join(missing)
        print(f"skipped: needs {', '.join(missing)}, which {sys.executable} lacks; the build installs them into "
              f"BUILD/python-env from PyPI, and could not here (see its output). Install them (pip install {names}, "
              f"or Debian's python3-<module> packages) and configure again.")
        sys.exit(SKIPPED)
