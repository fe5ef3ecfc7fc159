"""A program of one's own on the installed CPU backend: the README's example
(tests/own_program), built by find_package(CudaCpu) after cmake --install,
and by the installed cudacpu-nvcc, and run.

    own_program_test.py CMAKE BUILD_DIR LANE_WIDTH
"""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CMAKE, BUILD, WIDTH = sys.argv[1], sys.argv[2], int(sys.argv[3])
EXAMPLE = Path(__file__).resolve().parent / "own_program"
EXPECTED = "y[0] = 5, y[n-1] = 5\n"


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


class OwnProgram(unittest.TestCase):
    def check(self, program):
        for lanes in ("1", "0"):
            r = run([program], env={**os.environ, "CUDACPU_TRACE": "1", "CUDACPU_LANES": lanes})
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, EXPECTED)
            if lanes == "1" and WIDTH:
                self.assertIn(f"lanes {WIDTH}", r.stderr)

    def test_the_example_builds_against_the_installed_backend(self):
        with tempfile.TemporaryDirectory() as d:
            prefix, build = Path(d) / "prefix", Path(d) / "build"
            r = run([CMAKE, "--install", BUILD, "--prefix", prefix])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            r = run([CMAKE, "-S", EXAMPLE, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}"])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            r = run([CMAKE, "--build", build])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.check(build / "saxpy")
            # And the installed driver, from another folder.
            r = run([sys.executable, prefix / "bin" / "cudacpu-nvcc", "-O2", "-arch=sm_75", "-o", Path(d) / "nvcc",
                     EXAMPLE / "saxpy.cu"], cwd="/")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.check(Path(d) / "nvcc")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
