#!/usr/bin/env python3
"""Lowers the toolkit's SIMD integer intrinsics to host C.

The device library has no function for __vadd2, __dp4a, __fns and their kin:
the toolkit's headers give them to nvcc as inline code. So the oracle has
nvcc compile each (tests/oracle/intrinsics.def: one device function a line,
toolkit_<name>) to PTX, and translates that PTX, instruction by instruction,
to C, each instruction as the PTX ISA states it (tests/oracle/ptx_integer.h).
The result is made in the build tree from the installed toolkit and never
committed.

    lower_intrinsics.py INTRINSICS_DEF OUT_C --nvcc PATH [--report]

A function whose PTX holds an instruction with no C form here is left out;
the test declares the oracle's functions weak and says what is left out.
"""

import argparse
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ENTRY = re.compile(r"^INTRINSIC\((\w+), ([\w ]+), \(([^)]*)\), (.*)\)\s*$")

C_TYPES = {8: "uint8_t", 16: "uint16_t", 32: "uint32_t", 64: "uint64_t"}
SIGNED = {8: "int8_t", 16: "int16_t", 32: "int32_t", 64: "int64_t"}


def entries(def_path):
    found = []
    for line in Path(def_path).read_text().splitlines():
        m = ENTRY.match(line)
        if m:
            found.append(m.groups())
    return found


def device_source(found):
    out = ['extern "C" {']
    for name, result, params, call in found:
        out.append(f"__device__ {result} toolkit_{name}({params}) {{ return {call}; }}")
    out.append("}")
    return "\n".join(out) + "\n"


def register(name):
    """A PTX register or a scoped name of inline PTX, as a C identifier."""
    return "R_" + name.replace("%", "").replace("$", "_S_")


def width_of(type_suffix):
    m = re.fullmatch(r"[subf](\d+)|pred", type_suffix)
    if not m:
        raise Unsupported(f"type .{type_suffix}")
    return 1 if type_suffix == "pred" else int(m.group(1))


class Unsupported(Exception):
    pass


def operand(text, params):
    text = text.strip()
    if text.startswith("["):
        name = text.strip("[]")
        if name not in params:
            raise Unsupported(f"memory operand {text}")
        return params[name]
    if re.fullmatch(r"-?(0[xX][0-9a-fA-F]+|\d+)U?", text):
        value = int(text.rstrip("U"), 0)
        return f"(uint64_t){value & 0xFFFFFFFFFFFFFFFF}ull"
    return register(text)


def u(expr, bits):
    return f"(({C_TYPES[bits]})({expr}))"


def s(expr, bits):
    return f"(({SIGNED[bits]})({C_TYPES[bits]})({expr}))"


COMPARE = {"eq": "==", "ne": "!=", "lt": "<", "le": "<=", "gt": ">", "ge": ">=",
           "lo": "<", "ls": "<=", "hi": ">", "hs": ">="}


