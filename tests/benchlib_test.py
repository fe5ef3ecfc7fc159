"""The bench scripts' programs (bench/benchlib.py): a signal to a bench script
stops it as Ctrl-C does, and leaves nothing that it started running, however
the script starts its programs.

    benchlib_test.py
"""

import signal
import subprocess
import sys
import tempfile
import unittest

from sweep_support import HERE, lines, running_pids, shell_program, signalled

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
                r = signalled([sys.executable, str(BENCH / f"{bench}.py"), "--bin", wrapper, *args],
                              lambda: len(lines(pids)) == 2, sig, f"{what}: its run")
                said = "interrupted" if sig == signal.SIGINT else f"interrupted by {sig.name}"
                self.assertEqual(r.returncode, 128 + sig, f"{what}: {r.stderr}")
                self.assertIn(f"{bench}: {said}\n", r.stderr, what)
                self.assertNotIn("Traceback", r.stderr, what)
                self.assertEqual(running_pids(pids), [], f"{what}: left running\n{r.stderr}")



class BenchPrograms(unittest.TestCase):
    def test_bin_names_the_program_or_a_build_folder_that_has_it(self):
        with tempfile.TemporaryDirectory() as d:
            program = shell_program(f"{d}/check_speed", f"echo ran $0 >> {d}/log")
            shell_program(f"{d}/matrix_benchmark", "exit 0")
            cases = [
                # (--bin, status, what standard error says)
                (program, 0, ""),
                (d, 0, f"check_speed: running {program}, the check_speed of {d}\n"),
                (f"{d}/matrix_benchmark", 0, f"check_speed: running {program}, the check_speed of {d}\n"),
                (HERE, 1, f"check_speed: --bin {HERE}: wants the check_speed program, or a build folder with one; "
                          f"there is none in {HERE} (cmake --build {HERE} --target check_speed makes it, in a build "
                          "folder)\n"),
            ]
            for given, status, said in cases:
                r = subprocess.run([sys.executable, str(BENCH / "check_speed.py"), "--bin", str(given), "--sizes", "8"],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual((r.returncode, r.stderr), (status, said), given)
            self.assertEqual(lines(f"{d}/log"), [f"ran {program}"] * 3)


if __name__ == "__main__":
    unittest.main()
