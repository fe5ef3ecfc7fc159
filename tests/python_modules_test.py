"""python_modules.require, which every Python test with modules calls: a test
whose modules are missing must be skipped (status 77, which CTest counts as
a skip), never passed or failed.

    python_modules_test.py
"""

import subprocess
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
PROBE = f"import sys; sys.path.insert(0, {str(HERE)!r}); from python_modules import require; require(*sys.argv[1:]); " \
        "print('went on')"


class Require(unittest.TestCase):
    def test_a_missing_module_skips_with_the_reason(self):
        cases = [
            # (modules, status, what standard output holds)
            ((), 0, "went on"),
            (("json",), 0, "went on"),
            (("no_such_module_here",), 77, "skipped: needs no_such_module_here, which"),
            (("json", "no_such_module_here", "nor_this_one"), 77, "needs no_such_module_here, nor_this_one"),
        ]
        for modules, status, shown in cases:
            r = subprocess.run([sys.executable, "-c", PROBE, *modules], capture_output=True, text=True)
            self.assertEqual(r.returncode, status, f"{modules}: {r.stdout}{r.stderr}")
            self.assertIn(shown, r.stdout, modules)
            if status:
                self.assertNotIn("went on", r.stdout, f"{modules}: went on past a missing module")


if __name__ == "__main__":
    unittest.main()
