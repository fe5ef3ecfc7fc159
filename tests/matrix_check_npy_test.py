"""The .npy files that matrix_check --save writes, as NumPy reads them.

    matrix_check_npy_test.py PATH_TO_MATRIX_CHECK [BACKEND]

Exits 77 (skipped) when NumPy is missing, or when a CUDA build has no device
to run on.
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from python_modules import require

require("numpy")
import numpy as np  # noqa: E402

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

    def test_files_are_npy_1_0_little_endian_c_order(self):
        # What numpy.load would paper over: the format version, the byte
        # order, and the raw bytes after the header being row after row.
        with tempfile.TemporaryDirectory() as d:
            a, b, c = run_and_load(5, d)
            for name, m, descr in (("a", a, "<i4"), ("b", b, "<i4"), ("c", c, "<i8")):
                with open(Path(d) / f"{name}.npy", "rb") as f:
                    self.assertEqual(np.lib.format.read_magic(f), (1, 0), name)
                    shape, fortran_order, dtype = np.lib.format.read_array_header_1_0(f)
                    self.assertEqual((shape, fortran_order, dtype.str), ((5, 5), False, descr), name)
                    self.assertEqual(f.tell() % 64, 0, f"{name}: data not aligned to 64 bytes")
                    self.assertEqual(f.read(), m.astype(descr).tobytes(order="C"), name)

    def test_element_r_j_holds_the_fill_of_index_r_times_n_plus_j(self):
        # Where rounding cannot change the integer (below element 183),
        # double precision is an independent reference for the fill, so the
        # two-dimensional indexing shows the layout: rows, not columns.
        with tempfile.TemporaryDirectory() as d:
            n = 14
            a, b, _ = run_and_load(n, d)
            for got, f in ((a, np.sin), (b, np.cos)):
                for r in range(n):
                    for j in range(n):
                        i = r * n + j
                        if i >= 183:
                            continue
                        want = int(np.fmod(np.trunc((i % 192) * i * f(float(i))), 20)) + 1
                        self.assertEqual(got[r, j], want, (r, j))


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    backend = sys.argv.pop(1) if len(sys.argv) > 1 else "cpu"
    if backend == "cuda":
        probe = subprocess.run([CHECKER, "1"], capture_output=True, text=True)
        if probe.returncode != 0:
            print("needs a GPU, and the CUDA build has none here: " + probe.stderr.split("\n")[0])
            sys.exit(77)
    unittest.main()
