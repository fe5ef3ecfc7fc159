#!/usr/bin/env python3
"""The corpus of kernels whose threads cooperate (tests/blocks/corpus/) on
the CPU backend with lock-step lanes, without them, on PoCL and on Intel's
OpenCL CPU runtime, side by side, on all cores and on one.

    bench/compare_blocks.py [--kernels stencil transpose ...] [--repeat 5] [--bin PATH] [--peer PATH]
                            [--icd-vendors DIR] [--no-one-core] [--json FILE]

Builds the backend (Release, with its lanes where clang and LLVM 14 are
found) in build-bench/ and the corpus with its cudacpu-nvcc, as a user's
program is built, and the OpenCL peer (bench/corpus_opencl.c, the same
kernels in OpenCL C), installing PoCL and Intel's runtime as
bench/compare_lanes.py does. For each kernel every configuration runs once
per repetition, interleaved:
  lanes     the corpus's own --time, all cores, lanes on (CUDACPU_LANES=1)
  scalar    the same with the lanes off (CUDACPU_LANES=0)
  pocl      the same kernel, sizes and work-groups on PoCL's CPU device
  intel     the same on Intel's CPU device
  lanes@1, scalar@1, pocl@1, intel@1: the same, pinned to one core
Each run times one launch (or the launches of one scan, one BFS) after an
untimed one: ours between two events, a peer by its own clock around the
enqueue and its finish. The table has the medians in ms and the ratio of
each to the lanes on as many cores (above 1: the lanes are ahead), and the
paths the backend's trace names for the kernel's launches with lanes on.
The machine, its load average before the runs, the lane width and the
worker count head it. --json keeps every run.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from sweeplib import environment  # noqa: E402

# matplotlib: what compare_lanes, imported below, hands over for.
environment.enter("compare_blocks", __file__, "matplotlib")

sys.path.insert(0, str(ROOT / "bench"))
from benchlib import BenchError, build, run, stoppable  # noqa: E402
from compare_lanes import PLATFORMS, ensure_intel  # noqa: E402
from compare_pocl import BUILD, ensure_pocl  # noqa: E402
from sweeplib import host  # noqa: E402

KERNELS = ["stencil", "transpose", "reduce_tree", "reduce_shuffle", "scan", "histogram", "bitonic", "bfs", "nbody"]
SOURCE = ROOT / "tests" / "blocks" / "corpus" / "corpus.cu"
PEER_SOURCE = ROOT / "bench" / "corpus_opencl.c"
TIMED = re.compile(r"^(\w+) (\S+) : ([\d.]+) ms$", re.M)


def build_corpus():
    """The corpus built by build-bench/'s cudacpu-nvcc, as a user builds it."""
    build("cudacpu_nvcc", BUILD)
    corpus = BUILD / "corpus"
    p = run([BUILD / "cudacpu-nvcc", "-O2", "-arch=sm_75", "-o", corpus, SOURCE])
    if p.returncode != 0:
        raise BenchError(f"building the corpus failed:\n{(p.stderr or p.stdout).strip()[-2000:]}")
    return corpus


def build_peer():
    ensure_pocl()
    peer = BUILD / "corpus_opencl"
    BUILD.mkdir(exist_ok=True)
    p = run(["cc", "-O2", PEER_SOURCE, "-o", peer, "-lOpenCL", "-lm"])
    if p.returncode != 0:
        raise BenchError(f"building the OpenCL peer failed:\n{(p.stderr or p.stdout).strip()[-2000:]}")
    return peer


def timed(label, cmd, kernel, env=None):
    """The one time cmd prints for kernel, with the workload it names."""
    try:
        p = run(cmd, env=env)
    except OSError as e:
        raise BenchError(f"{label}: cannot run {cmd[0]}: {e.strerror}")
    if p.returncode != 0:
        detail = (p.stderr.strip() or p.stdout.strip())[-3000:]
        raise BenchError(f"{label}: {kernel}: {' '.join(map(str, cmd))} failed with status {p.returncode}" +
                         (f":\n{detail}" if detail else ""))
    times = [(w, float(ms)) for k, w, ms in TIMED.findall(p.stdout) if k == kernel]
    if len(times) != 1:
        raise BenchError(f"{label}: {kernel}: printed {len(times)} times for 1 run:\n{p.stdout.strip()}")
    return times[0]


def configurations(one_core):
    """(label, kind, lanes or platform, pinned) in the order each repetition runs them."""
    all_cores = [("lanes", "ours", "1", False), ("scalar", "ours", "0", False),
                 ("pocl", "peer", "pocl", False), ("intel", "peer", "intel", False)]
    return all_cores + ([(f"{c[0]}@1", c[1], c[2], True) for c in all_cores] if one_core else [])


