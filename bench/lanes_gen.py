#!/usr/bin/env python3
"""New generated kernels against the lanes, for as long as asked:

    bench/lanes_gen.py [--minutes 10] [--first-seed S] [--batch 300] [--workers 1 2 ...] [--jobs J] [--blocks]

Each round configures build-bench/lanes-gen (CPU backend, Release) for the
next --batch seeds of tests/lanes_gen/generate.py, builds the generated
kernels' test and runs it, once at the default worker count and once at each
--workers count, so that every kernel runs on the lanes and on the scalar
path at the test's geometries. With --blocks the kernels are those whose
threads cooperate (generate.py --blocks), which the test also runs in 2-D
and 3-D blocks narrower than W. Rounds start until --minutes have passed.
Every mismatch is reported with its seed and the kernel's source; a build
that breaks, or a run that faults, is narrowed down to the first seed that
does it. The status is 1 if anything was found.
"""

import argparse
import os
import random
import re
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from sweeplib import environment  # noqa: E402

environment.enter("lanes_gen", __file__)

import benchlib  # noqa: E402
from benchlib import BenchError, stoppable  # noqa: E402

FOLDER = ROOT / "build-bench" / "lanes-gen"
TEST = FOLDER / "tests" / "lanes_gen" / "lanes_gen_test"
GENERATOR = ROOT / "tests" / "lanes_gen" / "generate.py"
PATH_LINE = re.compile(r"^seed (\d+): (.*)$", re.M)
BEGUN_LINE = re.compile(r"^seed (\d+) runs$", re.M)
FAILURE = re.compile(r"^\S+: Failure\n(?:Failed\n)?(seed (\d+) .*?)(?=^\S+: Failure$|^seed \d+:|^\[ |\Z)", re.M | re.S)


def run(cmd, env=None):
    try:
        return benchlib.run(cmd, env=env)
    except OSError as e:
        raise BenchError(f"cannot run {cmd[0]}: {e.strerror}")


def build(first, count, jobs, blocks):
    """Configures and builds the test for seeds [first, first + count); the
    build's error output, or None when it built."""
    configure = run(["cmake", "-S", ROOT, "-B", FOLDER, "-DCMAKE_BUILD_TYPE=Release",
                     "-DMATRIX_BENCHMARK_BACKEND=cpu", f"-DPython3_EXECUTABLE={sys.executable}",
                     f"-DMATRIX_BENCHMARK_LANES_GEN_FIRST_SEED={first}",
                     f"-DMATRIX_BENCHMARK_LANES_GEN_KERNELS={count}",
                     f"-DMATRIX_BENCHMARK_LANES_GEN_BLOCKS={'ON' if blocks else 'OFF'}"])
    if configure.returncode != 0:
        raise BenchError(f"configuring {FOLDER} failed:\n{(configure.stderr or configure.stdout).strip()[-2000:]}")
    if "lanes: off" in configure.stdout:
        raise BenchError("this build has no lanes to test (configure says: "
                         + next(l for l in configure.stdout.splitlines() if "lanes: off" in l).strip("- ") + ")")
    made = run(["cmake", "--build", FOLDER, "-j", jobs, "--target", "lanes_gen_test"])
    return None if made.returncode == 0 else (made.stdout + made.stderr).strip()


def test(workers):
    """Runs the built test; (status, output)."""
    env = dict(os.environ)
    env.pop("CUDACPU_THREADS", None)
    if workers:
        env["CUDACPU_THREADS"] = str(workers)
    p = run([TEST], env=env)
    return p.returncode, p.stdout + p.stderr


def source(seed, blocks):
    """The kernel of seed as the generator writes it."""
    out = FOLDER / "lanes_gen_one.cpp"
    p = run([sys.executable, GENERATOR, "--unit", "one", "--first-seed", seed, "--count", 1, "--out", out]
            + (["--blocks"] if blocks else []))
    if p.returncode != 0:
        return f"(generate.py failed: {p.stderr.strip()})"
    text = out.read_text()
    start = text.index("namespace {") + len("namespace {")
    return text[start:text.index("}  // namespace")].strip() + "\n"


