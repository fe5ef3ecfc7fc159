"""bench/compare_blocks.py against a fake corpus and a fake OpenCL peer: the
table it prints from interleaved runs, what it keeps, and that a failure
says what went wrong.

    compare_blocks_test.py
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
BENCH = HERE.parent / "bench" / "compare_blocks.py"
FAKE = HERE / "fixtures" / "fake_corpus"
PEER = HERE / "fixtures" / "fake_corpus_opencl"


def compare(folder, *args, corpus="ok", peer="ok", stdout=subprocess.PIPE):
    env = dict(os.environ, FAKE_CORPUS=corpus, FAKE_CORPUS_OPENCL=peer, FAKE_CORPUS_LOG=str(Path(folder) / "log"))
    return subprocess.run([sys.executable, str(BENCH), "--bin", str(FAKE), "--peer", str(PEER), "--icd-vendors",
                           folder, *args], stdout=stdout, stderr=subprocess.PIPE, text=True, env=env, timeout=120)


class CompareBlocks(unittest.TestCase):
    def test_each_column_holds_its_own_runs_interleaved(self):
        with tempfile.TemporaryDirectory() as d:
            r = compare(d, "--kernels", "stencil", "scan", "--repeat", "2", "--json", str(Path(d) / "runs.json"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("load average", r.stdout)
            rows = {line.split()[0]: line.split() for line in r.stdout.splitlines()[2:]}
            # Medians of lanes, scalar, pocl, intel and the same on one core;
            # then each over the lanes on as many cores; then the trace's path.
            self.assertEqual(rows["stencil"][:16], ["stencil", "1024", "10.00", "40.00", "30.00", "20.00", "20.00",
                                                    "80.00", "60.00", "40.00", "4.00", "3.00", "2.00", "4.00",
                                                    "3.00", "2.00"], r.stdout)
            self.assertEqual(rows["scan"][2:4], ["5.00", "20.00"], r.stdout)
            self.assertEqual(" ".join(rows["scan"][16:]), "scan: lanes 16, block by block", r.stdout)
            # One run of each configuration in turn, repetition by repetition,
            # and the trace's run last.
            turn = ["ours 1 all", "ours 0 all", "peer Portable all", "peer Intel all",
                    "ours 1 one", "ours 0 one", "peer Portable one", "peer Intel one"]
            self.assertEqual((Path(d) / "log").read_text().splitlines(), (turn * 2 + ["ours 1 all"]) * 2)
            kept = json.loads((Path(d) / "runs.json").read_text())["runs_ms"]["stencil"]
            self.assertEqual((kept["scalar@1"], kept["intel"], kept["workload"]), ([80.0, 80.0], [20.0, 20.0], "1024"))

    def test_failures_say_what_went_wrong(self):
        cases = [
            # (what, arguments, corpus mode, peer mode, status, text on stderr)
            ("no repetitions", ["--repeat", "0"], "ok", "ok", 2, "--repeat must be at least 1"),
            ("a kernel the corpus lacks", ["--kernels", "fft"], "ok", "ok", 2, "invalid choice: 'fft'"),
            ("a failing run", ["--kernels", "bfs"], "fail", "ok", 1, "lanes: bfs: "),
            ("no time printed", ["--kernels", "bfs"], "none", "ok", 1, "lanes: bfs: printed 0 times for 1 run"),
            ("a failing peer", ["--kernels", "bfs"], "ok", "fail", 1, "clBuildProgram failed"),
            ("another workload", ["--kernels", "bfs"], "ok", "workload", 1,
             "bfs: the runs timed different workloads: 1024 (lanes), 2048 (pocl)"),
        ]
        for what, args, corpus, peer, status, text in cases:
            with tempfile.TemporaryDirectory() as d:
                r = compare(d, "--repeat", "1", *args, corpus=corpus, peer=peer)
            self.assertEqual(r.returncode, status, f"{what}: {r.stderr}")
            self.assertIn(text, r.stderr, what)
            self.assertNotIn("Traceback", r.stderr, what)

    def test_a_closed_output_ends_it_as_an_interruption_does(self):
        with tempfile.TemporaryDirectory() as d:
            reader, writer = os.pipe()
            os.close(reader)
            try:
                r = compare(d, "--kernels", "stencil", "--repeat", "1", stdout=writer)
            finally:
                os.close(writer)
            self.assertEqual(r.returncode, 141, r.stderr)
            self.assertNotIn("Traceback", r.stderr)
            self.assertFalse((Path(d) / "log").exists(), "it measured on for a reader that had gone")


if __name__ == "__main__":
    unittest.main()
