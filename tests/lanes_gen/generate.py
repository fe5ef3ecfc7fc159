#!/usr/bin/env python3
"""Random kernels for the lane pass, one unit of them per call.

Each kernel comes from its seed alone, so a seed names it for good. The
kernels are race-free (a thread writes only the output slots of its own
elements) and free of undefined behaviour (integer arithmetic wraps through
generated.h's helpers, divisors and shift counts are checked there, every
index is in range whatever path led to it), so the scalar path and the lanes
must write the same bytes.

    generate.py --unit NAME --first-seed S --count C --out FILE.cpp
"""

import argparse
import os
import random
import re
import sys

INTS = {
    "i8": ("std::int8_t", 8, True), "u8": ("std::uint8_t", 8, False),
    "i16": ("std::int16_t", 16, True), "u16": ("std::uint16_t", 16, False),
    "i32": ("std::int32_t", 32, True), "u32": ("std::uint32_t", 32, False),
    "i64": ("std::int64_t", 64, True), "u64": ("std::uint64_t", 64, False),
}
FLOATS = {"f32": "float", "f64": "double"}
TYPES = list(INTS) + list(FLOATS)

# The kernel's arrays by element type, in the order of lanes_gen::Kernel.
INPUTS = {"i8": "in8", "i16": "in16", "i32": "in32", "i64": "in64", "f32": "inf", "f64": "ind"}
OUTPUTS = {"u8": "out8", "u16": "out16", "u32": "out32", "u64": "out64", "f32": "outf", "f64": "outd"}
SIGNATURE = ("const std::int8_t* in8, const std::int16_t* in16, const std::int32_t* in32, "
             "const std::int64_t* in64, const float* inf, const double* ind, const std::int32_t* perm, "
             "std::uint8_t* out8, std::uint16_t* out16, std::uint32_t* out32, std::uint64_t* out64, "
             "float* outf, double* outd, int n, int p")

# Which output slot of element i a thread writes as its j-th (j < 4): each
# mapping gives every element four slots of its own, so no two threads
# ever write one slot.
SLOTS = {
    "rows": "{i} * 4 + {j}",
    "planes": "{i} + n * {j}",
    "scattered rows": "perm[{i}] * 4 + {j}",
    "scattered planes": "perm[{i}] + n * {j}",
}


# Words of an expression that name no value known only at run time.
CONSTANT_WORDS = re.compile(r"static_cast|std::\w+|lanes_gen::\w+|float|double|INT\d+_MIN|[fuUL]+|e|"
                            r"sinf|cosf")


def constant(text):
    """Whether an expression holds only constants, so that the compilers
    fold it."""
    return all(CONSTANT_WORDS.fullmatch(w) for w in re.findall(r"[A-Za-z_][\w:]*", text))


def cname(t):
    return INTS[t][0] if t in INTS else FLOATS[t]


class Var:
    def __init__(self, name, type_, uniform, mutable=True, bound=None):
        self.name, self.type, self.uniform, self.mutable = name, type_, uniform, mutable
        self.bound = bound  # a loop counter's: it stays in [0, bound)