def broken(first, count, fails):
    """The first seed of [first, first + count) for which fails(first, n)
    holds with n kernels from first, by halving; fails holds for all."""
    while count > 1:
        half = count // 2
        if fails(first, half):
            count = half
        else:
            first, count = first + half, count - half
    return first


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--minutes", type=float, default=10, help="start rounds until this much time has passed")
    p.add_argument("--first-seed", type=int, help="the first round's first seed (default: a random one)")
    p.add_argument("--batch", type=int, default=300, help="kernels a round")
    p.add_argument("--workers", type=int, nargs="*", default=[], help="worker counts to run at besides the default")
    p.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                   help="parallel compiles (default: one per usable core)")
    p.add_argument("--blocks", action="store_true",
                   help="kernels whose threads cooperate: shared memory, barriers, warp functions, atomics")
    args = p.parse_args(argv)
    if args.minutes <= 0:
        p.error("--minutes must be more than 0")
    if args.batch < 1:
        p.error("--batch must be at least 1")
    if args.first_seed is not None and args.first_seed < 0:
        p.error("--first-seed must not be negative")
    if args.jobs < 1:
        p.error("--jobs must be at least 1")
    if any(w < 1 for w in args.workers):
        p.error("--workers: each count must be at least 1")
    seed = args.first_seed if args.first_seed is not None else random.randrange(10**6, 10**9)
    deadline = time.monotonic() + args.minutes * 60
    found = []  # (seed, what), each reported in full as it is found

    def report(bad, what, detail):
        found.append((bad, what))
        print(f"\nseed {bad} {what}:\n{detail}\n", flush=True)
    kernels = lanes = 0
    try:
        while time.monotonic() < deadline:
            started = time.monotonic()
            errors = build(seed, args.batch, args.jobs, args.blocks)
            if errors is not None:
                bad = broken(seed, args.batch, lambda f, n: build(f, n, args.jobs, args.blocks) is not None)
                report(bad, "breaks the build", build(bad, 1, args.jobs, args.blocks) or errors)
                print(f"seeds {seed} to {seed + args.batch - 1}: the build breaks at seed {bad}", flush=True)
                seed += args.batch
                continue
            mismatches, fault = 0, None
            for workers in [None, *args.workers]:
                status, out = test(workers)
                at = f"{workers or 'the default'} workers"
                failures = FAILURE.findall(out)
                for text, bad in failures:
                    report(int(bad), f"differs at {at}", text.strip())
                mismatches += len(failures)
                ran = PATH_LINE.findall(out)
                if status != 0 and not failures:
                    # A fault ends the run: the last seed begun is the one.
                    begun = BEGUN_LINE.findall(out)
                    bad = int(begun[-1]) if begun else seed
                    tail = "\n".join(out.strip().splitlines()[-5:])
                    report(bad, f"ends the run at {at}", f"{tail}\n{source(bad, args.blocks)}")
                    fault = bad
                    break
                if workers is None:
                    kernels += len(ran)
                    lanes += sum(1 for _, path in ran if path.startswith("lanes"))
            print(f"seeds {seed} to {seed + args.batch - 1}: {mismatches} mismatches"
                  f"{f', seed {fault} ends the run' if fault is not None else ''} "
                  f"({time.monotonic() - started:.0f} s)", flush=True)
            seed += args.batch
    except BenchError as e:
        print(f"lanes_gen: {e}", file=sys.stderr)
        return 1
    print(f"{kernels} kernels run, {lanes} of them in lanes; the rest ran scalar, which the pass chose")
    for bad, what in found:
        print(f"seed {bad} {what}")
    if not found:
        print("every kernel gave the same bytes both ways")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(stoppable("lanes_gen", main))
