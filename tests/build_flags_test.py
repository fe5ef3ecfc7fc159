"""The flags every unit was compiled with, as the build recorded them: the
kernels' arithmetic must not be fused or relaxed by any compiler, device
code included.

    build_flags_test.py BUILD_DIR
"""

import json
import shlex
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

BUILD = None


def commands():
    return json.loads((Path(BUILD) / "compile_commands.json").read_text())


def units(entries, suffix):
    return [(Path(e["file"]).name, shlex.split(e["command"])) for e in entries if e["file"].endswith(suffix)]


class Flags(unittest.TestCase):
    def test_cuda_units_neither_fuse_nor_use_fast_math(self):
        cuda = units(commands(), ".cu")
        if not cuda:
            self.skipTest("no CUDA build was configured")
        for name, argv in cuda:
            self.assertIn("--fmad=false", argv, name)
            self.assertNotIn("--fmad=true", argv, name)
            self.assertFalse(any("use_fast_math" in a for a in argv), name)
            self.assertIn("-Xcompiler=-ffp-contract=off", argv, name)

    def test_host_units_do_not_contract(self):
        host = units(commands(), ".cpp")
        self.assertTrue(host)
        for name, argv in host:
            self.assertEqual([a for a in argv if a.startswith("-ffp-contract=")][-1:], ["-ffp-contract=off"], name)
            self.assertFalse(any(a in ("-ffast-math", "-Ofast") for a in argv), name)


class LaneCompile(unittest.TestCase):
    def test_a_unit_without_kernels_is_not_compiled_for_lanes(self):
        # timing_test.cpp defines no kernel: its lane IR is an empty module.
        ir = Path(BUILD) / "tests" / "lanes" / "timing_test_timing_test.lane.bc"
        if not ir.exists():
            self.skipTest("built without lanes")
        if shutil.which("llvm-dis-14") is None:
            self.skipTest("no llvm-dis-14 to read the lane IR with")
        text = subprocess.run(["llvm-dis-14", str(ir), "-o", "-"], capture_output=True, text=True, check=True).stdout
        self.assertEqual(text.count("\ndefine "), 0, f"functions defined in {ir.name}")

    def test_only_a_unit_with_a_lambda_at_namespace_scope_is_compiled_again_with_debug_info(self):
        # lanes_test.cpp's kernels hold no closure: one compile, without -g.
        # lane_edges_test.cpp's do, and its lane IR is the second compile's.
        lanes = Path(BUILD) / "tests" / "lanes"
        if not (lanes / "lanes_test_lanes_test.lane.bc").exists():
            self.skipTest("built without lanes")
        if shutil.which("llvm-dis-14") is None:
            self.skipTest("no llvm-dis-14 to read the lane IR with")
        for unit, debug in (("lanes_test_lanes_test", False), ("lanes_test_lane_edges_test", True)):
            ir = lanes / f"{unit}.lane.bc"
            text = subprocess.run(["llvm-dis-14", str(ir), "-o", "-"], capture_output=True, text=True,
                                  check=True).stdout
            self.assertEqual("!llvm.dbg.cu" in text, debug, ir.name)


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main()