def instruction(op, args, params):
    """One PTX instruction as a C statement."""
    parts = op.split(".")
    base = parts[0]
    if base == "ret":
        return "return result;"
    if base == "bra":
        return f"goto {args[0].replace('$', '_S_')};"
    if base == "st" and parts[1] == "param" and args[0] == "[func_retval0+0]":
        return f"result = {operand(args[1], params)};"
    a = [operand(x, params) for x in args]
    d = a[0] if a else None
    if base == "ld" and parts[1] == "param":
        return f"{d} = {a[1]};"
    t = parts[-1]
    if base == "mov":
        return f"{d} = {u(a[1], width_of(t))};"
    if base in ("add", "sub", "and", "or", "xor"):
        w = width_of(t)
        sym = {"add": "+", "sub": "-", "and": "&", "or": "|", "xor": "^"}[base]
        if len(parts) > 2:
            raise Unsupported(op)
        return f"{d} = {u(f'{u(a[1], w)} {sym} {u(a[2], w)}', w)};"
    if base == "not":
        w = width_of(t)
        return f"{d} = {u(f'~{u(a[1], w)}', w)};"
    if base == "neg":
        w = width_of(t)
        return f"{d} = {u(f'0 - {u(a[1], w)}', w)};"
    if base in ("shl", "shr"):
        w = width_of(t)
        n = f"{u(a[2], 32)}"
        if base == "shl":
            return f"{d} = {n} >= {w} ? 0 : {u(f'{u(a[1], w)} << {n}', w)};"
        if t.startswith("s"):
            return f"{d} = {u(f'{s(a[1], w)} >> ({n} >= {w} ? {w - 1} : {n})', w)};"
        return f"{d} = {n} >= {w} ? 0 : {u(f'{u(a[1], w)} >> {n}', w)};"
    if base in ("min", "max"):
        w = width_of(t)
        if len(parts) > 2:
            raise Unsupported(op)
        x, y = (s(a[1], w), s(a[2], w)) if t.startswith("s") else (u(a[1], w), u(a[2], w))
        cmp = "<" if base == "min" else ">"
        return f"{d} = {u(f'{x} {cmp} {y} ? {x} : {y}', w)};"
    if base == "mul" and parts[1] in ("lo", "wide"):
        w = width_of(t)
        conv = s if t.startswith("s") else u
        if parts[1] == "lo":
            return f"{d} = {u(f'(uint64_t){u(a[1], w)} * (uint64_t){u(a[2], w)}', w)};"
        return f"{d} = {u(f'(int64_t){conv(a[1], w)} * (int64_t){conv(a[2], w)}', 2 * w)};"
    if base == "mad" and parts[1] == "lo":
        w = width_of(t)
        return f"{d} = {u(f'(uint64_t){u(a[1], w)} * (uint64_t){u(a[2], w)} + {u(a[3], w)}', w)};"
    if base == "cvt" and len(parts) == 3:
        dw, sw = width_of(parts[1]), width_of(parts[2])
        src = s(a[1], sw) if parts[2].startswith("s") else u(a[1], sw)
        return f"{d} = {u(src, dw)};"
    if base == "setp" and len(parts) == 3:
        w = width_of(t)
        signed = t.startswith("s")
        x, y = (s(a[1], w), s(a[2], w)) if signed else (u(a[1], w), u(a[2], w))
        return f"{d} = {x} {COMPARE[parts[1]]} {y};"
    if base == "selp":
        w = width_of(t)
        return f"{d} = {u(f'{a[3]} ? {u(a[1], w)} : {u(a[2], w)}', w)};"
    if op == "prmt.b32":
        return f"{d} = ptx_prmt({u(a[1], 32)}, {u(a[2], 32)}, {u(a[3], 32)});"
    if op == "lop3.b32":
        return f"{d} = ptx_lop3({u(a[1], 32)}, {u(a[2], 32)}, {u(a[3], 32)}, {u(a[4], 32)});"
    if base == "shf" and len(parts) == 4 and parts[1] in ("l", "r") and parts[2] in ("clamp", "wrap"):
        return (f"{d} = ptx_shf({u(a[1], 32)}, {u(a[2], 32)}, {u(a[3], 32)}, "
                f"{int(parts[1] == 'l')}, {int(parts[2] == 'clamp')});")
    if base in ("vabsdiff2", "vabsdiff4") and parts[1] in ("u32", "s32") and parts[2] == parts[3] == parts[1]:
        lanes = 2 if base.endswith("2") else 4
        extra = set(parts[4:])
        if not extra <= {"add"}:
            raise Unsupported(op)
        return (f"{d} = ptx_vabsdiff({u(a[1], 32)}, {u(a[2], 32)}, {u(a[3], 32)}, {lanes}, "
                f"{int(parts[1] == 's32')}, {int('add' in extra)});")
    if base == "dp4a" and len(parts) == 3:
        return (f"{d} = ptx_dp4a({u(a[1], 32)}, {u(a[2], 32)}, {u(a[3], 32)}, "
                f"{int(parts[1] == 's32')}, {int(parts[2] == 's32')});")
    if base == "dp2a" and len(parts) == 4 and parts[1] in ("lo", "hi"):
        return (f"{d} = ptx_dp2a({u(a[1], 32)}, {u(a[2], 32)}, {u(a[3], 32)}, {int(parts[1] == 'hi')}, "
                f"{int(parts[2] == 's32')}, {int(parts[3] == 's32')});")
    if op == "bfi.b32":
        return f"{d} = ptx_bfi({u(a[1], 32)}, {u(a[2], 32)}, {u(a[3], 32)}, {u(a[4], 32)});"
    if op == "fns.b32":
        return f"{d} = ptx_fns({u(a[1], 32)}, {u(a[2], 32)}, (int32_t){u(a[3], 32)});"
    raise Unsupported(op)


