#!/usr/bin/env python3
"""The CPU backend's multiply with lock-step lanes, without them, on PoCL and
on Intel's OpenCL CPU runtime, side by side, on all cores and on one.

    bench/compare_lanes.py [--sizes 256 512 1000 1024 1536 2000 2048 4096] [--repeat 5]
                           [--one-core-up-to 2048] [--bin PATH] [--peer PATH] [--roof PATH]
                           [--icd-vendors DIR] [--scalar-one-core] [--unpaired]
                           [--plot FILE.png] [--json FILE]

Builds the benchmark (CPU backend, Release, with its lanes where clang and
LLVM 14 are found) and the OpenCL peer (bench/pocl_multiply.c) in build-bench/,
installing PoCL with apt-get and Intel's runtime from PyPI (intel-opencl-rt,
into build-bench/intel-opencl-rt/, not system-wide) where they are absent.
For each N every configuration runs once per repetition, interleaved:
  lanes     the benchmark, all cores, lanes on (CUDACPU_LANES=1)
  scalar    the same with the lanes off (CUDACPU_LANES=0)
  pocl      the same kernel on PoCL's CPU device, global 3840, local 384
  intel     the same on Intel's CPU device
  unpaired  with --unpaired: the lanes without groups in pairs
            (CUDACPU_PAIRS=0), on all cores and (unpaired@1) on one
  lanes@1, pocl@1, intel@1 (and scalar@1 with --scalar-one-core): the
            same, pinned to one core, for N up to --one-core-up-to
Ours is timed by the precise report's window (to the microsecond), a peer by
its own clock around the kernel and its finish, after an untimed warm-up run
that compiles it. The table has the medians in ms, the ratios of each to
the lanes on as many cores, the lanes' multiply-adds a second (N^3 of them,
in GMAC/s) and, on one core, their share of the roof: the core's own
throughput of the product's inner step, which bench/roof.c measures on the
same core before the runs, and the launch's own share of its time (launch,
launch@1: of the workers' time over the launch, what they did not spend in
multiply's threads, which is waking them, handing out the work and the tail;
CUDACPU_TRACE_WORKERS=1 says it). The machine, the lane width W the build
made and the worker count head it. --json keeps every run, --plot draws the
medians.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from sweeplib import environment  # noqa: E402

environment.enter("compare_lanes", __file__, "matplotlib")

sys.path.insert(0, str(ROOT / "bench"))
from benchlib import BenchError, build, check_runs, run, stoppable  # noqa: E402
from compare_pocl import BUILD, build_peer, pocl  # noqa: E402
from sweeplib import host, plotting, running  # noqa: E402

DEFAULT_SIZES = [256, 512, 1000, 1024, 1536, 2000, 2048, 4096]
# Past this, a peer on one core takes minutes a run.
ONE_CORE_UP_TO = 2048
INTEL = BUILD / "intel-opencl-rt"
# Intel's runtime and the compiler runtime it links (libimf, libsvml), which
# its package does not name as a dependency: downloaded code that this bench
# runs, so every wheel is pinned to its digest.
INTEL_REQUIREMENTS = Path(__file__).resolve().parent / "intel-opencl-rt.txt"
PLATFORMS = {"pocl": "Portable Computing Language", "intel": "Intel"}


def ensure_intel(vendors=None):
    """Intel's runtime in INTEL, and an ICD folder naming it alone (or the
    folder given); the environment a peer run needs to see it."""
    if vendors:
        return dict(os.environ, OCL_ICD_VENDORS=str(vendors))
    library = INTEL / "lib" / "libintelocl.so"
    if not library.exists():
        print(f"installing Intel's OpenCL CPU runtime (the wheels {INTEL_REQUIREMENTS.name} pins) into {INTEL} ...",
              file=sys.stderr)
        # --prefix, not --target: --target drops the wheel's data files,
        # which hold the runtime's libraries.
        cmd = [sys.executable, "-m", "pip", "install", "--quiet", "--disable-pip-version-check",
               "--root-user-action=ignore", "--no-warn-script-location", "--require-hashes", "--only-binary=:all:",
               "--prefix", str(INTEL), "-r", str(INTEL_REQUIREMENTS)]
        if run(cmd, stdout=subprocess.DEVNULL, stderr=None).returncode != 0 or not library.exists():
            raise BenchError(f"cannot install Intel's runtime ({' '.join(cmd)} failed)")
    vendors = INTEL / "vendors"
    vendors.mkdir(exist_ok=True)
    (vendors / "intel-cpu.icd").write_text(f"{library}\n")
    return dict(os.environ, OCL_ICD_VENDORS=str(vendors))


def lane_path(binary):
    """The path the build's multiply takes, as its trace says it."""
    env = dict(os.environ, CUDACPU_TRACE="1")
    env.pop("CUDACPU_LANES", None)
    p = run([binary, "64"], env=env)
    for line in p.stderr.splitlines():
        if line.startswith("cudacpu: multiply("):
            return line.split(" ms, ", 1)[1] if " ms, " in line else "unknown"
    raise BenchError(f"{binary} 64 traced no multiply:\n{p.stderr.strip()}")


