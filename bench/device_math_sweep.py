#!/usr/bin/env python3
"""The CPU backend's one-argument float functions against the device library
over all 2^32 floats: how many results differ from the device's bits, and the
worst error in ulps from the true value, beside the Programming Guide's bound;
and the SIMD intrinsics of one operand over all 2^32 words, against the
toolkit's own bits.

    bench/device_math_sweep.py [--bin build/tests/device_math_test] [FUNCTION ...]

Runs device_math_test's DeviceMathSweep for each function (default: all of
them, which takes hours; one takes from seconds to a few minutes on all
cores). The test program must have been built with the device library's
oracle (configure says "device math oracle: ..."). A function the table
calls exact fails where any float differs; a bounded one where the error
passes its bound. Results the device gets from an approximate instruction
count among those that differ; the oracle has no bits of the device's for
them.
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
from sweeplib import environment  # noqa: E402

environment.enter("device_math_sweep", __file__)

from benchlib import start, stoppable  # noqa: E402

FUNCTIONS = [
    # exact
    "floorf", "ceilf", "truncf", "roundf", "rintf", "nearbyintf", "fabsf", "sqrtf", "logbf", "sinf", "cosf",
    "__saturatef", "__frsqrt_rn", "__frcp_rn", "__frcp_rz", "__frcp_rd", "__frcp_ru", "__fsqrt_rn", "__fsqrt_rz",
    "__fsqrt_rd", "__fsqrt_ru", "ilogbf", "llrintf", "llroundf", "__float2int_rn", "__float2int_rz",
    "__float2int_ru", "__float2int_rd", "__float2uint_rz", "__float2ll_rd", "__float2ull_ru", "frexpf", "modff",
    "__popc", "__brev",
    # within the bound
    "acosf", "acoshf", "asinf", "asinhf", "atanf", "atanhf", "cbrtf", "coshf", "cospif", "cyl_bessel_i0f",
    "cyl_bessel_i1f", "erfcf", "erfcinvf", "erfcxf", "erff", "erfinvf", "exp10f", "exp2f", "expf", "expm1f", "j0f",
    "j1f", "y0f", "y1f", "lgammaf", "log10f", "log1pf", "log2f", "logf", "normcdff", "normcdfinvf", "rcbrtf",
    "rsqrtf", "sinhf", "sinpif", "tanf", "tanhf", "tgammaf", "__expf", "__exp10f", "__logf", "__log2f", "__log10f",
    "__sinf", "__cosf",
]

# The SIMD intrinsics of one operand, over all 2^32 words, against the
# toolkit's own (tests/oracle/intrinsics.def).
WORDS = ["vabs2", "vabs4", "vabsss2", "vabsss4", "vneg2", "vneg4", "vnegss2", "vnegss4"]

LINE = re.compile(r"^sweep (\S+) checked (\d+) failed (\d+) differs_from_device (\d+) worst_ulps (\S+)$", re.M)


def sweep(binary, name):
    env = {"DEVICE_MATH_SWEEP": name, "PATH": "/usr/bin:/bin"}
    test = "OneSimdIntrinsicOverAllWords" if name in WORDS else "OneFunctionOverAllFloats"
    with start([binary, f"--gtest_filter=DeviceMathSweep.{test}"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
               text=True, env=env) as p:
        out, err = p.communicate()
    m = LINE.search(out)
    if m is None:
        sys.exit(f"device_math_sweep: {name}: {binary} printed no result (status {p.returncode}):\n{out}{err}")
    examples = [line.strip() for line in out.splitlines() if line.startswith("  ") and " at " in line]
    return int(m.group(2)), int(m.group(3)), int(m.group(4)), float(m.group(5)), examples


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bin", default=str(ROOT / "build" / "tests" / "device_math_test"))
    p.add_argument("functions", nargs="*", help="functions by their table names (default: all)")
    args = p.parse_args()
    if not Path(args.bin).is_file():
        p.error(f"--bin {args.bin}: no such file (build the tests first)")
    unknown = [f for f in args.functions if f not in FUNCTIONS + WORDS]
    if unknown:
        p.error(f"not a one-argument float function of the table nor a one-operand SIMD intrinsic: {', '.join(unknown)}")
    print(f"{'function':<16} {'operands':>11} {'failed':>11} {'not the device':>15} {'worst ulps':>10}", flush=True)
    failures = 0
    for name in args.functions or FUNCTIONS + WORDS:
        checked, failed, differs, worst, examples = sweep(args.bin, name)
        failures += failed > 0
        print(f"{name:<16} {checked:>11} {failed:>11} {differs:>15} {worst:>10.3f}", flush=True)
        for line in examples[:2]:
            print(f"    {line}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(stoppable("device_math_sweep", main))
