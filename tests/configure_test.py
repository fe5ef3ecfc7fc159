"""What configure says about the backend it chose, run as a user runs it,
with a GPU faked by a stand-in nvidia-smi and nvcc present or kept off PATH.

    configure_test.py CMAKE SOURCE_DIR [NVCC]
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

CMAKE = SOURCE = NVCC = None


def configure(gpu, nvcc, *options):
    with tempfile.TemporaryDirectory() as d:
        bin_dir = Path(d) / "bin"
        bin_dir.mkdir()
        if gpu:
            smi = bin_dir / "nvidia-smi"
            smi.write_text('#!/bin/sh\necho "GPU 0: NVIDIA Stand-in (UUID: GPU-00000000)"\n')
            smi.chmod(0o755)
        path = [str(bin_dir)] + ([str(Path(NVCC).parent)] if nvcc else []) + ["/usr/bin", "/bin"]
        env = {k: v for k, v in os.environ.items() if k not in ("CUDACXX", "CUDA_PATH", "CUDAToolkit_ROOT")}
        env["PATH"] = os.pathsep.join(path)
        p = subprocess.run([CMAKE, "-S", SOURCE, "-B", str(Path(d) / "build"), "-DMATRIX_BENCHMARK_TESTS=OFF",
                            *options], capture_output=True, text=True, env=env, timeout=300)
        return p.returncode, p.stdout + p.stderr


class Backend(unittest.TestCase):
    def test_choice_and_what_configure_says(self):
        cases = [
            # (what, GPU visible, nvcc on PATH, options, status, says, does not say)
            ("a GPU but no CUDA compiler", True, False, [], 0,
             ["backend: cpu (no CUDA compiler found)", "A GPU is visible", "CUDACXX or CMAKE_CUDA_COMPILER"], []),
            ("neither", False, False, [], 0, ["backend: cpu (no CUDA compiler found)"], ["A GPU is visible"]),
            ("cuda asked for without a compiler", False, False, ["-DMATRIX_BENCHMARK_BACKEND=cuda"], 1,
             ["no CUDA compiler was found"], []),
            ("cpu asked for beside a GPU", True, False, ["-DMATRIX_BENCHMARK_BACKEND=cpu"], 0,
             ["backend: cpu (chosen)"], ["A GPU is visible"]),
            # Asked for by name, the CPU build does not make the CUDA build beside it.
            ("cpu asked for beside a CUDA compiler", False, True, ["-DMATRIX_BENCHMARK_BACKEND=cpu"], 0,
             ["backend: cpu (chosen)"], ["CUDA architectures"]),
            # The one case that configures CUDA, which is slow; a compiler without
            # a GPU is the configure of every build on these machines.
            # Its tools are not the CPU backend's, and no test runs that here.
            ("a GPU and a CUDA compiler", True, True, [], 0,
             ["backend: cuda (nvcc found and a GPU is visible)",
              "lanes: none, the tools are built for CUDA and no test runs the CPU backend"],
             ["A GPU is visible", "lanes: W=", "lanes: off"]),
        ]
        for what, gpu, nvcc, options, status, says, not_says in cases:
            if nvcc and not NVCC:
                continue
            code, text = configure(gpu, nvcc, *options)
            self.assertEqual(code, status, f"{what}:\n{text}")
            flat = " ".join(text.split())
            for s in says:
                self.assertIn(s, flat, what)
            for s in not_says:
                self.assertNotIn(s, flat, what)


class Lanes(unittest.TestCase):
    def test_what_configure_says_of_the_lanes(self):
        cases = [
            # (what, options, says, does not say)
            ("clang++-14 absent", ["-DCUDACPU_CLANGXX_14=/nonexistent/clang++-14"],
             ["lanes: off, clang++-14 not found", "kernels run scalar"], ["lanes: W="]),
        ]
        if all(shutil.which(t) for t in ("clang++-14", "opt-14", "llvm-config-14")):
            cases.append(("clang++-14, opt-14 and llvm-config-14 found", [], ["lanes: W="], ["lanes: off"]))
        for what, options, says, not_says in cases:
            code, text = configure(False, False, *options)
            self.assertEqual(code, 0, f"{what}:\n{text}")
            flat = " ".join(text.split())
            for s in says:
                self.assertIn(s, flat, what)
            for s in not_says:
                self.assertNotIn(s, flat, what)


class TargetFlags(unittest.TestCase):
    """A target in CMAKE_CXX_FLAGS is the build's: the scalar and the lane
    compiles take it, and W follows from it."""

    def setUp(self):
        if not all(shutil.which(t) for t in ("clang++-14", "opt-14", "llvm-config-14", "llvm-dis-14")):
            self.skipTest("no clang++-14, opt-14, llvm-config-14 and llvm-dis-14: no lanes to build and read")

    def test_what_configure_says(self):
        cases = [
            # (CMAKE_CXX_FLAGS, says)
            ("-march=haswell -mno-avx2", "lanes: W=4 (SSE2)"),
            ("-O2 -march=haswell -mtune=generic", "lanes: W=8 (AVX2)"),
        ]
        for flags, says in cases:
            code, text = configure(False, False, f"-DCMAKE_CXX_FLAGS={flags}", "-DMATRIX_BENCHMARK_BACKEND=cpu")
            self.assertEqual(code, 0, f"{flags}:\n{text}")
            self.assertIn(says, " ".join(text.split()), flags)

    def test_a_haswell_build_runs_its_kernels_in_eight_lanes(self):
        # The benchmark alone: its kernels, the backend and the pass, about
        # a minute of CPU time.
        with tempfile.TemporaryDirectory() as d:
            build = Path(d)
            # A launcher of the user's own (ccache, say), which the units with
            # kernels reach through the lanes' own.
            launcher = build / "launcher.sh"
            launcher.write_text(f'echo "$@" >> {build / "launched"}\nexec "$@"\n')
            p = subprocess.run([CMAKE, "-S", SOURCE, "-B", d, "-DMATRIX_BENCHMARK_TESTS=OFF",
                                "-DMATRIX_BENCHMARK_BACKEND=cpu", "-DCMAKE_CXX_FLAGS=-march=haswell",
                                f"-DCMAKE_CXX_COMPILER_LAUNCHER=sh;{launcher}"],
                               capture_output=True, text=True, timeout=300)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            p = subprocess.run([CMAKE, "--build", d, "--target", "matrix_benchmark", "-j2"], capture_output=True,
                               text=True, timeout=900)
            self.assertEqual(p.returncode, 0, p.stdout[-3000:] + p.stderr[-3000:])
            launched = (build / "launched").read_text()
            self.assertRegex(launched, r"cpu_units/\S*matrix_benchmark\S*\.cpp")
            # The scalar compile's last -march is the user's, not -march=native.
            for entry in json.loads((build / "compile_commands.json").read_text()):
                marches = [a for a in shlex.split(entry["command"]) if a.startswith("-march=")]
                self.assertEqual(marches[-1:], ["-march=haswell"], entry["file"])
            # And the lane compile's: the variants are made for the same CPU.
            variants = sorted((build / "lanes").glob("*.lanes.bc"))
            self.assertTrue(variants)
            for bc in variants:
                ir = subprocess.run(["llvm-dis-14", str(bc), "-o", "-"], capture_output=True, text=True).stdout
                self.assertEqual(set(re.findall(r'"target-cpu"="([^"]*)"', ir)), {"haswell"}, bc.name)
            env = dict(os.environ, CUDACPU_TRACE="1")
            p = subprocess.run([str(build / "matrix_benchmark"), "100"], capture_output=True, text=True, env=env,
                               timeout=120)
            self.assertEqual(p.returncode, 0, p.stderr)
            paths = [line.rsplit(", ", 1)[-1] for line in p.stderr.splitlines() if line.startswith("cudacpu: ")]
            self.assertEqual(paths, ["lanes 8", "lanes 8"], p.stderr)


def bare_python():
    """A python3 that lacks the Python tests' modules, or None."""
    for python in ("/usr/bin/python3", shutil.which("python3")):
        if python and subprocess.run([python, "-c", "import scipy"], capture_output=True).returncode != 0:
            return python
    return None