def build_roof():
    roof = BUILD / "roof"
    BUILD.mkdir(exist_ok=True)
    cc = shutil.which("cc") or "gcc"
    p = run([cc, "-O2", "-march=native", ROOT / "bench" / "roof.c", "-o", roof])
    if p.returncode != 0:
        raise BenchError(f"building the roof probe failed:\n{p.stderr.strip()[-2000:]}")
    return roof


def measure_roof(roof, core):
    """The roof probe's GMAC/s on core, and its own words for it."""
    p = run(["taskset", "-c", str(core), roof])
    found = re.fullmatch(r"roof : ([\d.]+) GMAC/s \((.*)\)\n", p.stdout or "")
    if p.returncode != 0 or not found:
        raise BenchError(f"{roof} failed (status {p.returncode}):\n{(p.stderr or p.stdout).strip()}")
    return float(found.group(1)), found.group(2)


def configurations(scalar_one_core, unpaired=False):
    """(label, kind, lanes or platform, pinned) in the order each repetition
    runs them; ours' "what" is "1" (lanes), "0" (scalar) or "unpaired"."""
    all_cores = [("lanes", "ours", "1", False)] + ([("unpaired", "ours", "unpaired", False)] if unpaired else []) + [
        ("scalar", "ours", "0", False), ("pocl", "peer", "pocl", False), ("intel", "peer", "intel", False)]
    one = ([("lanes@1", "ours", "1", True)] + ([("unpaired@1", "ours", "unpaired", True)] if unpaired else []) +
           ([("scalar@1", "ours", "0", True)] if scalar_one_core else []) +
           [("pocl@1", "peer", "pocl", True), ("intel@1", "peer", "intel", True)])
    return all_cores + one


BUSY = re.compile(r"cudacpu: multiply\(.*\) on \d+ workers: busy ([\d.]+)% of ")


def launch_share(stderr):
    """The launch's own share of multiply's time, from the workers' trace
    line; None without one."""
    found = BUSY.search(stderr or "")
    return None if found is None else 1 - float(found.group(1)) / 100


def measure(config, n, binary, peer, intel_env, core):
    """The run's time in ms, and for ours the launch's own share (or None)."""
    label, kind, what, pinned = config
    wrapper = ("taskset", "-c", str(core)) if pinned else ()
    if kind == "ours":
        env = dict(os.environ, CUDACPU_LANES="0" if what == "0" else "1", CUDACPU_TRACE_WORKERS="1",
                   CUDACPU_PAIRS="0" if what == "unpaired" else "1")
        try:
            reading = running.run_once(binary, n, env=env, wrapper=wrapper, precise=True, keep_stderr=True)
        except running.RunError as e:
            raise BenchError(f"{label}: {e}")
        return reading["window_us"] / 1000, launch_share(reading["stderr"])
    env = intel_env if what == "intel" else None
    return pocl(peer, n, 1, PLATFORMS[what], env=env, wrapper=wrapper)[0], None


