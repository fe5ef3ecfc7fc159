#!/usr/bin/env python3
"""Kernels in blocks narrower than the lanes (4x4 and 8x8 threads) on one
pinned core: the lanes, whose groups span rows there, against the scalar
path and, with --before, against the backend of an earlier revision.

    bench/narrow_blocks.py [--n 256] [--repeat 5] [--core C] [--before REV]

Builds the backend (Release, with its lanes) in build-bench/ and
bench/narrow_blocks.cu with its cudacpu-nvcc; with --before, REV's tree
(git archive) into build-bench/narrow-before/ and the program with its
cudacpu-nvcc too. Each repetition runs every configuration once,
interleaved, on core C (taskset, one worker): lanes (CUDACPU_LANES=1),
scalar (CUDACPU_LANES=0) and before (REV's build, lanes on). The naive
product's threads do not cooperate; the tiled one's stage tiles in shared
memory between barriers. The table has the medians in ms of one launch,
each ratio to the lanes (above 1: the lanes are ahead), and the path the
trace names for the launch with lanes on (and before).
"""

import argparse
import os
import re
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from sweeplib import environment  # noqa: E402

environment.enter("narrow_blocks", __file__)

sys.path.insert(0, str(ROOT / "bench"))
from benchlib import BenchError, build, checked, run, stoppable  # noqa: E402

BUILD = ROOT / "build-bench"
BEFORE = BUILD / "narrow-before"
SOURCE = ROOT / "bench" / "narrow_blocks.cu"
CASES = [("naive", 4), ("naive", 8), ("tiled", 4), ("tiled", 8)]
TIMED = re.compile(r"^(\w+) (\d+)x\d+ : ([\d.]+) ms$", re.M)


def compile_with(nvcc, out):
    checked([nvcc, "-O2", "-arch=sm_75", "-o", out, SOURCE], f"building {out.name}")
    return out


def build_before(rev):
    """REV's cudacpu-nvcc, built from its own tree."""
    tree = BEFORE / "src"
    if tree.exists():
        checked(["rm", "-rf", tree], "clearing the earlier tree")
    tree.mkdir(parents=True)
    archive = BEFORE / "src.tar"
    checked(["git", "-C", ROOT, "archive", "--format=tar", f"--output={archive}", rev], f"git archive {rev}")
    checked(["tar", "-xf", archive, "-C", tree], f"unpacking {rev}")
    folder = BEFORE / "build"
    checked(["cmake", "-S", tree, "-B", folder, "-DCMAKE_BUILD_TYPE=Release", "-DMATRIX_BENCHMARK_BACKEND=cpu",
             "-DMATRIX_BENCHMARK_TESTS=OFF"], f"configuring {rev}")
    checked(["cmake", "--build", folder, "-j", str(len(os.sched_getaffinity(0))), "--target", "cudacpu_nvcc"],
            f"building {rev}'s cudacpu-nvcc")
    return folder / "cudacpu-nvcc"


def timed(label, program, kernel, t, n, lanes, core):
    env = dict(os.environ, CUDACPU_LANES=lanes, CUDACPU_THREADS="1")
    cmd = ["taskset", "-c", str(core), program, kernel, str(t), str(n), "1"]
    p = run(cmd, env=env)
    if p.returncode != 0:
        raise BenchError(f"{label}: {' '.join(map(str, cmd))} failed with status {p.returncode}:\n"
                         f"{(p.stderr or p.stdout).strip()[-2000:]}")
    times = [float(ms) for k, w, ms in TIMED.findall(p.stdout) if k == kernel and int(w) == t]
    if len(times) != 1:
        raise BenchError(f"{label}: {kernel} {t}x{t} printed {len(times)} times for 1 run:\n{p.stdout.strip()}")
    return times[0]


def path(program, kernel, t):
    env = dict(os.environ, CUDACPU_LANES="1", CUDACPU_THREADS="1", CUDACPU_TRACE="1")
    p = run([program, kernel, str(t), "16", "1"], env=env)
    lines = [line for line in p.stderr.splitlines() if re.match(rf"cudacpu: (void )?{kernel}[<(]", line)]
    return re.sub(r"^.*>>> [\d.]+ ms, ", "", lines[-1]) if lines else "untraced"


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--n", type=int, default=256, help="the matrices' dimension (default 256)")
    p.add_argument("--repeat", type=int, default=5, help="interleaved runs of each configuration (default 5)")
    p.add_argument("--core", type=int, default=min(os.sched_getaffinity(0)), help="the core to pin to")
    p.add_argument("--before", metavar="REV", help="also the backend of this git revision")
    args = p.parse_args(argv)
    if not 1 <= args.n <= 4096:
        p.error("--n must be from 1 to 4096")
    if args.repeat < 1:
        p.error("--repeat must be at least 1")
    if args.core not in os.sched_getaffinity(0):
        p.error(f"--core {args.core} is not one this process may run on")
    try:
        build("cudacpu_nvcc", BUILD)
        programs = {"lanes": compile_with(BUILD / "cudacpu-nvcc", BUILD / "narrow_blocks")}
        if args.before:
            programs["before"] = compile_with(build_before(args.before), BEFORE / "narrow_blocks")
        configs = [("lanes", programs["lanes"], "1"), ("scalar", programs["lanes"], "0")]
        if args.before:
            configs.append(("before", programs["before"], "1"))
        runs = {(case, c[0]): [] for case in CASES for c in configs}
        for _ in range(args.repeat):
            for kernel, t in CASES:
                for label, program, lanes in configs:
                    runs[((kernel, t), label)].append(timed(label, program, kernel, t, args.n, lanes, args.core))
    except BenchError as e:
        print(f"narrow_blocks: {e}", file=sys.stderr)
        return 1
    labels = [c[0] for c in configs]
    print(f"n = {args.n}, median of {args.repeat} interleaved runs each, one worker pinned to core {args.core}, ms"
          + (f"; before: {args.before}" if args.before else ""))
    print(f"{'kernel':<8}{'block':>6}" + "".join(f"{c:>9}" for c in labels) +
          "".join(f"{c + '/lanes':>14}" for c in labels[1:]) + "  path, lanes on")
    for kernel, t in CASES:
        m = {c: statistics.median(runs[((kernel, t), c)]) for c in labels}
        print(f"{kernel:<8}{f'{t}x{t}':>6}" + "".join(f"{m[c]:>9.2f}" for c in labels) +
              "".join(f"{m[c] / m['lanes']:>14.2f}" for c in labels[1:]) +
              f"  {path(programs['lanes'], kernel, t)}" +
              (f"; before: {path(programs['before'], kernel, t)}" if args.before else ""))
    return 0


if __name__ == "__main__":
    sys.exit(stoppable("narrow_blocks", main))
