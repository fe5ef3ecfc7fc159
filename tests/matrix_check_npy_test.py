"""The .npy files that matrix_check --save writes, as NumPy reads them.

    matrix_check_npy_test.py PATH_TO_MATRIX_CHECK

Exits 77 (skipped) when NumPy is not installed.
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

try:
    import numpy as np
except ImportError:
    print("numpy is not installed; skipping")
    sys.exit(77)

CHECKER = None


def run_and_load(n, directory):
    subprocess.run([CHECKER, str(n), "--save", directory], check=True, capture_output=True)
    return [np.load(Path(directory) / f"{name}.npy", allow_pickle=False) for name in "abc"]


class SavedMatrices(unittest.TestCase):
    def test_dtype_shape_and_layout(self):
        for n in (1, 200, 391):
            with tempfile.TemporaryDirectory() as d:
                a, b, c = run_and_load(n, d)
                for m, dtype in ((a, np.int32), (b, np.int32), (c, np.int64)):
                    self.assertEqual(m.dtype, np.dtype(dtype), n)
                    self.assertEqual(m.shape, (n, n))
                    self.assertTrue(m.flags.c_contiguous)

    def test_product_matches_numpy(self):
        with tempfile.TemporaryDirectory() as d:
            a, b, c = run_and_load(391, d)
            np.testing.assert_array_equal(c, a.astype(np.int64) @ b.astype(np.int64))
            self.assertGreaterEqual(a.min(), -18)
            self.assertLessEqual(a.max(), 20)

    def test_known_fill(self):
        with tempfile.TemporaryDirectory() as d:
            a, b, c = run_and_load(3, d)
            np.testing.assert_array_equal(a.ravel(), [1, 1, 4, 2, -11, -2, -9, 13, 4])
            np.testing.assert_array_equal(b.ravel(), [1, 1, 0, -7, -9, 8, 15, 17, -8])
            np.testing.assert_array_equal(c.ravel(), [54, 60, -24, 49, 67, -72, -40, -58, 72])

    def test_fill_follows_double_precision_below_183(self):
        # Where rounding cannot change the integer, double precision is an
        # independent reference for the formula.
        with tempfile.TemporaryDirectory() as d:
            a, b, _ = run_and_load(14, d)
            i = np.arange(183, dtype=np.float64)
            t = np.arange(183) % 192
            for got, f in ((a, np.sin), (b, np.cos)):
                want = np.fmod(np.trunc(t * i * f(i)), 20).astype(np.int64) + 1
                np.testing.assert_array_equal(got.ravel()[:183], want)


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