class Kernel:
    """One kernel and its helpers, written from one seed."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.seed = seed
        self.name = f"gen_{seed}"
        self.lines = []
        self.helpers = []
        self.counter = 0
        self.budget = self.rng.randint(12, 40)  # statements, so that kernels stay small
        self.struct = None
        self.table = None
        self.slots = {}

    # --- names and choices -------------------------------------------------
    def fresh(self, stem):
        self.counter += 1
        return f"{stem}{self.counter}"

    def pick(self, weighted):
        """weighted: [(weight, value)]."""
        total = sum(w for w, _ in weighted)
        x = self.rng.uniform(0, total)
        for w, v in weighted:
            x -= w
            if x <= 0:
                return v
        return weighted[-1][1]

    # --- expressions ------------------------------------------------------
    def literal(self, t):
        r = self.rng
        if t in FLOATS:
            # -0.0 rather than +0.0, of which g++ would fold 0.0 - x (below).
            v = r.choice([-0.0, 1.0, -1.0, 0.5, 3.25, -7.75, 1e-3, 123.0, r.uniform(-50, 50)])
            text = repr(float(v))
            if "e" not in text and "." not in text:
                text += ".0"
            return f"{text}f" if t == "f32" else text
        _, bits, signed = INTS[t]
        lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
        v = r.choice([0, 1, 2, 3, 7, -1 if signed else hi, lo, hi, r.randint(lo, hi), r.randint(-20, 20) if signed
                      else r.randint(0, 40)])
        v = max(lo, min(hi, v))
        if bits == 64:
            if v == lo:
                return f"static_cast<{cname(t)}>(INT64_MIN)"
            return f"static_cast<{cname(t)}>({v}{'LL' if signed else 'ULL'})"
        if bits == 32 and v == lo and signed:
            return f"static_cast<{cname(t)}>(INT32_MIN)"
        return f"static_cast<{cname(t)}>({v}{'' if signed or bits < 32 else 'u'})"

    def convert(self, expr, src, dst):
        if src == dst:
            return expr
        if dst in INTS and src in FLOATS:
            return f"lanes_gen::ToInt<{cname(dst)}>({expr})"
        if dst == "f32" and src == "f64":
            return f"lanes_gen::ToFloat({expr})"
        return f"static_cast<{cname(dst)}>({expr})"

    def index(self, scope, uniform):
        """An index into an input (4n elements), in range on every path."""
        counters = [v for v in scope.vars if v.bound is not None and v.bound <= 4 and (v.uniform or not uniform)]
        if counters and self.rng.random() < 0.4:
            k = self.rng.choice(counters).name
            if uniform:
                return self.rng.choice([f"{k}", f"{k} * 5 + 2"])
            return self.rng.choice([f"i * 4 + {k}", f"{k} * n + i", f"perm[i] * 4 + {k}", f"{k}"])
        kind = self.pick([(3, "consecutive"), (2, "strided"), (1, "reversed"), (2, "uniform"),
                          (2, "gathered"), (1, "computed"), (2, "divided")]) if not uniform else "uniform"
        if kind == "divided":  # i / d and i % d are at most i
            d = self.divisor(scope)
            return self.rng.choice([f"i / {d} + n * {self.rng.randint(0, 3)}", f"i % {d}",
                                    f"i % {d} * 4 + {self.rng.randint(0, 3)}", f"(i / {d}) * 4 + i % 4"])
        if kind == "consecutive":
            return f"i + n * {self.rng.randint(0, 3)}"
        if kind == "strided":
            return f"i * {self.rng.randint(2, 4)} + {self.rng.randint(0, 3)}"
        if kind == "reversed":
            return "len - 1 - i"
        if kind == "gathered":
            return f"perm[i] * 4 + {self.rng.randint(0, 3)}"
        e = self.expr(self.rng.choice(["u32", "i32", "u16", "i64"]), scope, 1, uniform)
        return f"static_cast<unsigned>({e}) % len"

    def divisor(self, scope):
        """A positive int that all threads share."""
        options = ["(p & 15) + 1", "static_cast<int>(blockIdx.x % 4u) + 2", "(n / 7 + 1)",
                   "static_cast<int>(blockDim.x)", str(self.rng.choice([3, 5, 16, 17]))]
        return f"({self.rng.choice(options if scope.in_element else options[1:])})"

    def leaf(self, t, scope, uniform):
        r = self.rng
        choices = [(3, "literal")]
        vars_ = [v for v in scope.vars if not uniform or v.uniform]
        if vars_:
            choices.append((8, "var"))
        if not uniform:
            choices += [(4, "input"), (1, "thread")]
        elif scope.in_element:
            choices.append((1, "input"))
        choices.append((1, "builtin"))
        if scope.arrays and not uniform:
            choices.append((2, "array"))
        if scope.structs and not uniform:
            choices.append((2, "field"))
        if scope.in_element and not uniform and self.slots:
            choices.append((1, "own"))
        if scope.in_element and not uniform:
            choices.append((1, "divided"))
        if self.table:
            choices.append((1, "table"))
        kind = self.pick(choices)
        if kind == "divided":
            return self.convert(f"(i {r.choice(['/', '%'])} {self.divisor(scope)})", "i32", t)
        if kind == "table":
            return self.convert(f"{self.table}[static_cast<unsigned>({self.leaf('u32', scope, uniform)}) % 16u]",
                                "i32", t)
        if kind == "own":
            src = r.choice(list(self.slots))
            return self.convert(f"{OUTPUTS[src]}[{self.slot(src, scope)}]", src, t)
        if kind == "literal":
            return self.literal(t)
        if kind == "var":
            same = [v for v in vars_ if v.type == t]
            v = r.choice(same) if same and r.random() < 0.7 else r.choice(vars_)
            return self.convert(v.name, v.type, t)
        if kind == "input" and scope.in_element:
            src = r.choice(list(INPUTS))
            return self.convert(f"{INPUTS[src]}[{self.index(scope, uniform)}]", src, t)
        if kind == "input":  # a helper's own pointer
            return self.convert(f"tab[static_cast<unsigned>({self.leaf('u32', scope, uniform)}) % len]", "i32", t)
        if kind == "thread":
            return self.convert(r.choice(["threadIdx.x", "threadIdx.y"]), "u32", t)
        if kind == "array":
            name, et, size = r.choice(scope.arrays)
            counters = [v for v in scope.vars if v.name.startswith("k") and not v.mutable]
            if counters and r.random() < 0.6:
                idx = f"static_cast<unsigned>({r.choice(counters).name}) % {size}u"
            else:
                idx = f"static_cast<unsigned>({self.leaf('u32', scope, False)}) % {size}u"
            return self.convert(f"{name}[{idx}]", et, t)
        if kind == "field":
            name = r.choice(scope.structs)
            field, ft = r.choice(self.struct_fields())
            return self.convert(f"{name}.{field}", ft, t)
        return self.convert(r.choice(["blockIdx.x", "blockIdx.y", "blockDim.x", "gridDim.x"]), "u32", t)

    def expr(self, t, scope, depth, uniform=False):
        r = self.rng
        if depth <= 0 or r.random() < 0.4:
            return self.leaf(t, scope, uniform)
        a = lambda: self.expr(t, scope, depth - 1, uniform)
        if t in FLOATS:
            op = self.pick([(3, "+"), (3, "-"), (3, "*"), (1, "/"), (1, "neg"), (2, "?:"), (1, "cast"),
                            (1, "math")])
            if op == "math":
                if t == "f32" and r.random() < 0.5:
                    return f"{r.choice(['sinf', 'cosf'])}({a()})"
                # No fmin or fmax: g++ takes them as commutative and swaps
                # their operands, and which of +0 and -0 they return is
                # unspecified, so g++ and clang differ there.
                return f"std::{r.choice(['sqrt', 'fabs', 'floor', 'ceil', 'trunc'])}({a()})"
            if op == "/":
                return f"lanes_gen::Div({a()}, {a()})"
            if op == "neg":
                return f"(-({a()}))"
            if op == "?:":
                return f"({self.cond(scope, depth - 1, uniform)} ? {a()} : {a()})"
            if op == "cast":
                src = r.choice(TYPES)
                return self.convert(self.expr(src, scope, depth - 1, uniform), src, t)
            left, right = a(), a()
            # g++ 12 folds 0.0 - x into -x where it takes x never to be
            # -0.0 (an integer converted, a fabs), and -x + 0.0 and
            # -x - -0.0 into 0.0 - x first, which is -0.0 for x = 0 where
            # clang gives +0.0 (docs/cpu-backend.md); so no sum or difference
            # has a constant left side, nor a constant right side after a
            # negation.
            for _ in range(10):
                if op in "+-" and (constant(left) or left == right):
                    left = self.leaf(t, scope, uniform)
            if op in "+-" and (constant(left) or left == right or (left.startswith("(-(") and constant(right))):
                op = "*"
            return f"({left} {op} {right})"
        op = self.pick([(3, "Add"), (2, "Sub"), (2, "Mul"), (1, "Div"), (1, "Rem"), (2, "&"), (2, "|"),
                        (2, "^"), (1, "~"), (1, "Neg"), (1, "Shl"), (1, "Shr"), (2, "?:"), (2, "cast"),
                        (1, "cmp"), (1, "call")])
        if op in ("Add", "Sub", "Mul", "Div", "Rem"):
            return f"lanes_gen::{op}<{cname(t)}>({a()}, {a()})"
        if op in ("&", "|", "^"):
            return f"static_cast<{cname(t)}>({a()} {op} {a()})"
        if op == "~":
            return f"static_cast<{cname(t)}>(~{a()})"
        if op == "Neg":
            return f"lanes_gen::Neg<{cname(t)}>({a()})"
        if op in ("Shl", "Shr"):
            count = self.expr("u32", scope, depth - 1, uniform)
            return f"lanes_gen::{op}<{cname(t)}>({a()}, {count})"
        if op == "?:":
            return f"({self.cond(scope, depth - 1, uniform)} ? {a()} : {a()})"
        if op == "cmp":
            return f"static_cast<{cname(t)}>({self.cond(scope, depth - 1, uniform)})"
        if op == "call" and scope.in_element and not uniform:
            return self.convert(self.call(scope), "i32", t)
        src = r.choice(TYPES)
        return self.convert(self.expr(src, scope, depth - 1, uniform), src, t)

    def cond(self, scope, depth, uniform=False):
        r = self.rng
        t = r.choice(TYPES)
        kind = self.pick([(4, "cmp"), (2, "bit"), (1, "and"), (1, "not")])
        if kind == "bit" and t in INTS:
            return f"(({self.expr(t, scope, depth, uniform)} & {self.literal(t)}) != 0)"
        if kind == "and" and depth > 0:
            return (f"({self.cond(scope, depth - 1, uniform)} {r.choice(['&&', '||'])} "
                    f"{self.cond(scope, depth - 1, uniform)})")
        if kind == "not" and depth > 0:
            return f"(!{self.cond(scope, depth - 1, uniform)})"
        op = r.choice(["<", "<=", ">", ">=", "==", "!="])
        left, right = self.expr(t, scope, depth, uniform), self.expr(t, scope, depth, uniform)
        while right == left:  # which the compilers would warn of
            right = self.literal(t)
        return f"({left} {op} {right})"

    # --- device functions ---------------------------------------------------
    def struct_fields(self):
        return [("a", "i32"), ("b", "f32"), ("c", "u16"), ("d", "i64")]

    def call(self, scope):
        """Calls a helper, writing a new one now and then."""
        if not self.helpers or (len(self.helpers) < 3 and self.rng.random() < 0.4):
            self.helpers.append(self.helper())
        name, params, ret, _ = self.rng.choice(self.helpers)
        args = []
        for t in params:
            if t == "S":
                args.append(self.rng.choice(scope.structs) if scope.structs else self.make_struct(scope))
            else:
                args.append(self.expr(t, scope, 1))
        called = f"{name}(in32, len, {', '.join(args)})"
        if ret == "S":
            field, ft = self.rng.choice(self.struct_fields())
            return self.convert(f"{called}.{field}", ft, "i32")
        return called

    def make_struct(self, scope):
        fields = ", ".join(self.expr(t, scope, 1) for _, t in self.struct_fields())
        return f"{self.struct}{{{fields}}}"

    def helper(self):
        """A device function: scalar or struct parameters, its own control
        flow, early returns; it reads the table it is given."""
        r = self.rng
        name = f"{self.name}_f{len(self.helpers)}"
        params = [r.choice(TYPES) for _ in range(r.randint(1, 3))]
        if self.struct and r.random() < 0.5:
            params.append("S")
        scope = Scope(in_element=False)
        scope.returns = "S" if self.struct and r.random() < 0.3 else "i32"
        decl = []
        for k, t in enumerate(params):
            pname = f"a{k}"
            if t == "S":
                scope.structs.append(pname)
                decl.append(f"{self.struct} {pname}")
            else:
                scope.vars.append(Var(pname, t, uniform=False))
                decl.append(f"{cname(t)} {pname}")
        body = []
        saved, self.lines = self.lines, body
        saved_budget, self.budget = self.budget, r.randint(2, 6)
        self.block(scope, 1, depth=2)
        self.emit(1, f"return {self.returned(scope, 2)};")
        self.lines, self.budget = saved, saved_budget
        returns = self.struct if scope.returns == "S" else "std::int32_t"
        text = [f"__device__ {returns} {name}(const std::int32_t* tab, unsigned len, {', '.join(decl)}) {{"]
        text += body + ["}"]
        return name, params, scope.returns, text

    def returned(self, scope, depth):
        """What a helper returns: an int, or a struct by value."""
        if scope.returns == "S":
            return self.rng.choice(scope.structs) if scope.structs and self.rng.random() < 0.5 else self.make_struct(scope)
        return self.expr("i32", scope, depth)

    # --- statements -------------------------------------------------------
    def emit(self, indent, text):
        self.lines.append("  " * indent + text)

    def block(self, scope, indent, depth):
        count = self.rng.randint(1, 4)
        for _ in range(count):
            if self.budget <= 0:
                return
            self.budget -= 1
            self.statement(scope, indent, depth)

    def statement(self, scope, indent, depth):
        r = self.rng
        kinds = [(4, "decl"), (4, "assign")]
        if scope.in_element:
            kinds += [(5, "store"), (2, "update")]
        if depth > 0:
            kinds += [(3, "if"), (2, "for"), (1, "while"), (1, "switch")]
            if scope.in_element:
                kinds += [(1, "array")]
                if self.struct:
                    kinds.append((1, "struct"))
        if scope.loops:
            kinds += [(1, "break"), (1, "continue")]
        if scope.arrays:
            kinds.append((2, "element"))
        if not scope.no_return:
            kinds.append((1 if scope.in_element else 2, "return"))
        kind = self.pick(kinds)
        uniform = scope.uniform and r.random() < 0.5
        if kind == "decl":
            t = r.choice(TYPES)
            name = self.fresh("v")
            self.emit(indent, f"{cname(t)} {name} = {self.expr(t, scope, 2, uniform)};")
            scope.vars.append(Var(name, t, uniform and scope.uniform))
        elif kind == "assign":
            mutable = [v for v in scope.vars if v.mutable]
            if not mutable:
                return
            v = r.choice(mutable)
            value_uniform = v.uniform and scope.uniform
            self.emit(indent, f"{v.name} = {self.expr(v.type, scope, 2, value_uniform)};")
            if not value_uniform:
                v.uniform = False
        elif kind in ("store", "update"):
            t = r.choice(list(OUTPUTS))
            slot = self.slot(t, scope)
            target = f"{OUTPUTS[t]}[{slot}]"
            value = self.expr(t, scope, 2)
            if kind == "update" and t in INTS:
                value = f"lanes_gen::Add<{cname(t)}>({target}, {value})"
            elif kind == "update":
                value = f"({target} * 0.5{'f' if t == 'f32' else ''} + {value})"
            self.emit(indent, f"{target} = {value};")
        elif kind == "if":
            c = self.cond(scope, 2, uniform)
            self.emit(indent, f"if {c} {{")
            self.block(scope.child(uniform), indent + 1, depth - 1)
            if r.random() < 0.5:
                self.emit(indent, "} else {")
                self.block(scope.child(uniform), indent + 1, depth - 1)
            self.emit(indent, "}")
        elif kind == "for":
            k = self.fresh("k")
            ct = self.pick([(4, "i32"), (1, "u32"), (1, "i64"), (1, "u16")])
            lo = r.randint(0, 2)
            if uniform:
                bound = r.randint(1, 12)
                hi, bound = self.pick([(2, (str(bound), bound)), (1 if scope.in_element else 0, ("(p & 7)", 8)),
                                       (1, ("static_cast<int>(blockIdx.x % 5u) + 2", 7))])
            else:
                bound = r.randint(2, 13)
                hi = f"static_cast<int>(static_cast<unsigned>({self.expr('u32', scope, 2)}) % {bound}u)"
            step = r.choice(["++", "+= 2"]) if r.random() < 0.8 else "+= 3"
            c = cname(ct)
            self.emit(indent, f"for ({c} {k} = {lo}; {k} < static_cast<{c}>({hi}); "
                              f"{k}{step if step == '++' else ' ' + step}) {{")
            inner = scope.child(uniform, loop=True)
            inner.vars.append(Var(k, ct, uniform and scope.uniform, mutable=False, bound=bound))
            self.block(inner, indent + 1, depth - 1)
            self.emit(indent, "}")
        elif kind == "while":
            g = self.fresh("g")
            limit = r.randint(2, 10)
            self.emit(indent, f"int {g} = 0;")
            inner = scope.child(False, loop=True)
            inner.vars.append(Var(g, "i32", False, mutable=False, bound=limit + 1))
            if r.random() < 0.5:
                self.emit(indent, f"while ({g} < {limit} && {self.cond(scope, 2)}) {{")
                self.emit(indent + 1, f"++{g};")
                self.block(inner, indent + 1, depth - 1)
                self.emit(indent, "}")
            else:
                self.emit(indent, "do {")
                self.emit(indent + 1, f"++{g};")
                self.block(inner, indent + 1, depth - 1)
                self.emit(indent, f"}} while ({g} < {limit} && {self.cond(scope, 2)});")
        elif kind == "switch":
            t = r.choice(["u32", "i32", "u8", "i64"])
            self.emit(indent, f"switch (static_cast<int>(static_cast<unsigned>({self.expr(t, scope, 2, uniform)}) % 6u)) {{")
            cases = r.sample(range(6), r.randint(1, 4))
            for c in sorted(cases):
                self.emit(indent + 1, f"case {c}: {{")
                self.block(scope.child(uniform, switch=True), indent + 2, depth - 1)
                self.emit(indent + 1, "}")
                if r.random() < 0.7:
                    self.emit(indent + 2, "break;")
                else:
                    self.emit(indent + 2, "[[fallthrough]];")
            self.emit(indent + 1, "default: {")
            if r.random() < 0.6:
                self.block(scope.child(uniform, switch=True), indent + 2, depth - 1)
            self.emit(indent + 2, "break;")
            self.emit(indent + 1, "}")
            self.emit(indent, "}")
        elif kind == "array":
            t = r.choice(TYPES)
            size = r.choice([4, 8])
            name = self.fresh("r")
            k = self.fresh("k")
            self.emit(indent, f"{cname(t)} {name}[{size}];")
            self.emit(indent, f"for (int {k} = 0; {k} < {size}; ++{k}) {{")
            inner = scope.child(scope.uniform, loop=True)
            inner.vars.append(Var(k, "i32", scope.uniform, mutable=False, bound=size))
            self.emit(indent + 1, f"{name}[{k}] = {self.expr(t, inner, 2)};")
            self.emit(indent, "}")
            scope.arrays.append((name, t, size))
            if r.random() < 0.5:
                k2 = self.fresh("k")
                self.emit(indent, f"for (int {k2} = 1; {k2} < {size}; ++{k2}) {{")
                inner = scope.child(scope.uniform, loop=True)
                inner.vars.append(Var(k2, "i32", scope.uniform, mutable=False))
                prev = f"{name}[{k2} - 1]"
                if t in INTS:
                    self.emit(indent + 1, f"{name}[{k2}] = lanes_gen::Add<{cname(t)}>({name}[{k2}], {prev});")
                else:
                    self.emit(indent + 1, f"{name}[{k2}] = {name}[{k2}] + {prev};")
                self.emit(indent, "}")
        elif kind == "struct":
            name = self.fresh("s")
            if scope.structs and r.random() < 0.5:
                self.emit(indent, f"{self.struct} {name} = {r.choice(scope.structs)};")
            else:
                self.emit(indent, f"{self.struct} {name} = {self.make_struct(scope)};")
            field, ft = r.choice(self.struct_fields())
            self.emit(indent, f"{name}.{field} = {self.expr(ft, scope, 2)};")
            scope.structs.append(name)
        elif kind == "element":  # a private array's element, chosen at run time
            name, et, size = r.choice(scope.arrays)
            idx = f"static_cast<unsigned>({self.expr('u32', scope, 1)}) % {size}u"
            self.emit(indent, f"{name}[{idx}] = {self.expr(et, scope, 2)};")
        elif kind == "break":
            self.emit(indent, f"if {self.cond(scope, 1)} break;")
        elif kind == "continue":
            if scope.loops and scope.loops[-1] == "loop":
                self.emit(indent, f"if {self.cond(scope, 1)} continue;")
            else:
                self.emit(indent, f"if {self.cond(scope, 1)} break;")
        elif kind == "return":
            if scope.in_element:
                self.emit(indent, f"if {self.cond(scope, 1)} return;")
            else:
                self.emit(indent, f"if {self.cond(scope, 1)} return {self.returned(scope, 1)};")

    def slot(self, t, scope):
        mapping = self.slots.setdefault(t, self.rng.choice(list(SLOTS)))
        counters = [v for v in scope.vars if v.bound is not None and v.bound <= 4]
        if counters and self.rng.random() < 0.4:
            j = self.rng.choice(counters).name
        elif self.rng.random() < 0.6:
            j = str(self.rng.randint(0, 3))
        else:
            j = f"(static_cast<unsigned>({self.expr('u32', scope, 1)}) & 3u)"
        return SLOTS[mapping].format(i="i", j=j)

    # --- the kernel -------------------------------------------------------
    def write(self):
        r = self.rng
        if r.random() < 0.4:
            self.struct = f"{self.name}_S"
        if r.random() < 0.3:
            self.table = f"{self.name}_T"
        scope = Scope(in_element=True)
        scope.vars.append(Var("p", "i32", uniform=True, mutable=False))
        self.emit(1, "const unsigned len = 4u * static_cast<unsigned>(n);")
        self.emit(1, "const int block = static_cast<int>(blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z));")
        self.emit(1, "const int per_block = static_cast<int>(blockDim.x * blockDim.y * blockDim.z);")
        self.emit(1, "const int first = block * per_block + static_cast<int>(threadIdx.x + blockDim.x * "
                     "(threadIdx.y + blockDim.y * threadIdx.z));")
        # Values that all threads share, before the element loop.
        for _ in range(r.randint(0, 2)):
            t = r.choice(TYPES)
            name = self.fresh("u")
            self.emit(1, f"{cname(t)} {name} = {self.expr(t, scope, 2, uniform=True)};")
            scope.vars.append(Var(name, t, uniform=True))
        body = scope.child(False, loop=False)
        if r.random() < 0.6:
            self.emit(1, "for (int i = first; i < n; i += static_cast<int>(gridDim.x * gridDim.y * gridDim.z) * per_block) {")
            body = scope.child(False, loop=True)
        else:
            self.emit(1, "const int i = first;")
            self.emit(1, "if (i >= n) return;")
            self.emit(1, "{")
        body.vars.append(Var("i", "i32", uniform=False, mutable=False))
        while self.budget > 0:
            self.block(body, 2, depth=3)
        # Every kernel writes at least one slot at the end of its element.
        t = r.choice(list(OUTPUTS))
        self.emit(2, f"{OUTPUTS[t]}[{self.slot(t, body)}] = {self.expr(t, body, 2)};")
        self.emit(1, "}")
        text = []
        if self.table:
            values = ", ".join(str(r.randint(-(1 << 31) + 1, (1 << 31) - 1)) for _ in range(16))
            text.append(f"const std::int32_t {self.table}[16] = {{{values}}};")
        if self.struct:
            fields = " ".join(f"{cname(ft)} {f};" for f, ft in self.struct_fields())
            text.append(f"struct {self.struct} {{ {fields} }};")
        for *_, helper in self.helpers:
            text += helper
        text.append(f"__global__ void {self.name}({SIGNATURE}) {{")
        text += self.lines
        text.append("}")
        return "\n".join(text) + "\n"


# What a block's threads exchange, by element type: shared arrays of these,
# one slot per thread (blocks have at most MAX_BLOCK threads).
SHARED = ["i32", "u32", "u64", "f32", "f64"]
MAX_BLOCK = 512
ATOMICS = {"u32": ["atomicAdd", "atomicOr", "atomicXor", "atomicAnd", "atomicMax", "atomicMin"],
           "i32": ["atomicAdd", "atomicMax", "atomicMin", "atomicOr"], "u64": ["atomicAdd", "atomicOr"]}
# The types CUDA's atomics take (std::uint64_t is unsigned long here).
ACC = {"u32": "unsigned", "i32": "int", "u64": "unsigned long long"}


class BlockKernel(Kernel):
    """A kernel whose threads work together: rounds of a grid-stride loop
    that every thread of a block runs the same number of times, each a few
    phases, each ending at a barrier that all reach: an exchange through
    shared memory (write, barrier, read another thread's slot), a block
    reduction in a fixed tree, a barrier's count, warp votes and shuffles
    among the threads that exist, and integer atomics on shared memory whose
    result no order changes. Each thread still writes only its own elements'
    slots, and only where its element is below n."""

    def __init__(self, seed):
        super().__init__(seed)
        self.name = f"genb_{seed}"
        self.budget = self.rng.randint(4, 10)
        self.shared = {}

    def shared_array(self, t):
        if t not in self.shared:
            self.shared[t] = f"sh_{t}"
        return self.shared[t]

    def value(self, t, scope, indent):
        """A value of every thread: an expression of its element where it has
        one, a literal otherwise."""
        name = self.fresh("x")
        self.emit(indent, f"{cname(t)} {name} = {self.literal(t)};")
        self.emit(indent, "if (inside) {")
        self.emit(indent + 1, f"{name} = {self.expr(t, scope, 2)};")
        self.emit(indent, "}")
        scope.vars.append(Var(name, t, uniform=False))
        return name

    def keep(self, name, t, scope, indent):
        """The phase's result in one of the element's own slots."""
        out = self.rng.choice(list(OUTPUTS))
        self.emit(indent, f"if (inside) {OUTPUTS[out]}[{self.slot(out, scope)}] = {self.convert(name, t, out)};")

    def phase(self, scope, indent):
        r = self.rng
        kind = self.pick([(3, "exchange"), (2, "reduce"), (1, "count"), (2, "vote"), (3, "shuffle"),
                          (2, "atomic"), (2, "plain")])
        if kind == "plain":
            self.emit(indent, "if (inside) {")
            saved, self.budget = self.budget, r.randint(1, 4)
            self.block(scope.child(False), indent + 1, depth=2)
            self.budget = saved
            self.emit(indent, "}")
            return
        t = r.choice(SHARED if kind not in ("atomic", "vote", "count") else list(ATOMICS))
        v = self.value(t, scope, indent)
        res = self.fresh("y")
        if kind == "exchange":
            sh = self.shared_array(t)
            other = r.choice([f"(tid + {r.randint(1, 40)}u) % per_block", "per_block - 1u - tid",
                              f"(tid ^ {r.choice([1, 3, 16, 33])}u) % per_block", "0u"])
            self.emit(indent, f"{sh}[tid] = {v};")
            self.emit(indent, "__syncthreads();")
            self.emit(indent, f"const {cname(t)} {res} = {sh}[{other}];")
            self.emit(indent, "__syncthreads();")
        elif kind == "reduce":
            sh = self.shared_array(t)
            s = self.fresh("s")
            if t in INTS:
                op = r.choice([f"lanes_gen::Add<{cname(t)}>({{a}}, {{b}})", "({a} > {b} ? {a} : {b})",
                               f"static_cast<{cname(t)}>({{a}} ^ {{b}})"])
            else:
                op = r.choice(["{a} + {b}", "({a} > {b} ? {a} : {b})"])
            self.emit(indent, f"{sh}[tid] = {v};")
            self.emit(indent, "__syncthreads();")
            self.emit(indent, f"for (unsigned {s} = {MAX_BLOCK // 2}u; {s} > 0u; {s} >>= 1) {{")
            self.emit(indent + 1, f"if (tid < {s} && tid + {s} < per_block) "
                                  f"{sh}[tid] = {op.format(a=f'{sh}[tid]', b=f'{sh}[tid + {s}]')};")
            self.emit(indent + 1, "__syncthreads();")
            self.emit(indent, "}")
            self.emit(indent, f"const {cname(t)} {res} = {sh}[0];")
            self.emit(indent, "__syncthreads();")
        elif kind == "count":
            f = r.choice(["__syncthreads_count", "__syncthreads_and", "__syncthreads_or"])
            self.emit(indent, f"const int {res} = {f}(static_cast<int>({v} & {self.literal(t)}) != 0);")
            t = "i32"
        elif kind == "vote":
            f = r.choice(["__ballot_sync", "__any_sync", "__all_sync"])
            self.emit(indent, f"const unsigned {res} = static_cast<unsigned>({f}(warp_mask, "
                              f"static_cast<int>({v} & {self.literal(t)}) != 0));")
            t = "u32"
        elif kind == "shuffle":
            k = r.randint(1, 31)
            idx = f"__shfl_sync(warp_mask, {v}, static_cast<int>((lane + {k}u) % warp_count))"
            whole = r.choice([f"__shfl_xor_sync(0xffffffffu, {v}, {r.choice([1, 2, 4, 8, 16, 5])})",
                              f"__shfl_down_sync(0xffffffffu, {v}, {r.randint(1, 16)}u, {r.choice([32, 16, 8])})",
                              f"__shfl_up_sync(0xffffffffu, {v}, {r.randint(1, 16)}u, {r.choice([32, 16, 4])})",
                              idx])
            # A whole warp may shuffle among all its lanes; a partial one only
            # among the threads it has.
            self.emit(indent, f"const {cname(t)} {res} = warp_count == 32u ? {whole} : {idx};")
        elif kind == "atomic":
            acc = f"acc_{t}"
            self.shared[f"acc {t}"] = acc
            f = r.choice(ATOMICS[t])
            start = {"atomicAnd": "~0u", "atomicMin": "INT32_MAX" if t == "i32" else "~0u"}.get(f, "0")
            self.emit(indent, f"if (tid == 0u) {acc} = static_cast<{ACC[t]}>({start});")
            self.emit(indent, "__syncthreads();")
            guard = r.choice(["inside", "true", f"(({v} & 1) != 0)"])
            self.emit(indent, f"if ({guard}) {f}(&{acc}, static_cast<{ACC[t]}>({v}));")
            self.emit(indent, "__syncthreads();")
            self.emit(indent, f"const {cname(t)} {res} = {acc};")
            self.emit(indent, "__syncthreads();")
        scope.vars.append(Var(res, t, uniform=False, mutable=False))
        self.keep(res, t, scope, indent)

    def write(self):
        r = self.rng
        if r.random() < 0.3:
            self.struct = f"{self.name}_S"
        scope = Scope(in_element=True)
        scope.no_return = True
        scope.vars.append(Var("p", "i32", uniform=True, mutable=False))
        self.emit(1, "const unsigned len = 4u * static_cast<unsigned>(n);")
        self.emit(1, "const int block = static_cast<int>(blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z));")
        self.emit(1, "const unsigned per_block = blockDim.x * blockDim.y * blockDim.z;")
        self.emit(1, "const unsigned tid = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);")
        self.emit(1, "const unsigned lane = tid % 32u;")
        self.emit(1, "const unsigned warp_count = per_block - (tid - lane) < 32u ? per_block - (tid - lane) : 32u;")
        self.emit(1, "const unsigned warp_mask = warp_count == 32u ? 0xffffffffu : (1u << warp_count) - 1u;")
        self.emit(1, "const int stride = static_cast<int>(gridDim.x * gridDim.y * gridDim.z * per_block);")
        self.emit(1, "const int rounds = (n + stride - 1) / stride;")
        self.emit(1, "for (int round = 0; round < rounds; ++round) {")
        self.emit(2, "const int i = block * static_cast<int>(per_block) + static_cast<int>(tid) + round * stride;")
        self.emit(2, "const bool inside = i < n;")
        body = scope.child(False)
        body.vars.append(Var("i", "i32", uniform=False, mutable=False))
        for _ in range(r.randint(2, 5)):
            self.phase(body, 2)
        self.emit(1, "}")
        text = []
        if self.struct:
            fields = " ".join(f"{cname(ft)} {f};" for f, ft in self.struct_fields())
            text.append(f"struct {self.struct} {{ {fields} }};")
        for *_, helper in self.helpers:
            text += helper
        text.append(f"__global__ void {self.name}({SIGNATURE}) {{")
        for key, name in sorted(self.shared.items()):
            if key.startswith("acc "):
                text.append(f"  __shared__ {ACC[key[4:]]} {name};")
            else:
                text.append(f"  __shared__ {cname(key)} {name}[{MAX_BLOCK}];")
        text += self.lines
        text.append("}")
        return "\n".join(text) + "\n"


class Scope:
    def __init__(self, in_element):
        self.in_element = in_element
        self.vars = []
        self.arrays = []
        self.structs = []
        self.loops = []
        self.uniform = True
        self.returns = "i32"  # a helper's return type
        self.no_return = False  # a block's threads must all reach its barriers

    def child(self, uniform, loop=False, switch=False):
        c = Scope(self.in_element)
        c.vars = list(self.vars)
        c.arrays = list(self.arrays)
        c.structs = list(self.structs)
        c.loops = self.loops + (["loop"] if loop else ["switch"] if switch else [])
        c.uniform = self.uniform and uniform
        c.returns = self.returns
        c.no_return = self.no_return
        return c


def unit(name, seeds, blocks=False):
    out = [f"// Generated by tests/lanes_gen/generate.py: seeds {seeds[0]} to {seeds[-1]}. Do not edit.",
           '#include "generated.h"', "", "namespace {", ""]
    table = []
    for seed in seeds:
        kernel = BlockKernel(seed) if blocks else Kernel(seed)
        source = kernel.write()
        out.append(source)
        table.append(f'    {{{seed}u, "{kernel.name}", R"lanes_gen({source})lanes_gen", {kernel.name}}},')
    out += ["}  // namespace", "", f"lanes_gen::Unit lanes_gen_unit_{name}() {{",
            "  static const lanes_gen::Generated kernels[] = {"] + table + [
            "  };", f"  return {{kernels, sizeof kernels / sizeof kernels[0], {'true' if blocks else 'false'}}};", "}",
            ""]
    return "\n".join(out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--unit", required=True, help="the unit's name, a C identifier")
    parser.add_argument("--first-seed", type=int)
    parser.add_argument("--count", type=int)
    parser.add_argument("--seeds", type=int, nargs="+", help="these seeds instead of a range")
    parser.add_argument("--out", required=True, help="the C++ file to write")
    parser.add_argument("--blocks", action="store_true",
                        help="kernels whose threads cooperate: shared memory, barriers, warp functions, atomics")
    args = parser.parse_args(argv)
    if not args.unit.isidentifier():
        parser.error("--unit must be an identifier")
    if args.seeds is not None:
        if args.first_seed is not None or args.count is not None:
            parser.error("--seeds takes the place of --first-seed and --count")
        if min(args.seeds) < 0 or len(set(args.seeds)) != len(args.seeds):
            parser.error("--seeds must be distinct and not negative")
        seeds = args.seeds
    else:
        if args.first_seed is None or args.count is None:
            parser.error("--first-seed and --count, or --seeds, are needed")
        if args.count < 1 or args.first_seed < 0:
            parser.error("--count must be at least 1 and --first-seed not negative")
        seeds = list(range(args.first_seed, args.first_seed + args.count))
    text = unit(args.unit, seeds, args.blocks)
    tmp = args.out + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
