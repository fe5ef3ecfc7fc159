"""What the bench scripts share beyond the sweep's package: building a target
of this project in a folder of its own, as a user's Release CPU build, and
running a bench program built so."""

import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


class BenchError(Exception):
    """A build or a run that failed, with its own message."""


def build(target, folder, *options):
    """Configures folder (CPU backend, Release, no tests) and builds target;
    returns the program's path."""
    for cmd, what in (
            (["cmake", "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release", "-DMATRIX_BENCHMARK_BACKEND=cpu",
              "-DMATRIX_BENCHMARK_TESTS=OFF", *options], f"configuring {folder.name}"),
            (["cmake", "--build", folder, "-j", "--target", target], f"building {target} in {folder.name}")):
        try:
            p = subprocess.run([str(c) for c in cmd], capture_output=True, text=True)
        except OSError as e:
            raise BenchError(f"{what}: cannot run {cmd[0]}: {e.strerror}")
        if p.returncode != 0:
            raise BenchError(f"{what} failed:\n{(p.stderr or p.stdout).strip()[-2000:]}")
    return Path(folder) / target


def run_program(target, given, args):
    """Runs the bench program given (a path), or target built in build-bench/,
    with args; its exit status, 1 when it cannot be built, 130 after Ctrl-C."""
    try:
        binary = Path(given) if given else build(target, ROOT / "build-bench")
    except BenchError as e:
        print(f"{target}: {e}", file=sys.stderr)
        return 1
    try:
        return subprocess.run([str(binary), *map(str, args)]).returncode
    except KeyboardInterrupt:
        return 130
