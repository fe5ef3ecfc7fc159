#!/usr/bin/env python3
"""Lowers the CUDA device library's __nv_sinf and __nv_cosf to host LLVM IR.

The result is a test oracle: the device's own sine and cosine, running on the
host, as libdevice_sinf and libdevice_cosf. It is made in the build tree from
the installed toolkit and never committed.

    lower_libdevice.py LIBDEVICE_BC OUT_LL --llvm-extract PATH --llvm-dis PATH

The NVVM intrinsics that the two functions use are replaced by host IR with
the PTX instructions' semantics: IEEE single-precision rounding, the device's
canonical NaN 0x7fffffff for arithmetic results, and saturating conversions
to int. __nvvm_reflect answers 0, as for a build without -ftz.
"""

import argparse
import re
import subprocess
import sys
import tempfile
from pathlib import Path

FUNCTIONS = {"__nv_sinf": "libdevice_sinf", "__nv_cosf": "libdevice_cosf"}

CANONICAL_NAN = "bitcast (i32 2147483647 to float)"

# PTX semantics for each intrinsic; the .ftz forms are unreachable with
# __nvvm_reflect at 0 but must still resolve.
HELPERS = f"""
define internal i32 @__nvvm_reflect(i8* %name) {{
  ret i32 0
}}

define internal float @ptx.canonical(float %x) {{
  %nan = fcmp uno float %x, %x
  %r = select i1 %nan, float {CANONICAL_NAN}, float %x
  ret float %r
}}

define internal float @ptx.fma.rn.f(float %a, float %b, float %c) {{
  %r = call float @llvm.fma.f32(float %a, float %b, float %c)
  %k = call float @ptx.canonical(float %r)
  ret float %k
}}

define internal float @ptx.mul.rn.f(float %a, float %b) {{
  %r = fmul float %a, %b
  %k = call float @ptx.canonical(float %r)
  ret float %k
}}

define internal float @ptx.fabs.f(float %a) {{
  %r = call float @llvm.fabs.f32(float %a)
  ret float %r
}}

define internal i32 @ptx.f2i.rn(float %a) {{
  %r = call float @llvm.rint.f32(float %a)
  %i = call i32 @llvm.fptosi.sat.i32.f32(float %r)
  ret i32 %i
}}

; mad.lo.cc.u32 followed by madc.hi.u32 with a zero addend: the 64-bit
; a * b + c, as {{low word, high word}}.
define internal {{ i32, i32 }} @ptx.mad.wide.u32(i32 %a, i32 %b, i32 %c) {{
  %a64 = zext i32 %a to i64
  %b64 = zext i32 %b to i64
  %c64 = zext i32 %c to i64
  %p = mul i64 %a64, %b64
  %s = add i64 %p, %c64
  %lo = trunc i64 %s to i32
  %shifted = lshr i64 %s, 32
  %hi = trunc i64 %shifted to i32
  %r0 = insertvalue {{ i32, i32 }} undef, i32 %lo, 0
  %r1 = insertvalue {{ i32, i32 }} %r0, i32 %hi, 1
  ret {{ i32, i32 }} %r1
}}

declare float @llvm.fma.f32(float, float, float)
declare float @llvm.fabs.f32(float)
declare float @llvm.rint.f32(float)
declare i32 @llvm.fptosi.sat.i32.f32(float)
"""

INTRINSICS = {
    "llvm.nvvm.fma.rn.f": "ptx.fma.rn.f",
    "llvm.nvvm.fma.rn.ftz.f": "ptx.fma.rn.f",
    "llvm.nvvm.mul.rn.f": "ptx.mul.rn.f",
    "llvm.nvvm.mul.rn.ftz.f": "ptx.mul.rn.f",
    "llvm.nvvm.fabs.f": "ptx.fabs.f",
    "llvm.nvvm.fabs.ftz.f": "ptx.fabs.f",
    "llvm.nvvm.f2i.rn": "ptx.f2i.rn",
    "llvm.nvvm.f2i.rn.ftz": "ptx.f2i.rn",
}

WIDE_MAD_ASM = re.compile(r'asm "[^"]*mad\.lo\.cc\.u32[^"]*madc\.hi\.u32[^"]*", "=r,=r,r,r,r"')


def lower(ir: str) -> str:
    out = []
    for line in ir.splitlines():
        if line.startswith(("target datalayout", "target triple")):
            continue
        if line.startswith("declare") and ("@__nvvm_reflect" in line or "@llvm.nvvm." in line):
            continue
        line = line.replace(" addrspace(1)", "")
        if line.startswith("@"):
            line = line.replace(" = hidden ", " = internal ", 1)  # the tables stay private to the oracle
        line = WIDE_MAD_ASM.sub("@ptx.mad.wide.u32", line)
        if "asm " in line or "asm\"" in line:
            sys.exit(f"lower_libdevice: unhandled inline assembly: {line.strip()}")
        for nvvm, host in INTRINSICS.items():
            line = line.replace(f"@{nvvm}(", f"@{host}(")
        for device, host in FUNCTIONS.items():
            line = line.replace(f"@{device}(", f"@{host}(")
        out.append(line)
    text = "\n".join(out)
    left = sorted(set(re.findall(r"@llvm\.nvvm\.[a-z0-9.]+", text)))
    if left:
        sys.exit(f"lower_libdevice: no host form for {', '.join(left)}")
    return text + "\n" + HELPERS


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("libdevice")
    parser.add_argument("output")
    parser.add_argument("--llvm-extract", default="llvm-extract")
    parser.add_argument("--llvm-dis", default="llvm-dis")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        extracted = Path(tmp) / "trig.bc"
        command = [args.llvm_extract, args.libdevice, "-o", str(extracted)]
        command += [f"--func={f}" for f in FUNCTIONS] + ["--glob=__cudart_i2opi_f", "--glob=.str"]
        subprocess.run(command, check=True)
        ir = subprocess.run([args.llvm_dis, str(extracted), "-o", "-"], check=True, capture_output=True,
                            text=True).stdout
    Path(args.output).write_text(lower(ir))


if __name__ == "__main__":
    main()
