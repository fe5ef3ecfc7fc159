"""Every tool and bench with its standard output or error closed (>&-), full
(/dev/full) or a pipe whose reader has gone: no traceback, no record left
running, every file it was asked for written, and a status that says whether
the work was done and shown.

    outputs_test.py BENCHMARK CHECKER EVENT_OVERHEAD
"""

import concurrent.futures
import os
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from sweep_support import FAKE, ROOT, SWEEP, read_json, write_record

BENCHMARK = CHECKER = EVENT_OVERHEAD = None
SHOWN_LOST = 128 + signal.SIGPIPE  # a Python tool's status where its standard output did not take its results


def broken(stream, kind):
    """subprocess.run's keyword arguments that give the stream (1 or 2) that
    kind of failure, and capture the other; and what to close afterwards."""
    other = {1: "stderr", 2: "stdout"}[stream]
    name = {1: "stdout", 2: "stderr"}[stream]
    if kind == "closed":
        return {other: subprocess.PIPE, name: subprocess.DEVNULL, "preexec_fn": lambda: os.close(stream)}, None
    if kind == "full":
        f = open("/dev/full", "w")
        return {other: subprocess.PIPE, name: f}, f
    reader, writer = os.pipe()
    os.close(reader)
    return {other: subprocess.PIPE, name: writer}, writer


def run(command, stream, kind, env=None):
    kwargs, opened = broken(stream, kind)
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", **(env or {}))
    try:
        return subprocess.run(command, text=True, env=env, timeout=120, **kwargs)
    finally:
        if hasattr(opened, "close"):
            opened.close()
        elif opened is not None:
            os.close(opened)


def python_tool(*args):
    return [sys.executable, *map(str, args)]


class ClosedAndFull(unittest.TestCase):
    def cases(self, d):
        """(tool, stream, kind, command, env, status, check(folder) of its files)."""
        record = write_record(f"{d}/ab.json", {"a": ([(10, 5)] * 4, []), "b": ([(10, 6)] * 4, [])})

        def sweep_record(state):
            def check(folder):
                doc = read_json(f"{folder}/r.json")
                self.assertEqual(doc["state"], state)
                self.assertFalse(Path(f"{folder}/r.json.journal").exists(), "its journal left behind")
                self.assertEqual(len(Path(f"{folder}/r.csv").read_text().splitlines()), 1 + len(doc["runs"]))
            return check

        def files(*names):
            return lambda folder: [self.assertTrue(Path(folder, n).stat().st_size > 0, n) for n in names]

        sweep = lambda folder: python_tool(SWEEP, "--bin", FAKE, "--sizes", "10,20", "--repeat", "1", "--json",
                                           f"{folder}/r.json", "--csv", f"{folder}/r.csv")
        compare = lambda folder, *gate: python_tool(SWEEP, "compare", record, "--json", f"{folder}/c.json",
                                                    "--markdown", f"{folder}/c.md", *gate)
        plot = lambda folder: python_tool(SWEEP, "plot", record, "--output", f"{folder}/p.png")
        bench = lambda folder: python_tool(ROOT / "bench" / "event_overhead.py", "--bin", EVENT_OVERHEAD, "--sizes",
                                           "8", "--repeat", "1")
        precise = {"MATRIX_BENCHMARK_PRECISE": "1"}
        killed = -signal.SIGPIPE  # a C++ tool's, as any program's, once its pipe's reader has gone
        kinds = ("closed", "full", "gone")
        cases = []
        for kind in kinds:
            cases += [
                ("sweep", 1, kind, sweep, None, SHOWN_LOST, sweep_record("interrupted")),
                ("sweep", 2, kind, sweep, None, 0, sweep_record("ended")),
                ("matrix_benchmark", 1, kind, lambda f: [BENCHMARK, "10"], None, killed if kind == "gone" else 1,
                 None),
                ("matrix_benchmark, precise", 2, kind, lambda f: [BENCHMARK, "10"], precise,
                 killed if kind == "gone" else 1, None),
                ("matrix_check", 1, kind, lambda f: [CHECKER, "10"], None, killed if kind == "gone" else 1, None),
                ("matrix_check, precise", 2, kind, lambda f: [CHECKER, "10"], precise, killed if kind == "gone" else 1,
                 None),
                ("bench/event_overhead.py", 1, kind, bench, None, SHOWN_LOST, None),
            ]
        # compare and plot take a second to start: the kinds that the pipe
        # tests of sweep_cli_test.py leave out, and a gate's lines on a
        # standard error that is closed.
        for kind in ("closed", "full"):
            cases += [("compare", 1, kind, compare, None, SHOWN_LOST, files("c.json", "c.md")),
                      ("plot", 1, kind, plot, None, SHOWN_LOST, files("p.png"))]
        # What argparse prints, which swallows the failed write; and a sweep
        # that hands over to the checkout's environment from a python3
        # without its modules, which must learn that its output was closed.
        helped = lambda folder: python_tool(SWEEP, "--help")
        bare = [str(Path(d, "bare", "bin", "python3"))]
        handed = lambda folder: bare + sweep(folder)[1:]
        for kind in ("closed", "full"):
            cases += [("sweep --help", 1, kind, helped, None, SHOWN_LOST, None),
                      ("sweep, handed over", 1, kind, handed, {"MATRIX_BENCHMARK_SWEEP_IN_ENV": ""}, SHOWN_LOST,
                       sweep_record("interrupted"))]
        gated = lambda folder: compare(folder, "--fail-on-slower", "0")
        cases += [("compare, a gate that fails", 2, "closed", gated, None, 1, files("c.json", "c.md")),
                  ("bench/event_overhead.py", 2, "full", bench, None, 0, None)]
        return cases

    def test_each_tool_on_each_stream_and_failure(self):
        with tempfile.TemporaryDirectory() as d:
            subprocess.run([getattr(sys, "_base_executable", sys.executable), "-m", "venv", "--without-pip",
                            f"{d}/bare"], check=True)
            cases = self.cases(d)
            folders = []
            for i, _ in enumerate(cases):
                folders.append(Path(d, str(i)))
                folders[-1].mkdir()

            def one(case, folder):
                tool, stream, kind, command, env, status, check = case
                return run(command(folder), stream, kind, env)

            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                results = list(pool.map(one, cases, folders))
            for (tool, stream, kind, command, env, status, check), folder, r in zip(cases, folders, results):
                what = f"{tool}, standard {'output' if stream == 1 else 'error'} {kind}"
                said = r.stderr if stream == 1 else r.stdout
                with self.subTest(what):
                    self.assertEqual(r.returncode, status, f"{what}: {said}")
                    for text in ("Traceback", "Exception ignored"):
                        self.assertNotIn(text, said or "", what)
                    if stream == 1 and kind != "gone" and not tool.startswith(("sweep", "compare", "plot", "bench")):
                        self.assertIn("cannot write to standard output", r.stderr, what)
                    if check:
                        check(folder)


if __name__ == "__main__":
    BENCHMARK, CHECKER, EVENT_OVERHEAD = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
