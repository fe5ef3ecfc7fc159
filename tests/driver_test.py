"""cudacpu-nvcc, the compiler driver (cpu/driver/): its command line option by
option, as the commands it would run (--dryrun) show them, its refusals, and
a Makefile written for nvcc built with make NVCC=cudacpu-nvcc and run.

    driver_test.py <cudacpu-nvcc> <lane width>
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

DRIVER = sys.argv[1] if len(sys.argv) > 1 else "build/cudacpu-nvcc"
WIDTH = int(sys.argv[2]) if len(sys.argv) > 2 else 0
HERE = Path(__file__).resolve().parent
PROJECT = HERE / "driver"


NAME_OF_SCRATCH = "cudacpu-nvcc-"
# The dry runs' inputs, which must exist.
SCRATCH = None


def setUpModule():
    global SCRATCH
    SCRATCH = tempfile.mkdtemp(prefix="driver_test-")
    for name in ("k.cu", "a.cu", "b.cu", "h.cpp", "t.c", "k.o", "h.o", "k.f90"):
        Path(SCRATCH, name).write_text("")


def tearDownModule():
    shutil.rmtree(SCRATCH)


def driver(*args, cwd=None):
    return subprocess.run([sys.executable, os.path.realpath(DRIVER), *args], capture_output=True, text=True,
                          cwd=cwd or SCRATCH)


def commands(*args):
    """The commands a dry run of args prints: each as its words."""
    r = driver("--dryrun", *args)
    assert r.returncode == 0, r.stderr
    return [shlex.split(line) for line in r.stderr.splitlines()]


def named(cmds, what):
    """The front end's, the lane build's, the compile's or the link's command."""
    for c in cmds:
        if what == "frontend" and c[0].endswith("cudacpu-frontend"):
            return c
        if what == "lanes" and "-P" in c and c[c.index("-P") + 1].endswith("LaneCompile.cmake"):
            return c
        if what == "compile" and "-c" in c and "-P" not in c and not c[0].endswith("cudacpu-frontend"):
            return c
        if what == "link" and "-c" not in c and "-r" not in c and "-P" not in c and \
                not c[0].endswith("cudacpu-frontend"):
            return c
    return None


class CommandLine(unittest.TestCase):
    def test_each_option_reaches_the_commands_it_must(self):
        cases = [
            # (options, the command, the words it must hold, and the words it must not)
            (["-c", "k.cu"], "frontend", [], []),
            (["-c", "k.cu"], "compile" if not WIDTH else "link-r", ["-o", "k.o"], []),
            (["-c", "k.cu", "-o", "out/x.o"], "compile" if not WIDTH else "link-r", ["-o", "out/x.o"], []),
            (["-c", "k.cu", "--output-file=y.o"], "compile" if not WIDTH else "link-r", ["-o", "y.o"], []),
            (["-c", "k.cu", "-I", "inc"], "compile", ["-Iinc"], []),
            (["-c", "k.cu", "-Iinc"], "lanes", ["-Iinc"], []),
            (["-c", "k.cu", "--include-path=inc"], "compile", ["-Iinc"], []),
            (["-c", "k.cu", "-D", "N=4"], "compile", ["-DN=4"], []),
            (["-c", "k.cu", "-DN=4"], "lanes", ["-DN=4"], []),
            (["-c", "k.cu", "-U", "N"], "compile", ["-UN"], []),
            (["-c", "k.cu", "-O0"], "compile", ["-O0"], ["-O3"]),
            (["-c", "k.cu", "-O1"], "compile", ["-O1"], []),
            (["-c", "k.cu", "-O2"], "compile", ["-O2"], []),
            (["-c", "k.cu", "-O3"], "compile", ["-O3"], []),
            (["-c", "k.cu", "-g"], "compile", ["-g"], []),
            (["-c", "k.cu", "-std=c++20"], "compile", ["-std=c++20"], ["-std=c++17"]),
            (["-c", "k.cu", "-std", "c++20"], "lanes", ["-std=c++20"], []),
            (["-c", "-x", "cu", "h.cpp"], "frontend", ["h.cpp"], []),
            (["-c", "h.cpp"], "compile", ["-include", "cudacpu/nvcc.h"], []),
            (["-c", "t.c"], "compile", ["t.c"], ["-std=c++17"]),
            (["-c", "k.cu", "-Xcompiler", "-Wall,-Wextra"], "compile", ["-Wall", "-Wextra"], []),
            (["-c", "k.cu", "--compiler-options=-Wshadow"], "compile", ["-Wshadow"], []),
            (["-c", "k.cu", "-Xcompiler", "-fPIC"], "lanes", ["-fPIC"], []),
            (["k.cu", "-o", "app", "-Xlinker", "--as-needed"], "link", ["-o", "app", "-Wl,--as-needed"], []),
            (["k.cu", "-L", "lib", "-lm"], "link", ["-Llib", "-lm"], []),
            (["k.cu", "-Llib", "-l", "m"], "link", ["-Llib", "-lm"], []),
            (["k.cu", "-lcudart", "-lcuda"], "link", [], ["-lcudart", "-lcuda"]),
            (["k.o", "h.o"], "link", ["k.o", "h.o", "-o", "a.out"], []),
            (["-c", "k.cu", "-ccbin", "g++"], "compile", ["g++"], []),
            # Through the launcher that takes a refused registration's fallback.
            (["-c", "k.cu"], "compile", [str(HERE.parent / "cmake" / "LaneUnitCompile.sh")] if WIDTH else [], []),
            (["k.cu", "-shared", "-o", "libk.so"], "link", ["-shared", "-o", "libk.so"], []),
            (["-c", "k.cu", "-isystem", "sys"], "compile", ["-isystem", "sys"], []),
            (["-c", "k.cu", "--system-include=sys"], "lanes", ["-isystem", "sys"], []),
        ]
        for options, what, present, absent in cases:
            cmds = commands(*options)
            if what == "link-r":
                command = next(c for c in cmds if "-r" in c)
            else:
                command = named(cmds, what)
            if what == "lanes" and not WIDTH:
                self.assertIsNone(command, f"{options}: a lane build without lanes")
                continue
            self.assertIsNotNone(command, f"{options}: no {what} command in {cmds}")
            words = command[1:] if what != "frontend" else [os.path.basename(w) for w in command]
            for p in present:
                self.assertIn(p, words + command[:1], f"{options}: {what}: {command}")
            for a in absent:
                self.assertNotIn(a, words, f"{options}: {what}: {command}")

    def test_gpu_options_change_nothing(self):
        # -use_fast_math among them: no command changes, so no result does.
        base = commands("-c", "k.cu", "-o", "k.o")
        for options in (["-arch=sm_75"], ["-arch", "sm_75"], ["--gpu-architecture=sm_80"],
                        ["-gencode", "arch=compute_75,code=sm_75"], ["-gencode=arch=compute_75,code=sm_75"],
                        ["-code", "sm_75"], ["-lineinfo"], ["-G"], ["--ptxas-options=-v"], ["-Xptxas", "-v"],
                        ["-use_fast_math"], ["--use_fast_math"], ["-rdc=true"], ["-rdc", "false"],
                        ["-cudart", "shared"], ["--expt-relaxed-constexpr"], ["--extended-lambda"],
                        ["-Wno-deprecated-gpu-targets"], ["-m64"]):
            cmds = commands("-c", "k.cu", "-o", "k.o", *options)
            # The scratch folder's name is each run's own.
            strip = lambda cs: [[w for w in c if "cudacpu-nvcc-" not in w] for c in cs]
            self.assertEqual(strip(cmds), strip(base), options)
        # -dc compiles, as -rdc=true -c does.
        self.assertEqual(len(commands("-dc", "k.cu")), len(base))

    def test_version_and_help(self):
        r = driver("--version")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("release 13.0, V13.0.88", r.stdout)
        r = driver("--help")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("make NVCC=cudacpu-nvcc", r.stdout)

    def test_refusals_are_one_line_and_status_1(self):
        cases = [
            (["-foo", "k.cu"], "unknown option '-foo'"),
            (["--no-such-option", "k.cu"], "unknown option '--no-such-option'"),
            (["-c", "k.cu", "-o"], "option '-o' needs a value"),
            (["-x", "fortran", "k.f"], "language 'fortran'"),
            (["-rdc=maybe", "k.cu"], "-rdc takes true or false"),
            ([], "no input files"),
            (["-c", "a.cu", "b.cu", "-o", "x.o"], "several inputs"),
            (["-M", "a.cu", "b.cu", "-o", "x.d"], "several inputs"),
            (["-lib", "-shared", "a.cu"], "-lib and -shared"),
            (["-MD", "k.cu", "-MF"], "option '-MF' needs a value"),
            (["-c", "k.f90"], "'k.f90': a file of a kind"),
            (["-c", "/no/such/file.cu"], "'/no/such/file.cu': no such file"),
        ]
        for args, message in cases:
            r = driver(*args)
            self.assertEqual(r.returncode, 1, f"{args}: {r.stderr}")
            self.assertEqual(len(r.stderr.splitlines()), 1, f"{args}: {r.stderr}")
            self.assertIn(message, r.stderr, args)
            self.assertTrue(r.stderr.startswith("cudacpu-nvcc: "), r.stderr)
            self.assertEqual(r.stdout, "", args)


# A small unit's files for the rules' cases: a .cu source with a header of
# the user's and one found through -isystem, and a .cpp program.
UNIT = {
    "main.cu": '#include "inc/h.cuh"\n#include <s.h>\n#include <vector>\n__global__ void k(int* p) { *p = H + S; }\n',
    "inc/h.cuh": "#define H 1\n",
    "sys/s.h": "#define S 2\n",
    "util.cpp": '#include "inc/h.cuh"\nint main() { return H - 1; }\n',
}


def nvcc():
    found = shutil.which("nvcc")
    if found is None and os.access("/usr/local/cuda/bin/nvcc", os.X_OK):
        found = "/usr/local/cuda/bin/nvcc"
    return found


def rules(text):
    """Each make rule of text: its target, the dependencies it names within
    the unit's folder, whether it names the system's headers too, and the
    headers that have rules of their own (-MP)."""
    out = []
    for rule in re.split(r"\n\s*\n", text.replace("\\\n", " ").strip()):
        target, _, words = rule.partition(" : ") if " : " in rule else rule.partition(":")
        names = [w.replace("\\ ", " ") for w in re.findall(r"(?:\\ |\S)+", words)]
        if not names:
            if out:
                if not target.strip().startswith("/"):
                    out[-1][3].append(target.strip())
            continue
        out.append((target.strip(), [n for n in names if not n.startswith("/")],
                    any(n.startswith("/usr/include/") for n in names), []))
    return [(t, d, sys_, tuple(p)) for t, d, sys_, p in out]


class DependencyRules(unittest.TestCase):
    """The rules, where they go and what they name, as nvcc writes them
    (checked against nvcc where it is installed): only the unit's own files,
    never the front end's rewrites."""

    def outcome(self, compiler, args):
        with tempfile.TemporaryDirectory() as d:
            for name, text in UNIT.items():
                Path(d, name).parent.mkdir(parents=True, exist_ok=True)
                Path(d, name).write_text(text)
            Path(d, "out").mkdir()
            r = subprocess.run(compiler + args, capture_output=True, text=True, cwd=d)
            self.assertEqual(r.returncode, 0, f"{compiler[-1]} {args}: {r.stderr}")
            made = sorted(str(f.relative_to(d)) for f in Path(d).rglob("*") if f.is_file() and
                          str(f.relative_to(d)) not in UNIT)
            found = {"stdout": rules(r.stdout)} if r.stdout.strip() else {}
            for f in made:
                if f.endswith((".d", ".mk", ".dep")):
                    found[f] = rules(Path(d, f).read_text())
            members = None
            if any(f.endswith(".a") for f in made):
                a = next(f for f in made if f.endswith(".a"))
                members = len(subprocess.run(["ar", "t", str(Path(d, a))], capture_output=True,
                                             text=True).stdout.split())
            return made, found, members

    def test_rules_and_outputs_as_nvcc_writes_them(self):
        user = ["main.cu", "inc/h.cuh", "sys/s.h"]
        cases = [
            # (options, the files made, the rules found where, the archive's members)
            (["-M", "main.cu", "-Isys"], [], {"stdout": [("main.o", user, True, ())]}, None),
            (["-MM", "main.cu", "-isystem", "sys"], [], {"stdout": [("main.o", user[:2], False, ())]}, None),
            (["-M", "main.cu", "-Isys", "-MT", "obj/main.o", "-MF", "main.dep"], ["main.dep"],
             {"main.dep": [("obj/main.o", user, True, ())]}, None),
            (["-M", "main.cu", "-Isys", "-o", "deps.mk"], ["deps.mk"], {"deps.mk": [("main.o", user, True, ())]},
             None),
            (["-MM", "main.cu", "-Isys", "-odir", "out"], [], {"stdout": [("out/main.o", user, False, ())]}, None),
            # -MP's rules of their own, for the header that may vanish.
            (["-MM", "-MP", "util.cpp"], [],
             {"stdout": [("util.o", ["util.cpp", "inc/h.cuh"], False, ("inc/h.cuh",))]}, None),
            (["-c", "-MD", "util.cpp"], ["util.d", "util.o"],
             {"util.d": [("util.o", ["util.cpp", "inc/h.cuh"], True, ())]}, None),
            (["-c", "-MMD", "util.cpp", "-o", "out/sub.o"], ["out/sub.d", "out/sub.o"],
             {"out/sub.d": [("out/sub.o", ["util.cpp", "inc/h.cuh"], False, ())]}, None),
            (["-c", "-MMD", "util.cpp", "-odir", "out"], ["out/util.d", "out/util.o"],
             {"out/util.d": [("out/util.o", ["util.cpp", "inc/h.cuh"], False, ())]}, None),
            (["-c", "-MMD", "-MF", "x.d", "-MT", "t", "util.cpp"], ["util.o", "x.d"],
             {"x.d": [("t", ["util.cpp", "inc/h.cuh"], False, ())]}, None),
            (["-MMD", "util.cpp", "-o", "app"], ["app", "app.d"],
             {"app.d": [("app", ["util.cpp", "inc/h.cuh"], False, ())]}, None),
            (["-lib", "util.cpp", "-odir", "out"], ["out/a.a"], {}, 1),
            (["-lib", "util.cpp", "-o", "libu.a"], ["libu.a"], {}, 1),
            (["-MMD", "-lib", "util.cpp", "-o", "libu.a"], ["libu.a", "libu.d"],
             {"libu.d": [("libu.a", ["util.cpp", "inc/h.cuh"], False, ())]}, 1),
        ]
        reference = nvcc()
        for options, made, found, members in cases:
            compilers = [("cudacpu-nvcc", [sys.executable, os.path.realpath(DRIVER)])]
            if reference:
                compilers.append(("nvcc", [reference, "-arch=sm_75"]))
            for who, compiler in compilers:
                got = self.outcome(compiler, options)
                self.assertEqual(got, (made, found, members), f"{who} {options}")

    def test_a_library_is_made_anew(self):
        reference = nvcc()
        for compiler in [[sys.executable, os.path.realpath(DRIVER)]] + ([[reference]] if reference else []):
            with tempfile.TemporaryDirectory() as d:
                Path(d, "util.cpp").write_text("int util() { return 1; }\n")
                Path(d, "stale.o").write_text("")
                subprocess.run(["ar", "rcs", "libu.a", "stale.o"], cwd=d, check=True)
                r = subprocess.run(compiler + ["-lib", "util.cpp", "-o", "libu.a"], cwd=d, capture_output=True,
                                   text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                members = subprocess.run(["ar", "t", "libu.a"], cwd=d, capture_output=True, text=True).stdout.split()
                self.assertEqual(len(members), 1, f"{compiler}: {members}")
                self.assertNotIn("stale.o", members)

    def test_a_cu_units_rule_names_its_sources_not_their_rewrites(self):
        with tempfile.TemporaryDirectory() as d:
            for name, text in UNIT.items():
                Path(d, name).parent.mkdir(parents=True, exist_ok=True)
                Path(d, name).write_text(text)
            r = driver("-MM", "main.cu", "-Isys", cwd=d)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertNotIn(".frontend.cpp", r.stdout)
            self.assertNotIn(NAME_OF_SCRATCH, r.stdout)
            # The backend's own headers stand where nvcc names the toolkit's.
            self.assertIn("cuda_runtime.h", r.stdout)


class FrontEndFolders(unittest.TestCase):
    """The front end's command line, folder by folder: the program's headers
    are rewritten, a library's where they hold CUDA, the toolchain's never."""

    def test_which_includes_name_rewrites(self):
        with open(os.path.join(os.path.dirname(os.path.realpath(DRIVER)), "cudacpu-nvcc.json")) as f:
            frontend = json.load(f)["frontend"]
        files = {
            "src/main.cu": "#include <prog.h>\n#include <kern.cuh>\n#include <lib/k.cuh>\n#include <algo>\n",
            "inc/prog.h": "int prog;\n",
            "isys/kern.cuh": '#include "plain.h"\n__global__ void k();\n',
            "isys/plain.h": "int plain;\n",
            "usr/include/lib/k.cuh": "#ifdef __CUDA_ARCH__\n#endif\n",
            "usr/include/kern.cuh": "__global__ void not_this_one();\n",
            "usr/include/c++/12/algo": "__global__ void toolchain_s();\n",
        }
        with tempfile.TemporaryDirectory() as d:
            for name, text in files.items():
                Path(d, name).parent.mkdir(parents=True, exist_ok=True)
                Path(d, name).write_text(text)
            out = Path(d, "main.frontend.cpp")
            r = subprocess.run([frontend, f"-I{d}/inc", f"-isystem{d}/isys", f"--implicit={d}/usr/include/c++/12",
                                f"--implicit={d}/usr/include", f"{d}/src/main.cu", str(out)], capture_output=True,
                               text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            rewritten = {p.name.split("_", 1)[1]: p.read_text() for p in Path(str(out) + ".headers").iterdir()}
            # In the compiler's order: -I, -isystem, then its own list.
            self.assertEqual(sorted(rewritten), ["k.cuh", "kern.cuh", "prog.h"])
            self.assertIn(f'#line 1 "{d}/isys/kern.cuh"', rewritten["kern.cuh"])
            # A header beside it, left as it is, named where the rewrite is not.
            self.assertIn(f'#include "{d}/isys/plain.h"', rewritten["kern.cuh"])
            self.assertIn("#include <algo>", out.read_text())


class Makefile(unittest.TestCase):
    def test_a_makefile_for_nvcc_builds_and_runs(self):
        make = shutil.which("make")
        if make is None:
            self.skipTest("make is not installed")
        with tempfile.TemporaryDirectory() as d:
            project = Path(d) / "project"
            shutil.copytree(PROJECT, project)
            r = subprocess.run([make, "-s", f"NVCC={sys.executable} {os.path.realpath(DRIVER)}"], cwd=project,
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            # The rules -MMD wrote name the sources, and make follows them: a
            # header that only they name rebuilds its unit alone.
            rule = (project / "main.d").read_text()
            self.assertTrue(rule.startswith("main.o : main.cu \\\n"), rule)
            self.assertIn("    include/scale.cuh \\\n", rule)
            self.assertTrue((project / "libkernels.d").read_text().startswith("libkernels.a : kernels.cu"))
            later = (project / "app").stat().st_mtime + 10
            os.utime(project / "include" / "scale.cuh", (later, later))
            plan = subprocess.run([make, "-n", "NVCC=nvcc"], cwd=project, capture_output=True, text=True).stdout
            self.assertIn("-c main.cu -o main.o", plan)
            self.assertNotIn("host.cpp", plan)
            for lanes in ("1", "0"):
                run = subprocess.run([str(project / "app")], capture_output=True, text=True,
                                     env={**os.environ, "CUDACPU_LANES": lanes, "CUDACPU_TRACE": "1"})
                self.assertEqual(run.returncode, 0, run.stderr)
                # The squares 0..999, each plus 3, times 2 plus 1, summed; all odd.
                # Then 0..999 twice, by the library's kernel as the device sees it.
                self.assertEqual(run.stdout, "checksum 665674000 tally 1000 iota 999000\n")
                if lanes == "1" and WIDTH:
                    self.assertIn(f"add(int*, int, int) <<<(8,1,1), (128,1,1)>>>", run.stderr)
                    self.assertEqual(run.stderr.count(f"lanes {WIDTH}"), 5, run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