def base_of(label):
    """What a configuration is measured against: the lanes on as many cores."""
    return "lanes@1" if label.endswith("@1") else "lanes"


def width(heading, least):
    """A column as wide as its heading and a blank, and at least least."""
    return max(least, len(heading) + 1)


def ratio_heading(label):
    return label + "/" + base_of(label)


def columns(labels):
    ratios = [c for c in labels if c != base_of(c)]
    return (f"{'N':>9}" + "".join(f"{c:>{width(c, 9)}}" for c in labels) +
            "".join(f"{ratio_heading(c):>{width(ratio_heading(c), 16)}}" for c in ratios) +
            f"{'GMAC/s':>9}{'GMAC/s@1':>9}{'of roof':>9}{'launch':>9}{'launch@1':>9}")


def row(n, runs, labels, roof, shares=None):
    """Medians in ms, each against the lanes on as many cores, the lanes'
    multiply-adds a second and the launch's own share of their time; a dash
    where a configuration did not run."""
    shares = shares or {}
    medians = {c: statistics.median(runs[c]) if runs.get(c) else None for c in labels}

    def cell(value, width, form):
        return f"{'-' if value is None else format(value, form):>{width}}"

    def ratio(c):
        m, base = medians[c], medians[base_of(c)]
        return None if m is None or base is None else m / base

    def gmacs(c):
        return None if medians.get(c) is None else n ** 3 / (medians[c] * 1e-3) / 1e9

    one = gmacs("lanes@1")
    return (f"{n:>9}" + "".join(cell(medians[c], width(c, 9), ".1f") for c in labels) +
            "".join(cell(ratio(c), width(ratio_heading(c), 16), ".2f") for c in labels if c != base_of(c)) +
            cell(gmacs("lanes"), 9, ".1f") + cell(one, 9, ".2f") +
            cell(None if one is None else one / roof, 9, ".0%") +
            "".join(cell(statistics.median(shares[c]) if shares.get(c) else None, 9, ".1%")
                    for c in ("lanes", "lanes@1")))