class PythonEnvironment(unittest.TestCase):
    def test_made_by_the_test_build_and_not_where_nothing_uses_it(self):
        python = bare_python()
        if python is None:
            self.skipTest("every python3 here has the Python tests' modules: no environment to make")
        # One environment for the checkout, whichever build folder makes it.
        shared = f"into {SOURCE}/.python-env, once for every build folder"
        cases = [
            # (what, options, in the build of everything, says)
            ("a plain build", [], True, [shared, "a build of matrix_benchmark alone installs nothing",
                                         "apt-get install python3-numpy python3-scipy python3-matplotlib python3-tqdm",
                                         "-DPython3_EXECUTABLE=PATH"]),
            ("an asan build", ["-DMATRIX_BENCHMARK_SANITIZE=address"], False, ["makes no environment"]),
            ("a tsan build", ["-DMATRIX_BENCHMARK_SANITIZE=thread"], False, ["makes no environment"]),
        ]
        for what, options, built, says in cases:
            with tempfile.TemporaryDirectory() as d:
                p = subprocess.run([CMAKE, "-S", SOURCE, "-B", d, "-G", "Unix Makefiles",
                                    "-DMATRIX_BENCHMARK_BACKEND=cpu", f"-DPython3_EXECUTABLE={python}", *options],
                                   capture_output=True, text=True, timeout=300)
                self.assertEqual(p.returncode, 0, f"{what}:\n{p.stdout}{p.stderr}")
                for s in says:
                    self.assertIn(s, " ".join(p.stdout.split()), what)
                everything = (Path(d) / "CMakeFiles" / "Makefile2").read_text()
                self.assertEqual("\nall: CMakeFiles/python_env.dir/all" in everything, built, what)


if __name__ == "__main__":
    CMAKE, SOURCE = sys.argv[1], sys.argv[2]
    NVCC = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
    del sys.argv[1:4]
    unittest.main()
