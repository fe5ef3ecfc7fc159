"""bench/compare_pocl.py against a fake benchmark and a fake PoCL peer: what it
prints, and that a failure says what went wrong.

    compare_pocl_test.py
"""

import os
import subprocess
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
BENCH = HERE.parent / "bench" / "compare_pocl.py"
FAKE = HERE / "fixtures" / "fake_benchmark"
PEER = HERE / "fixtures" / "fake_pocl"


def compare(*args, benchmark="ok", peer="ok"):
    env = dict(os.environ, FAKE_BENCHMARK=benchmark, FAKE_POCL=peer)
    return subprocess.run([sys.executable, str(BENCH), "--bin", str(FAKE), "--peer", str(PEER), *args],
                          capture_output=True, text=True, env=env, timeout=120)


class ComparePocl(unittest.TestCase):
    def test_ratio_and_efficiency(self):
        r = compare("--sizes", "100", "200", "--repeat", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        # The benchmark's workers: one per usable core unless CUDACPU_THREADS says.
        setting = os.environ.get("CUDACPU_THREADS", "")
        workers = int(setting) if setting.isdigit() else len(os.sched_getaffinity(0))
        # ours = N/10 ms on all cores and on one; pocl = N/5 ms.
        self.assertIn(f"   200        20         20        40       2.00 {1 / workers:>11.2f}\n", r.stdout)
        self.assertEqual(r.stderr, "")

    def test_failures_say_what_went_wrong(self):
        cases = [
            # (what, arguments, benchmark mode, peer mode, status, text on stderr)
            ("no repetitions", ["--repeat", "0"], "ok", "ok", 2, "--repeat must be at least 1"),
            ("a size the benchmark rejects", ["--sizes", "46341"], "ok", "ok", 2, "--sizes: 46341 is not"),
            ("a failing run", ["--sizes", "10", "20"], "fail:20", "ok", 1, "failed with status 1:\nfake failure at N=20"),
            ("output that is not the time line", ["--sizes", "10"], "garbage", "ok", 1, "printed 'hello\\n'"),
            ("a failing peer", ["--sizes", "10"], "ok", "fail", 1, "clGetPlatformIDs failed"),
        ]
        for what, args, benchmark, peer, status, text in cases:
            r = compare(*args, benchmark=benchmark, peer=peer)
            self.assertEqual(r.returncode, status, what)
            self.assertIn(text, r.stderr, what)
            self.assertNotIn("Traceback", r.stderr, what)

    def test_times_below_the_resolution_give_no_ratio(self):
        for benchmark, peer in (("zero", "ok"), ("ok", "zero")):
            r = compare("--sizes", "20", "--repeat", "1", benchmark=benchmark, peer=peer)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("below 1 ms", r.stdout)
            self.assertNotIn("inf", r.stdout)
            self.assertNotIn("nan", r.stdout)


if __name__ == "__main__":
    unittest.main()
