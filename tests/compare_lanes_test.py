"""bench/compare_lanes.py against a fake benchmark and a fake OpenCL peer:
the table it prints from interleaved runs, what it keeps, and that a failure
says what went wrong.

    compare_lanes_test.py
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
BENCH = HERE.parent / "bench" / "compare_lanes.py"
FAKE = HERE / "fixtures" / "fake_benchmark"
PEER = HERE / "fixtures" / "fake_pocl"


def compare(folder, *args, benchmark="events:10,40,20", peer="ok", stdout=subprocess.PIPE,
            roof="roof : 0.20 GMAC/s (AVX-512, 8 chains)"):
    env = dict(os.environ, FAKE_BENCHMARK=benchmark, FAKE_POCL=peer,
               FAKE_BENCHMARK_COUNTER=str(Path(folder) / "counter"))
    # The roof probe's stand-in: its line, or a failure without one.
    probe = Path(folder) / "roof"
    probe.write_text(f"#!/bin/sh\necho '{roof}'\n" if roof else "#!/bin/sh\necho 'no AVX' >&2; exit 3\n")
    probe.chmod(0o755)
    return subprocess.run([sys.executable, str(BENCH), "--bin", str(FAKE), "--peer", str(PEER), "--icd-vendors",
                           folder, "--roof", str(probe), *args], stdout=stdout, stderr=subprocess.PIPE, text=True,
                          env=env, timeout=120)


class CompareLanes(unittest.TestCase):
    def test_each_column_holds_its_own_runs(self):
        # Each repetition runs lanes, scalar and lanes@1 in this order, so the
        # fake's times 10, 40, 20 ms (windows 7 us longer) land one to a
        # column only if the runs are interleaved; the peers take N/5 ms.
        with tempfile.TemporaryDirectory() as d:
            r = compare(d, "--sizes", "100", "--repeat", "2", "--json", str(Path(d) / "runs.json"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("multiply takes 'lanes 16'; median of 2 interleaved runs, ms; roof 0.20 GMAC/s on core",
                          r.stdout)
            row = r.stdout.splitlines()[-1].split()
            # Then N^3 multiply-adds over the lanes' 10.007 and 20.007 ms, the
            # one core's share of the probe's 0.2 GMAC/s, and the launch's own
            # share of the time, from the workers' line (busy 90%).
            self.assertEqual(row, ["100", "10.0", "40.0", "20.0", "20.0", "20.0", "20.0", "20.0",
                                   "4.00", "2.00", "2.00", "1.00", "1.00", "0.1", "0.05", "25%", "10.0%", "10.0%"],
                             r.stdout)
            kept = json.loads((Path(d) / "runs.json").read_text())["runs_ms"]["100"]
            self.assertEqual(kept["lanes"], [10.007, 10.007])
            self.assertEqual(kept["scalar"], [40.007, 40.007])
            self.assertEqual(kept["lanes@1"], [20.007, 20.007])
            self.assertEqual(kept["intel@1"], [20.0, 20.0])

    def test_each_heading_stands_over_its_column(self):
        # The unpaired columns' headings are wider than the others' cells:
        # every cell must still end where its heading does.
        with tempfile.TemporaryDirectory() as d:
            r = compare(d, "--sizes", "100", "--repeat", "1", "--unpaired")
            self.assertEqual(r.returncode, 0, r.stderr)
            heading, cells = r.stdout.splitlines()[1], r.stdout.splitlines()[-1]
            ends = lambda line: [m.end() for m in re.finditer(r"\S+", line)]
            self.assertEqual(len(cells.split()), len(heading.replace("of roof", "of_roof").split()), r.stdout)
            self.assertLessEqual(set(ends(cells)), set(ends(heading)), r.stdout)

    def test_one_core_stops_at_its_limit(self):
        with tempfile.TemporaryDirectory() as d:
            r = compare(d, "--sizes", "100", "200", "--repeat", "1", "--one-core-up-to", "150",
                        "--plot", str(Path(d) / "lanes.png"))
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = {line.split()[0]: line.split() for line in r.stdout.splitlines()[2:]}
            self.assertNotIn("-", rows["100"], r.stdout)
            # lanes@1, pocl@1, intel@1, their two ratios, GMAC/s@1 and the share of the roof
            self.assertEqual([rows["200"][i] for i in (5, 6, 7, 11, 12, 14, 15)], ["-"] * 7, r.stdout)
            self.assertTrue((Path(d) / "lanes.png").stat().st_size > 0)

    def test_failures_say_what_went_wrong(self):
        cases = [
            # (what, arguments, benchmark mode, peer mode, status, text on stderr)
            ("no repetitions", ["--repeat", "0"], "ok", "ok", 2, "--repeat must be at least 1"),
            ("a size the benchmark rejects", ["--sizes", "46341"], "ok", "ok", 2, "--sizes: 46341 is not"),
            ("a failing run", ["--sizes", "20"], "fail:20", "ok", 1, "fake failure at N=20"),
            ("no precise line", ["--sizes", "10"], "times:5", "ok", 1, "printed 0 precise lines"),
            ("a failing peer", ["--sizes", "10"], "events:5", "fail", 1, "clGetPlatformIDs failed"),
            ("--replot without --plot", ["--replot", "x.json"], "ok", "ok", 2, "--replot needs --plot"),
            ("a failing roof probe", ["--sizes", "10"], "events:5", "ok", 1, "failed (status 3):\nno AVX"),
        ]
        for what, args, benchmark, peer, status, text in cases:
            with tempfile.TemporaryDirectory() as d:
                r = compare(d, *args, benchmark=benchmark, peer=peer, roof=None if "roof" in what else
                            "roof : 0.20 GMAC/s (AVX-512, 8 chains)")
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
