"""What a Python test needs: require("numpy", ...) skips the whole test, with
status 77 and the reason, when this interpreter lacks one of them."""

import importlib.util
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
from sweeplib.environment import ENV, build_hint  # noqa: E402

SKIPPED = 77


def require(*modules):
    missing = [m for m in modules if importlib.util.find_spec(m) is None]
    if missing:
        print(f"skipped: needs {', '.join(missing)}, which {sys.executable} lacks; the build installs them into "
              f"{ENV} from PyPI, and could not here (see its output); {build_hint(*missing)}, and configure again.")
        sys.exit(SKIPPED)