def split_operands(text):
    return [x.strip() for x in text.split(",") if x.strip()]


def translate(name, result_type, params_decl, lines):
    """A .func's body as a C function."""
    params = {}
    c_params = []
    for k, p in enumerate(x.strip() for x in params_decl.split(",") if x.strip()):
        c_params.append(f"{p}")
        params[f"toolkit_{name}_param_{k}"] = p.split()[-1]
    body = []
    for raw in lines:
        line = raw.split("//")[0].strip()
        if not line:
            continue
        if line in ("{", "}"):
            body.append(line)
            continue
        if re.fullmatch(r"[$\w]+:", line):
            body.append(line.replace("$", "_S_") + ";")
            continue
        m = re.fullmatch(r"\.reg\s+\.(\w+)\s+(.*);", line)
        if m:
            w = width_of(m.group(1).replace("b", "u", 1) if m.group(1) != "pred" else "pred")
            ctype = "bool" if w == 1 else C_TYPES[w]
            for v in split_operands(m.group(2)):
                arr = re.fullmatch(r"(%\w+?)<(\d+)>", v)
                names = [f"{arr.group(1)}{i}" for i in range(int(arr.group(2)))] if arr else [v]
                body.append(" ".join(f"{ctype} {register(n)} = 0;" for n in names))
            continue
        guard = ""
        m = re.match(r"@(!?)(%p\d+)\s+(.*)", line)
        if m:
            guard = f"if ({'!' if m.group(1) else ''}{register(m.group(2))}) "
            line = m.group(3)
        m = re.fullmatch(r"([\w.]+)\s*(.*?);", line)
        if not m:
            raise Unsupported(line)
        body.append(guard + instruction(m.group(1), split_operands(m.group(2)), params))
    text = [f"{result_type} toolkit_{name}({', '.join(c_params)}) {{", f"  {result_type} result = 0;"]
    text += ["  " + b for b in body]
    text += ["}"]
    return "\n".join(text)


def functions(ptx):
    """Each .func's name and body lines."""
    found = {}
    for m in re.finditer(r"\.func\s+\(\.param[^)]*\)\s+toolkit_(\w+)\(([^)]*)\)\s*\{(.*?)\n\}", ptx, re.S):
        found[m.group(1)] = m.group(3).splitlines()
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("definitions", help="tests/oracle/intrinsics.def")
    parser.add_argument("output")
    parser.add_argument("--nvcc", default="nvcc")
    parser.add_argument("--report", action="store_true", help="say which functions are left out, and why")
    args = parser.parse_args()

    found = entries(args.definitions)
    with tempfile.TemporaryDirectory() as tmp:
        source = Path(tmp) / "intrinsics.cu"
        source.write_text(device_source(found))
        ptx = Path(tmp) / "intrinsics.ptx"
        subprocess.run([args.nvcc, "-arch=sm_75", "-rdc=true", "-ptx", str(source), "-o", str(ptx)], check=True)
        bodies = functions(ptx.read_text())

    out = ["// Generated by tests/oracle/lower_intrinsics.py from nvcc's PTX; not committed.",
           '#include "ptx_integer.h"']
    left_out = []
    for name, result, params, _ in found:
        if name not in bodies:
            left_out.append((name, "no function in the PTX"))
            continue
        try:
            out.append(translate(name, result, params, bodies[name]))
        except Unsupported as e:
            left_out.append((name, str(e)))
    Path(args.output).write_text("\n".join(out) + "\n")
    if args.report or left_out:
        print(f"lowered {len(found) - len(left_out)} of {len(found)} intrinsics", file=sys.stderr)
        for name, why in left_out:
            print(f"  left out {name}: {why}", file=sys.stderr)


if __name__ == "__main__":
    main()
