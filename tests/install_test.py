"""cmake --install, and the sweep finding its benchmark from where it lives.

    install_test.py CMAKE BUILD_DIR SOURCE_DIR
"""

import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CMAKE = BUILD = SOURCE = None


class Install(unittest.TestCase):
    def test_installs_the_tools_and_the_sweep_finds_the_installed_benchmark(self):
        with tempfile.TemporaryDirectory() as prefix:
            r = subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            bin_dir = Path(prefix) / "bin"
            for tool in ("matrix_benchmark", "matrix_check", "sweep"):
                self.assertTrue((bin_dir / tool).is_file(), tool)
                self.assertIn(f"Installing: {bin_dir / tool}", r.stdout)
            help_text = subprocess.run([bin_dir / "matrix_check", "--help"], capture_output=True, text=True)
            self.assertEqual(help_text.returncode, 0)
            # From another folder, with no --bin: the benchmark beside it.
            out = Path(prefix) / "sweep.json"
            s = subprocess.run([sys.executable, bin_dir / "sweep", "--sizes", "1", "--repeat", "1", "--json", out,
                                "--backend", "cpu"], capture_output=True, text=True, cwd="/")
            if s.returncode == 0:
                self.assertEqual(json.loads(out.read_text())["series"][0]["binary"], str(bin_dir / "matrix_benchmark"))
            else:  # a CUDA build without a device: the run fails, naming the binary it ran
                self.assertIn(f"{bin_dir / 'matrix_benchmark'} exited with status 1", s.stderr)

    def test_the_source_tree_sweep_defaults_to_the_build_folder_beside_it(self):
        expected = Path(SOURCE) / "build" / "matrix_benchmark"
        with tempfile.TemporaryDirectory() as d:
            s = subprocess.run([sys.executable, Path(SOURCE) / "tools" / "sweep", "--sizes", "1", "--repeat", "1",
                                "--json", f"{d}/r.json"], capture_output=True, text=True, cwd="/")
            if s.returncode == 0:
                self.assertEqual(json.loads(Path(f"{d}/r.json").read_text())["series"][0]["binary"], str(expected))
            else:
                self.assertIn(str(expected), s.stderr)


if __name__ == "__main__":
    CMAKE, BUILD, SOURCE = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