def draw(path, results, labels, title):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    sizes = list(results)
    # Evenly spaced: 1000 beside 1024 and 2000 beside 2048 must both show.
    x = range(len(sizes))
    fig, axes = plt.subplots(1, 2, figsize=(12, 5), sharey=True)
    styles = {"lanes": ("C0", "o-"), "unpaired": ("C4", "x--"), "scalar": ("C1", "s--"), "pocl": ("C2", "^-."),
              "intel": ("C3", "D:")}
    for axis, pinned in zip(axes, (False, True)):
        for label in labels:
            if label.endswith("@1") != pinned:
                continue
            base = label.split("@")[0]
            color, style = styles[base]
            # One core stops at --one-core-up-to: its line stops there too.
            ran = [(i, n) for i, n in zip(x, sizes) if results[n].get(label)]
            axis.plot([i for i, _ in ran], [statistics.median(results[n][label]) for _, n in ran], style,
                      color=color, label={"lanes": "ours, lanes on", "unpaired": "ours, lanes on, no pairs",
                                          "scalar": "ours, lanes off", "pocl": "PoCL",
                                          "intel": "Intel's OpenCL CPU runtime"}[base])
        axis.set(title="one core" if pinned else "all cores", xlabel="N (matrices N × N)", yscale="log")
        axis.yaxis.set_major_formatter(plotting.plain_log_formatter())
        axis.set_xticks(list(x))
        axis.set_xticklabels([str(n) for n in sizes])
        axis.grid(True, which="both", alpha=0.3)
        axis.legend()
    axes[0].set_ylabel("multiply, median time (ms, log scale)")
    fig.suptitle(title, fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", type=int, nargs="+", default=DEFAULT_SIZES)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--bin", help="the benchmark to measure (default: build one in build-bench/)")
    p.add_argument("--peer", help="the OpenCL peer (default: build bench/pocl_multiply.c in build-bench/)")
    p.add_argument("--roof", help="the roof probe (default: build bench/roof.c in build-bench/)")
    p.add_argument("--one-core-up-to", type=int, default=ONE_CORE_UP_TO, metavar="N",
                   help=f"the largest N to run on one core (default {ONE_CORE_UP_TO})")
    p.add_argument("--icd-vendors", metavar="DIR",
                   help="an OpenCL ICD folder that names Intel's runtime (default: install it in build-bench/)")
    p.add_argument("--scalar-one-core", action="store_true", help="also the lanes off on one core (slow)")
    p.add_argument("--unpaired", action="store_true",
                   help="also the lanes without groups in pairs (CUDACPU_PAIRS=0), on all cores and on one")
    p.add_argument("--plot", metavar="FILE.png")
    p.add_argument("--json", metavar="FILE")
    p.add_argument("--replot", metavar="FILE.json", help="draw --plot from a --json file of an earlier run")
    args = p.parse_args(argv)
    if args.replot:
        if not args.plot:
            p.error("--replot needs --plot")
        try:
            kept = json.loads(Path(args.replot).read_text())
            results = {int(n): runs for n, runs in kept["runs_ms"].items()}
            labels = list(next(iter(results.values())))
        except (OSError, ValueError, KeyError, StopIteration) as e:
            print(f"compare_lanes: {args.replot}: not a --json file of this bench ({e})", file=sys.stderr)
            return 1
        draw(args.plot, results, labels, kept["header"])
        return 0
    check_runs(p, args.sizes, args.repeat)

    try:
        binary = Path(args.bin) if args.bin else build("matrix_benchmark", BUILD)
        peer = Path(args.peer) if args.peer else build_peer()
        intel_env = ensure_intel(args.icd_vendors)
        roof_path = Path(args.roof) if args.roof else build_roof()
        machine = host.machine_facts()
        workers = host.workers()
        path = lane_path(binary)
        core = min(os.sched_getaffinity(0))
        configs = configurations(args.scalar_one_core, args.unpaired)
        labels = [c[0] for c in configs]
        roof, roof_words = measure_roof(roof_path, core)
        header = (f"{machine['cpu']}, {machine['cores']} cores; ours: {workers} workers (1 on one core), "
                  f"multiply takes '{path}'; median of {args.repeat} interleaved runs, ms; "
                  f"roof {roof:.2f} GMAC/s on core {core} ({roof_words})")
        print(header, columns(labels), sep="\n", flush=True)
        results, shares = {}, {}
        for n in args.sizes:
            results[n] = {label: [] for label in labels}
            shares[n] = {label: [] for label in labels}
            runs = [c for c in configs if not c[3] or n <= args.one_core_up_to]
            for _ in range(args.repeat):
                for config in runs:
                    ms, share = measure(config, n, binary, peer, intel_env, core)
                    results[n][config[0]].append(ms)
                    if share is not None:
                        shares[n][config[0]].append(share)
            print(row(n, results[n], labels, roof, shares[n]), flush=True)
    except BenchError as e:
        print(f"compare_lanes: {e}", file=sys.stderr)
        return 1
    if args.json:
        Path(args.json).write_text(json.dumps({"header": header, "machine": machine, "workers": workers,
                                               "multiply": path, "repeat": args.repeat, "roof_gmacs": roof,
                                               "runs_ms": results, "launch_shares": shares},
                                              indent=1, allow_nan=False) + "\n")
    if args.plot:
        draw(args.plot, results, labels, header)
    return 0


if __name__ == "__main__":
    sys.exit(stoppable("compare_lanes", main))
