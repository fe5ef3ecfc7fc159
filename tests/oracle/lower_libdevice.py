#!/usr/bin/env python3
"""Lowers the CUDA device library's functions to host LLVM IR.

The result is a test oracle: the device's own math, running on the host, as
libdevice_<name> for each __nv_<name> (libdevice_sinf, libdevice_expf, ...).
It is made in the build tree from the installed toolkit and never committed.

    lower_libdevice.py LIBDEVICE_BC PTX_SEMANTICS_C OUT_LL --llvm-dis PATH --clang PATH

Each NVVM intrinsic and each piece of inline PTX becomes a call of a host
function of tests/oracle/ptx_semantics.c, which gives the instruction its PTX
semantics. A function that reaches an instruction with no host form there is
left out, with every function that calls it; a test declares the oracle's
functions weak and skips what is left out. __nvvm_reflect answers as nvcc's
defaults do for compute capability 7.5: no flush to zero, a correctly
rounded square root.
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

REFLECT = {"__CUDA_FTZ": 0, "__CUDA_PREC_SQRT": 1, "__CUDA_ARCH": 750}

# Inline PTX by what its text says, to the host function of the same effect.
ASM = [
    (re.compile(r"^\{\\0A\\09mad\.lo\.cc\.u32   \$0, \$2, \$3, \$4;\\0A\\09madc\.hi\.u32     \$1, \$2, \$3,  0;"),
     "ptx.mad.wide.u32"),
    (re.compile(r"^rcp\.approx\.ftz\.f32 "), "ptx_rcp_approx_ftz_f"),
    (re.compile(r"^rsqrt\.approx\.ftz\.f64 "), "ptx_rsqrt_approx_ftz_d"),
    (re.compile(r"^sub\.(r[nzmp])\.ftz\.f32 "), r"ptx_sub_\1_ftz_f"),
    (re.compile(r"^sub\.(r[nzmp])\.f32 "), r"ptx_sub_\1_f"),
    (re.compile(r"^sub\.(r[nzmp])\.f64 "), r"ptx_sub_\1_d"),
    (re.compile(r"^bfind\.shiftamt\.u32 "), "ptx_bfind_shiftamt_u32"),
    (re.compile(r"setp\.equ\.f64.*selp\.f64"), "ptx_selp_equ_d"),
    (re.compile(r"add\.cc\.u32      r0, a0, b0"), "ptx_add_u128"),
    (re.compile(r"sub\.cc\.u32      r0, a0, b0"), "ptx_sub_u128"),
    (re.compile(r"mul\.lo\.u32      r0, alo, blo"), "ptx_mul_wide_u64"),
    (re.compile(r"mad\.lo\.cc\.u32   r0, alo, blo, clo"), "ptx_mad_wide_u64"),
]
FP_TO_INT = re.compile(r"\b(fptosi|fptoui) (float|double) ([^ ,]+) to (i\d+)")
FP_SUFFIX = {"float": "f32", "double": "f64"}
ASM_CALL = re.compile(r'asm (?:sideeffect )?"((?:[^"\\]|\\.)*)", "[^"]*"')

# mad.lo.cc.u32 followed by madc.hi.u32 with a zero addend: the 64-bit
# a * b + c, as {low word, high word}.
HELPERS = """
define internal { i32, i32 } @ptx.mad.wide.u32(i32 %a, i32 %b, i32 %c) {
  %a64 = zext i32 %a to i64
  %b64 = zext i32 %b to i64
  %c64 = zext i32 %c to i64
  %p = mul i64 %a64, %b64
  %s = add i64 %p, %c64
  %lo = trunc i64 %s to i32
  %shifted = lshr i64 %s, 32
  %hi = trunc i64 %shifted to i32
  %r0 = insertvalue { i32, i32 } undef, i32 %lo, 0
  %r1 = insertvalue { i32, i32 } %r0, i32 %hi, 1
  ret { i32, i32 } %r1
}
"""


def split_functions(lines):
    """The module's lines outside functions, and each function's lines by name."""
    top, functions, current = [], {}, None
    for line in lines:
        m = re.match(r"define [^@]*@([\w.$]+)\(", line)
        if m:
            current = m.group(1)
            functions[current] = [line]
            continue
        if current is not None:
            functions[current].append(line)
            if line.startswith("}"):
                current = None
            continue
        top.append(line)
    return top, functions


def rewrite(line, strings, known):
    """The line with reflect answered, intrinsics and inline PTX as host
    calls; and the host functions it now needs that ptx_semantics.c lacks."""
    missing = set()
    m = re.search(r"call i32 @__nvvm_reflect\(.*@(\.str[.\d]*),", line)
    if m:
        name = strings[m.group(1)]
        if name not in REFLECT:
            missing.add(f"__nvvm_reflect({name})")
        return re.sub(r"call i32 @__nvvm_reflect\(.*$", f"add i32 0, {REFLECT.get(name, 0)}", line), missing
    line = line.replace(" addrspace(1)", "")
    # The device's conversions to integers saturate and send NaN to 0; the
    # IR's own are undefined out of range, and the host's give 0x80...0.
    line = FP_TO_INT.sub(lambda m: f"call {m[4]} @llvm.{m[1]}.sat.{m[4]}.{FP_SUFFIX[m[2]]}({m[2]} {m[3]})", line)
    asm = ASM_CALL.search(line)
    if asm:
        for pattern, helper in ASM:
            m = pattern.search(asm.group(1))
            if m:
                line = line[: asm.start()] + "@" + m.expand(helper) + line[asm.end():]
                break
        else:
            missing.add("inline PTX: " + asm.group(1)[:40])
    if "@llvm.convert.from.fp16" in line:
        missing.add("half precision")  # a libcall of the compiler's runtime on the host
    for intrinsic in set(re.findall(r"@llvm\.nvvm\.([\w.]+)\(", line)):
        host = "ptx_" + intrinsic.replace(".", "_")
        if host not in known:
            missing.add("llvm.nvvm." + intrinsic)
        line = line.replace(f"@llvm.nvvm.{intrinsic}(", f"@{host}(")
    for called in re.findall(r"@(ptx_\w+)\(", line):
        if called not in known:
            missing.add(called)
    return line, missing


def lower(ir: str, known: set):
    lines = [l for l in ir.splitlines() if not l.startswith(("target datalayout", "target triple"))]
    strings = {}
    for line in lines:
        m = re.match(r'@(\.str[.\d]*) = .*c"([^"\\]*)\\00"', line)
        if m:
            strings[m.group(1)] = m.group(2)
    top, functions = split_functions(lines)

    # Rewrite every function, and leave out those that need what has no host form.
    needs, calls = {}, {}
    for name, body in functions.items():
        missing = set()
        for k, line in enumerate(body):
            body[k], m = rewrite(line, strings, known)
            missing |= m
        needs[name] = missing
        calls[name] = {c for l in body for c in re.findall(r"@(__[\w.$]+)\(", l) if c in functions and c != name}
    unlowered = {n for n, m in needs.items() if m}
    changed = True
    while changed:
        changed = False
        for name, callees in calls.items():
            if name not in unlowered and callees & unlowered:
                unlowered.add(name)
                changed = True

    out = []
    for line in top:
        if line.startswith("declare") and ("@__nvvm_reflect" in line or "@llvm.nvvm." in line):
            continue
        if line.startswith("@"):
            line = line.replace(" addrspace(1)", "").replace(" = hidden ", " = internal ", 1)
        out.append(line)
    kept = [n for n in functions if n not in unlowered]
    for name in kept:
        out.extend(functions[name])
    text = "\n".join(out)
    # The device's functions under the oracle's names, everything else private.
    for name in kept:
        if name.startswith("__nv_"):
            text = text.replace(f"@{name}(", f"@libdevice_{name[5:]}(")
    text = re.sub(r"^define (?!internal)(?=.*@__)", "define internal ", text, flags=re.M)
    # The host functions the rewritten calls name, declared with the types they are called with.
    declared = set()
    for ret, helper, args in re.findall(r"call (?:[\w ]*?)((?:\{[^}]*\})|[\w*]+) @(ptx_\w+)\(([^)]*)\)", text):
        if helper in declared:
            continue
        declared.add(helper)
        types = ", ".join(a.split()[0] for a in args.split(",") if a.strip())
        text += f"\ndeclare {ret} @{helper}({types})"
    for name, ret, arg in sorted(set(re.findall(r"@(llvm\.fpto[su]i\.sat\.(i\d+)\.(f\d+))\(", text))):
        text += f"\ndeclare {ret} @{name}({'float' if arg == 'f32' else 'double'})"
    report = sorted(n[5:] for n in unlowered if n.startswith("__nv_"))
    return text + "\n" + HELPERS, report, {n: sorted(needs[n]) for n in unlowered if needs[n]}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("libdevice")
    parser.add_argument("semantics", help="tests/oracle/ptx_semantics.c")
    parser.add_argument("output")
    parser.add_argument("--llvm-dis", default="llvm-dis")
    parser.add_argument("--clang", default="clang", help="expands ptx_semantics.c's macros")
    parser.add_argument("--report", action="store_true", help="say which functions are left out, and why")
    args = parser.parse_args()

    expanded = subprocess.run([args.clang, "-E", "-P", args.semantics], check=True, capture_output=True, text=True).stdout
    known = set(re.findall(r"\b(ptx_\w+)\s*\(", expanded)) | {"ptx.mad.wide.u32"}
    ir = subprocess.run([args.llvm_dis, args.libdevice, "-o", "-"], check=True, capture_output=True, text=True).stdout
    text, left_out, why = lower(ir, known)
    Path(args.output).write_text(text)
    if args.report:
        print("left out:", " ".join(left_out))
        for name, reasons in sorted(why.items()):
            print(f"  {name}: {', '.join(reasons)}")


if __name__ == "__main__":
    main()
