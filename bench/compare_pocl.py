#!/usr/bin/env python3
"""The CPU backend's multiply against the same kernel on PoCL, side by side.

    bench/compare_pocl.py [--sizes 1000 2000] [--repeat 3]

Builds the benchmark (CPU backend, Release) in build-bench/ and the OpenCL
peer (bench/pocl_multiply.c), installing PoCL with apt-get if it is absent.
For each N it prints the median of --repeat runs of:
  ours      the benchmark's own "czas" milliseconds, all cores
  ours@1    the same, pinned to one core
  pocl      the same kernel on PoCL's CPU device, global 3840, local 384,
            after a warm-up run
and the ratio pocl/ours and the parallel efficiency ours@1 / (ours x cores).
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


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, text=True, capture_output=True, **kw).stdout


def ensure_pocl():
    have_headers = Path("/usr/include/CL/cl.h").exists()
    have_icd = any(Path("/etc/OpenCL/vendors").glob("pocl*.icd")) if Path("/etc/OpenCL/vendors").exists() else False
    if have_headers and have_icd:
        return
    print("installing PoCL (pocl-opencl-icd, ocl-icd-opencl-dev) ...", file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-q"], check=True, env=env, stdout=subprocess.DEVNULL)
    subprocess.run(["apt-get", "install", "-y", "-q", "pocl-opencl-icd", "ocl-icd-opencl-dev"], check=True,
                   env=env, stdout=subprocess.DEVNULL)


def build():
    run(["cmake", "-S", str(ROOT), "-B", str(BUILD), "-DCMAKE_BUILD_TYPE=Release",
         "-DMATRIX_BENCHMARK_BACKEND=cpu", "-DMATRIX_BENCHMARK_TESTS=OFF"])
    run(["cmake", "--build", str(BUILD), "-j", "--target", "matrix_benchmark"])
    peer = BUILD / "pocl_multiply"
    cc = shutil.which("cc") or "gcc"
    run([cc, "-O2", str(ROOT / "bench" / "pocl_multiply.c"), "-o", str(peer), "-lOpenCL", "-lm"])
    return BUILD / "matrix_benchmark", peer


def ours(binary, n, pin=None):
    cmd = ([ "taskset", "-c", str(pin)] if pin is not None else []) + [str(binary), str(n)]
    m = re.fullmatch(r"czas : (-?\d+) ms\n", run(cmd))
    if not m:
        sys.exit(f"unexpected output from {cmd}")
    return int(m.group(1))


def pocl(peer, n, repeat):
    out = run([str(peer), str(n), str(repeat)])
    return [float(v) for v in re.findall(r"pocl : ([\d.]+) ms", out)]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", type=int, nargs="+", default=[1000, 2000])
    p.add_argument("--repeat", type=int, default=3)
    args = p.parse_args()

    ensure_pocl()
    binary, peer = build()
    cores = len(os.sched_getaffinity(0))
    one = min(os.sched_getaffinity(0))
    model = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    print(f"{model}, {cores} cores; median of {args.repeat} runs each")
    print(f"{'N':>6} {'ours ms':>9} {'ours@1 ms':>10} {'pocl ms':>9} {'pocl/ours':>10} {'efficiency':>11}")
    for n in args.sizes:
        all_cores = statistics.median(ours(binary, n) for _ in range(args.repeat))
        single = statistics.median(ours(binary, n, pin=one) for _ in range(args.repeat))
        peer_ms = statistics.median(pocl(peer, n, args.repeat))
        ratio = peer_ms / all_cores if all_cores else float("inf")
        efficiency = single / (all_cores * cores) if all_cores else float("nan")
        print(f"{n:>6} {all_cores:>9.0f} {single:>10.0f} {peer_ms:>9.0f} {ratio:>10.2f} {efficiency:>11.2f}",
              flush=True)


if __name__ == "__main__":
    main()
