"""What the bench scripts share beyond the sweep's package: building a target
of this project in a folder of its own, as a user's Release CPU build,
running a bench program built so, and running any program as the sweep runs
the benchmark, with nothing of it left running after a signal."""

import os
import signal
import subprocess
import sys
from pathlib import Path

from sweeplib import cli, groups, interrupts, pipes
from sweeplib.running import MAX_DIMENSION

ROOT = Path(__file__).resolve().parent.parent


class BenchError(Exception):
    """A build or a run that failed, with its own message."""


def run(cmd, env=None, stdout=subprocess.PIPE, stderr=subprocess.PIPE, grace=groups.GRACE_S):
    """subprocess.run(cmd), its output captured as text where stdout and
    stderr say so, in a groups.Group: ended with whatever it started when
    this script is stopped, with grace seconds to go before it is killed."""
    return groups.finish([str(c) for c in cmd], env=env, stdout=stdout, stderr=stderr, grace=grace)


def start(cmd, **kwargs):
    """subprocess.Popen(cmd, **kwargs) as a context, groups.started: the
    program, ended with whatever it started on the way out."""
    return groups.started([str(c) for c in cmd], **kwargs)


def stoppable(name, main):
    """main()'s status (see pipes.run), with SIGTERM and SIGHUP stopping it
    as Ctrl-C does, the program it runs too (see run); after any of them,
    one line and 128 + the signal's number."""
    try:
        with interrupts.Signals():
            return pipes.run(main)
    except KeyboardInterrupt as e:
        signum = getattr(e, "signum", signal.SIGINT)
        print(f"{name}: {cli.interrupted(signum)}", file=sys.stderr)
        return 128 + signum


def build(target, folder, *options):
    """Configures folder (CPU backend, Release, no tests) and builds target;
    returns the program's path."""
    checked(["cmake", "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release", "-DMATRIX_BENCHMARK_BACKEND=cpu",
             "-DMATRIX_BENCHMARK_TESTS=OFF", *options], f"configuring {folder.name}")
    checked(["cmake", "--build", folder, "-j", len(os.sched_getaffinity(0)), "--target", target],
            f"building {target} in {folder.name}")
    return Path(folder) / target


def checked(cmd, what):
    """Runs cmd; a command that cannot start or fails is a BenchError that
    says what it was doing and ends with the command's own last words."""
    try:
        p = run(cmd)
    except OSError as e:
        raise BenchError(f"{what}: cannot run {cmd[0]}: {e.strerror}")
    if p.returncode != 0:
        raise BenchError(f"{what} failed:\n{(p.stderr or p.stdout).strip()[-2000:]}")
    return p


def check_runs(parser, sizes, repeat):
    """parser.error (status 2) unless repeat is at least 1 and every size is
    a dimension the benchmark takes."""
    if repeat < 1:
        parser.error("--repeat must be at least 1")
    bad = [n for n in sizes if not 1 <= n <= MAX_DIMENSION]
    if bad:
        parser.error(f"--sizes: {bad[0]} is not a dimension the benchmark takes (1 to {MAX_DIMENSION})")


def bench_program(target, given):
    """The bench program that --bin names: the program itself, or the one
    of that name in a build folder, given as the folder or as any program
    in it (build/matrix_benchmark, say); BenchError where there is none."""
    path = Path(given)
    if path.name == target and path.is_file():
        return path
    folder = path if path.is_dir() else path.parent
    if (folder / target).is_file():
        if path != folder / target:
            print(f"{target}: running {folder / target}, the {target} of {folder}", file=sys.stderr)
        return folder / target
    raise BenchError(f"--bin {given}: wants the {target} program, or a build folder with one; there is none in "
                     f"{folder} (cmake --build {folder} --target {target} makes it, in a build folder)")


def run_program(target, given, args):
    """Runs the bench program given (see bench_program), or target built in
    build-bench/, with args; its exit status (128 + the signal's number where
    one ended it, as SIGPIPE does when standard output's reader has gone), 1
    when it cannot be built or found."""
    try:
        binary = bench_program(target, given) if given else build(target, ROOT / "build-bench")
    except BenchError as e:
        print(f"{target}: {e}", file=sys.stderr)
        return 1
    status = run([binary, *args], stdout=None, stderr=None).returncode
    return 128 - status if status < 0 else status
