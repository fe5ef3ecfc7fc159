"""bench/compare_lanes.py against a fake benchmark and a fake OpenCL peer:
the table it prints from interleaved runs, what it keeps, and that a failure
says what went wrong.

    compare_lanes_test.py
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
BENCH = HERE.parent / "bench" / "compare_lanes.py"
FAKE = HERE / "fixtures" / "fake_benchmark"
PEER = HERE / "fixtures" / "fake_pocl"


def compare(folder, *args, benchmark="events:10,40,20", peer="ok", stdout=subprocess.PIPE):
    env = dict(os.environ, FAKE_BENCHMARK=benchmark, FAKE_POCL=peer,
               FAKE_BENCHMARK_COUNTER=str(Path(folder) / "counter"))
    return subprocess.run([sys.executable, str(BENCH), "--bin", str(FAKE), "--peer", str(PEER), "--icd-vendors",
                           folder, *args], stdout=stdout, stderr=subprocess.PIPE, text=True, env=env, timeout=120)


class CompareLanes(unittest.TestCase):
    def test_each_column_holds_its_own_runs(self):
        # Each repetition runs lanes, scalar and lanes@1 in this order, so the
        # fake's times 10, 40, 20 ms (windows 7 us longer) land one to a
        # column only if the runs are interleaved; the peers take N/5 ms.
        with tempfile.TemporaryDirectory() as d:
            r = compare(d, "--sizes", "100", "--repeat", "2", "--json", str(Path(d) / "runs.json"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("multiply takes 'lanes 16'; median of 2 interleaved runs, ms\n", r.stdout)
            row = r.stdout.splitlines()[-1].split()
            self.assertEqual(row, ["100", "10.0", "40.0", "20.0", "20.0", "20.0", "20.0", "20.0",
                                   "4.00", "2.00", "2.00", "1.00", "1.00"], r.stdout)
            kept = json.loads((Path(d) / "runs.json").read_text())["runs_ms"]["100"]
            self.assertEqual(kept["lanes"], [10.007, 10.007])
            self.assertEqual(kept["scalar"], [40.007, 40.007])
            self.assertEqual(kept["lanes@1"], [20.007, 20.007])
            self.assertEqual(kept["intel@1"], [20.0, 20.0])

    def test_failures_say_what_went_wrong(self):
        cases = [
            # (what, arguments, benchmark mode, peer mode, status, text on stderr)
            ("no repetitions", ["--repeat", "0"], "ok", "ok", 2, "--repeat must be at least 1"),
            ("a size the benchmark rejects", ["--sizes", "46341"], "ok", "ok", 2, "--sizes: 46341 is not"),
            ("a failing run", ["--sizes", "20"], "fail:20", "ok", 1, "fake failure at N=20"),
            ("no precise line", ["--sizes", "10"], "times:5", "ok", 1, "printed 0 precise lines"),
            ("a failing peer", ["--sizes", "10"], "events:5", "fail", 1, "clGetPlatformIDs failed"),
            ("--replot without --plot", ["--replot", "x.json"], "ok", "ok", 2, "--replot needs --plot"),
        ]
        for what, args, benchmark, peer, status, text in cases:
            with tempfile.TemporaryDirectory() as d:
                r = compare(d, *args, benchmark=benchmark, peer=peer)
            self.assertEqual(r.returncode, status, f"{what}: {r.stderr}")
            self.assertIn(text, r.stderr, what)
            self.assertNotIn("Traceback", r.stderr, what)

    def test_a_closed_output_ends_it_as_an_interruption_does(self):
        with tempfile.TemporaryDirectory() as d:
            reader, writer = os.pipe()
            os.close(reader)  # as head -0 leaves it
            try:
                r = compare(d, "--sizes", "100", "--repeat", "2", "--json", str(Path(d) / "runs.json"),
                            stdout=writer)
            finally:
                os.close(writer)
            self.assertEqual(r.returncode, 141, r.stderr)
            self.assertNotIn("Traceback", r.stderr)
            self.assertNotIn("Exception ignored", r.stderr)
            self.assertFalse((Path(d) / "counter").exists(), "it measured on for a reader that had gone")


if __name__ == "__main__":
    unittest.main()