def measure(config, kernel, corpus, peer, intel_env, core):
    label, kind, what, pinned = config
    wrapper = ["taskset", "-c", str(core)] if pinned else []
    if kind == "ours":
        env = dict(os.environ, CUDACPU_LANES=what)
        return timed(label, [*wrapper, corpus, "--time", kernel, "1"], kernel, env)
    env = intel_env if what == "intel" else None
    return timed(label, [*wrapper, peer, kernel, "1", PLATFORMS[what]], kernel, env)


def paths(corpus, kernel):
    """The paths the trace names for kernel's launches, lanes on, each once."""
    env = dict(os.environ, CUDACPU_LANES="1", CUDACPU_TRACE="1")
    p = run([corpus, "--time", kernel, "1"], env=env)
    found = []
    for line in p.stderr.splitlines():
        m = re.match(r"cudacpu: (\w+)\(.*>>> [\d.]+ ms, (.*)$", line)
        if m:
            path = re.sub(r", loading the kernel first$", "", m.group(2))
            if f"{m.group(1)}: {path}" not in found:
                found.append(f"{m.group(1)}: {path}")
    return "; ".join(found) or "untraced"


def base_of(label):
    return "lanes@1" if label.endswith("@1") else "lanes"


def columns(labels):
    return (f"{'kernel':<15}{'workload':>10}" + "".join(f"{c:>9}" for c in labels) +
            "".join(f"{c + '/' + base_of(c):>18}" for c in labels if c != base_of(c)) + "  paths, lanes on")


def row(kernel, workload, runs, labels, path):
    medians = {c: statistics.median(runs[c]) if runs.get(c) else None for c in labels}

    def cell(value, width, form):
        return f"{'-' if value is None else format(value, form):>{width}}"

    def ratio(c):
        m, base = medians[c], medians[base_of(c)]
        return None if m is None or not base else m / base

    return (f"{kernel:<15}{workload:>10}" + "".join(cell(medians[c], 9, ".2f") for c in labels) +
            "".join(cell(ratio(c), 18, ".2f") for c in labels if c != base_of(c)) + f"  {path}")


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--kernels", nargs="+", choices=KERNELS, default=KERNELS, metavar="KERNEL",
                   help=f"the kernels to time (default all: {' '.join(KERNELS)})")
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--bin", help="the corpus program to measure (default: build one in build-bench/)")
    p.add_argument("--peer", help="the OpenCL peer (default: build bench/corpus_opencl.c in build-bench/)")
    p.add_argument("--icd-vendors", metavar="DIR",
                   help="an OpenCL ICD folder that names Intel's runtime (default: install it in build-bench/)")
    p.add_argument("--no-one-core", action="store_true", help="all cores only")
    p.add_argument("--json", metavar="FILE")
    args = p.parse_args(argv)
    if args.repeat < 1:
        p.error("--repeat must be at least 1")

    try:
        corpus = Path(args.bin) if args.bin else build_corpus()
        peer = Path(args.peer) if args.peer else build_peer()
        intel_env = ensure_intel(args.icd_vendors)
        machine = host.machine_facts()
        workers = host.workers()
        core = min(os.sched_getaffinity(0))
        configs = configurations(not args.no_one_core)
        labels = [c[0] for c in configs]
        load = os.getloadavg()
        header = (f"{machine['cpu']}, {machine['cores']} cores, load average {load[0]:.1f} {load[1]:.1f} "
                  f"{load[2]:.1f} before the runs; ours: {workers} workers (1 on one core); median of "
                  f"{args.repeat} interleaved runs, ms")
        print(header, columns(labels), sep="\n", flush=True)
        results = {}
        for kernel in args.kernels:
            results[kernel] = {label: [] for label in labels}
            workloads = {}
            for _ in range(args.repeat):
                for config in configs:
                    workload, ms = measure(config, kernel, corpus, peer, intel_env, core)
                    workloads.setdefault(workload, config[0])
                    results[kernel][config[0]].append(ms)
            if len(workloads) != 1:
                raise BenchError(f"{kernel}: the runs timed different workloads: " +
                                 ", ".join(f"{w} ({c})" for w, c in workloads.items()))
            workload = next(iter(workloads))
            path = paths(corpus, kernel)
            results[kernel]["workload"], results[kernel]["paths"] = workload, path
            print(row(kernel, workload, results[kernel], labels, path), flush=True)
    except BenchError as e:
        print(f"compare_blocks: {e}", file=sys.stderr)
        return 1
    if args.json:
        Path(args.json).write_text(json.dumps({"header": header, "machine": machine, "workers": workers,
                                               "load_average": load, "repeat": args.repeat, "runs_ms": results},
                                              indent=1, allow_nan=False) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(stoppable("compare_blocks", main))
