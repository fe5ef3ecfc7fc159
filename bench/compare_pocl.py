#!/usr/bin/env python3
"""The CPU backend's multiply against the same kernel on PoCL, side by side.

    bench/compare_pocl.py [--sizes 1000 2000] [--repeat 3] [--bin PATH] [--peer PATH]

Builds the benchmark (CPU backend, Release) in build-bench/ and the OpenCL
peer (bench/pocl_multiply.c), installing PoCL with apt-get if it is absent;
--bin and --peer use given programs instead. For each N it prints the median
of --repeat runs of:
  ours      the benchmark's own "czas" milliseconds, all cores
  ours@1    the same, pinned to one core
  pocl      the same kernel on PoCL's CPU device, global 3840, local 384,
            after a warm-up run
and the ratio pocl/ours and the parallel efficiency ours@1 / (ours x cores).
A ratio needs times of 1 ms or more: below that the meter reads 0, and the
row says so. A failing run stops the bench with that run's own message.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build-bench"
sys.path.insert(0, str(ROOT / "tools"))
from sweeplib import environment  # noqa: E402

environment.enter("compare_pocl", __file__)

import benchlib  # noqa: E402
from benchlib import BenchError, build, check_runs, stoppable  # noqa: E402
from sweeplib import host, running  # noqa: E402


def run(cmd, what, env=None):
    """Runs cmd; its standard output, or BenchError with its own message."""
    try:
        p = benchlib.run(cmd, env=env)
    except OSError as e:
        raise BenchError(f"{what}: cannot run {cmd[0]}: {e.strerror}")
    if p.returncode != 0:
        detail = (p.stderr.strip() or p.stdout.strip())[-3000:]
        raise BenchError(f"{what} failed with status {p.returncode}" + (f":\n{detail}" if detail else ""))
    return p.stdout


def ensure_pocl():
    have_headers = Path("/usr/include/CL/cl.h").exists()
    vendors = Path("/etc/OpenCL/vendors")
    if have_headers and vendors.exists() and any(vendors.glob("pocl*.icd")):
        return
    print("installing PoCL (pocl-opencl-icd, ocl-icd-opencl-dev) ...", file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    for cmd in (["apt-get", "update", "-q"], ["apt-get", "install", "-y", "-q", "pocl-opencl-icd",
                                              "ocl-icd-opencl-dev"]):
        if benchlib.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=None).returncode != 0:
            raise BenchError(f"cannot install PoCL ({' '.join(cmd)} failed); install it, or pass --peer")


def build_peer():
    ensure_pocl()
    peer = BUILD / "pocl_multiply"
    BUILD.mkdir(exist_ok=True)
    cc = shutil.which("cc") or "gcc"
    run([cc, "-O2", ROOT / "bench" / "pocl_multiply.c", "-o", peer, "-lOpenCL", "-lm"], "building the PoCL peer")
    return peer


def ours(binary, n, pin=None):
    cmd = (["taskset", "-c", str(pin)] if pin is not None else []) + [binary, n]
    out = run(cmd, f"N={n}: {binary}" + (f" on core {pin}" if pin is not None else ""))
    try:
        return running.milliseconds(binary, n, 0, out, "")
    except running.RunError as e:
        raise BenchError(str(e))


def pocl(peer, n, repeat, platform="", env=None, wrapper=()):
    """The peer's times in ms on the OpenCL platform whose name holds
    platform (the first when empty), under wrapper (e.g. taskset)."""
    out = run([*wrapper, peer, n, repeat, platform], f"N={n}: {peer}" + (f" on {platform}" if platform else ""), env)
    times = [float(v) for v in re.findall(r"^opencl : ([\d.]+) ms$", out, re.M)]
    if len(times) != repeat:
        raise BenchError(f"N={n}: {peer} printed {len(times)} times for {repeat} runs:\n{out.strip()}")
    return times


def row(n, all_cores, single, peer_ms, workers):
    if min(all_cores, single, peer_ms) < 1:
        return (f"{n:>6} {all_cores:>9.0f} {single:>10.0f} {peer_ms:>9.0f} {'-':>10} {'-':>11}"
                "  (a time below 1 ms, the meter's resolution: no ratio; try a larger N)")
    return (f"{n:>6} {all_cores:>9.0f} {single:>10.0f} {peer_ms:>9.0f} {peer_ms / all_cores:>10.2f} "
            f"{single / (all_cores * workers):>11.2f}")


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", type=int, nargs="+", default=[1000, 2000])
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--bin", help="the benchmark to measure (default: build one in build-bench/)")
    p.add_argument("--peer", help="the PoCL peer (default: build bench/pocl_multiply.c in build-bench/)")
    args = p.parse_args(argv)
    check_runs(p, args.sizes, args.repeat)

    try:
        binary = Path(args.bin) if args.bin else build("matrix_benchmark", BUILD)
        peer = Path(args.peer) if args.peer else build_peer()
        machine = host.machine_facts()
        workers = host.workers()
        one = min(os.sched_getaffinity(0))
        print(f"{machine['cpu']}, {machine['cores']} cores; median of {args.repeat} runs each")
        print(f"{'N':>6} {'ours ms':>9} {'ours@1 ms':>10} {'pocl ms':>9} {'pocl/ours':>10} {'efficiency':>11}",
              flush=True)
        for n in args.sizes:
            all_cores = statistics.median(ours(binary, n) for _ in range(args.repeat))
            single = statistics.median(ours(binary, n, pin=one) for _ in range(args.repeat))
            peer_ms = statistics.median(pocl(peer, n, args.repeat))
            print(row(n, all_cores, single, peer_ms, workers), flush=True)
    except BenchError as e:
        print(f"compare_pocl: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(stoppable("compare_pocl", main))
