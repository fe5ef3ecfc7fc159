"""The flags every unit was compiled with, as the build recorded them: the
kernels' arithmetic must not be fused or relaxed by any compiler, device
code included.

    build_flags_test.py BUILD_DIR
"""

import json
import shlex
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


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main()
