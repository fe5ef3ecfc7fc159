"""The bench scripts' programs (bench/benchlib.py): a signal to a bench script
stops it as Ctrl-C does, and leaves nothing that it started running, however
the script starts its programs.

    benchlib_test.py
"""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from sweep_support import HERE, running_pids, shell_program

BENCH = HERE.parent / "bench"
PEER = HERE / "fixtures" / "fake_pocl"


class Signals(unittest.TestCase):
    def test_a_stopped_bench_leaves_nothing_it_started_running(self):
        cases = [
            # (bench, its arguments after --bin, signal)
            ("two_at_once", ["--sizes", "100", "--repeat", "1"], signal.SIGTERM),  # two programs at once
            ("guard_pages", ["--sizes", "100", "--repeat", "1"], signal.SIGHUP),   # one it watches as it runs
            ("compare_pocl", ["--peer", str(PEER), "--sizes", "100", "--repeat", "1"], signal.SIGINT),  # run to its end
            ("default_range", ["--repeat", "1"], signal.SIGTERM),                  # a sweep, which runs the benchmark
        ]
        for bench, args, sig in cases:
            what = f"{bench}, {sig.name}"
            with tempfile.TemporaryDirectory() as d:
                pids = f"{d}/pids"
                # A wrapper script whose benchmark never ends by itself.
                wrapper = shell_program(f"{d}/wrapper", f"echo $$ >> {pids}; sleep 300 & echo $! >> {pids}; wait")
                p = subprocess.Popen([sys.executable, str(BENCH / f"{bench}.py"), "--bin", wrapper, *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    deadline = time.monotonic() + 60
                    while len(Path(pids).read_text().split() if Path(pids).exists() else []) < 2:
                        self.assertIsNone(p.poll(), f"{what}: ended before its run started")
                        self.assertLess(time.monotonic(), deadline, f"{what}: its run did not start")
                        time.sleep(0.02)
                    p.send_signal(sig)
                    out, err = p.communicate(timeout=60)
                finally:
                    p.kill()
                    p.wait()
                said = "interrupted" if sig == signal.SIGINT else f"interrupted by {sig.name}"
                self.assertEqual(p.returncode, 128 + sig, f"{what}: {err}")
                self.assertIn(f"{bench}: {said}\n", err, what)
                self.assertNotIn("Traceback", err, what)
                self.assertEqual(running_pids(pids), [], f"{what}: left running")


if __name__ == "__main__":
    unittest.main()
