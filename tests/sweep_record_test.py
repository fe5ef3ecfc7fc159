"""The sweep's record (tools/sweeplib/record.py) on its own: the series of a
sweep, the document on one meter, what a binary says of itself and where it
ran, and the files of every schema that it reads.

    sweep_record_test.py PATH_TO_MATRIX_BENCHMARK BACKEND [PATH_TO_CUDA_BUILD]
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from sweep_support import FAKE, SWEEP
from sweeplib import caveats, host, record, running

BENCHMARK = None
BACKEND = None
CUDA_BENCHMARK = None

MACHINE = {"cpu": "a CPU", "cores": 4, "gpu": None, "driver": None, "host": "h"}


def an_outcome():
    """Two builds, a precise one and a plain one, at N = 10 and 20; the plain
    one failed once and has a check that did not pass."""
    out = running.Outcome()
    for n in (10, 20):
        for rep in (1, 2, 3):
            out.runs.append({"build": "p", "n": n, "repetition": rep, "ms": rep, "window_us": 1000 * rep + 7,
                             "event_ms": rep - 0.5})
            out.runs.append({"build": "q", "n": n, "repetition": rep, "ms": 10 * rep} if (n, rep) != (20, 2) else
                            {"build": "q", "n": n, "repetition": rep, "ms": None, "error": "N=20: it broke"})
    out.checks = [{"build": "p", "n": 10, "verdict": "PASS", "detail": ""},
                  {"build": "q", "n": 10, "verdict": "FAIL", "detail": "c: 1 mismatch"}]
    return out


def builds():
    return [running.Build("p", "/p", {"backend": "cpu", "precise": True}),
            running.Build("q", "/q", {"backend": "cuda"})]


class Series(unittest.TestCase):
    def test_a_series_keeps_runs_failures_checks_and_facts(self):
        p, q = (record.make_series(b, an_outcome(), MACHINE) for b in builds())
        self.assertNotIn("summary", p, "a summary made before the meter in use is known")
        self.assertEqual([(r["n"], r["ms"], r["window_us"], r["event_ms"]) for r in p["runs"]][:2],
                         [(10, 1, 1007, 0.5), (10, 2, 2007, 1.5)])
        self.assertEqual([(r["n"], r["repetition"]) for r in q["runs"]],
                         [(10, 1), (10, 2), (10, 3), (20, 1), (20, 3)])
        self.assertEqual(q["failures"], [{"n": 20, "repetition": 2, "error": "N=20: it broke"}])
        self.assertEqual(([c["verdict"] for c in p["checks"]], [c["verdict"] for c in q["checks"]]), (["PASS"], ["FAIL"]))
        self.assertEqual((p["backend"], q["backend"], q["build"]), ("cpu", "cuda", {"backend": "cuda"}))

    def test_the_document_shows_every_series_on_one_meter(self):
        series = [record.make_series(b, an_outcome(), MACHINE) for b in builds()]
        cases = [
            # (meter, p's medians at 10 and 20, q's)
            ("line", [2, 2], [20, 20]),
            ("events", [1.5, 1.5], None),
            ("window", [2.007, 2.007], None),
        ]
        for meter, p_medians, q_medians in cases:
            shown = series if q_medians else series[:1]
            doc = record.make_document(shown, MACHINE, meter, False, "stopped")
            self.assertEqual((doc["schema"], doc["meter"], doc["complete"], doc["error"]), (3, meter, False, "stopped"))
            for s, medians in zip(doc["series"], (p_medians, q_medians)):
                self.assertEqual([x["median_ms"] for x in s["summary"]], medians, f"{meter}: {s['label']}")
                self.assertEqual(s["summary"][0]["gops_at_median"], 2 * 10**3 / (medians[0] / 1000) / 1e9, meter)
                first = s["runs"][0]
                reading = {"line": first["ms"], "events": first.get("event_ms"),
                           "window": first.get("window_us", 0) / 1000}[meter]
                self.assertAlmostEqual(first["gops"], 2 * 10**3 / (reading / 1000) / 1e9, 9, meter)
            self.assertEqual(set(doc["series"][0]["runs"][0]), {"n", "repetition", "ms", "window_us", "event_ms", "gops"},
                             f"{meter}: every reading is kept")
            self.assertEqual("runs" in doc, len(shown) == 1, "top-level runs belong to a sweep of one build")


class Reading(unittest.TestCase):
    def test_files_of_every_schema_are_read(self):
        runs = [{"n": 10, "repetition": 1, "ms": 5}]
        cases = [
            # (what, document)
            ("schema 1", {"schema": 1, "series": [{"label": "x", "runs": runs}]}),
            ("schema 2", {"schema": 2, "series": [{"label": "x", "meter": "line", "runs": runs, "summary": []}]}),
            ("schema 3", {"schema": 3, "meter": "line", "series": [{"label": "x", "runs": runs, "summary": []}]}),
        ]
        with tempfile.TemporaryDirectory() as d:
            for i, (what, doc) in enumerate(cases):
                path = Path(d) / f"{i}.json"
                path.write_text(json.dumps(doc))
                series = record.load(path)
                self.assertEqual([(s["label"], s["runs"], s["file"]) for s in series], [("x", runs, str(path))], what)
            path.write_text(json.dumps(dict(cases[-1][1], schema=4)))
            with self.assertRaisesRegex(record.RecordError, "schema 4 is not one this sweep knows"):
                record.load(path)

    def test_a_record_is_whole_only_once_ended_with_nothing_missing(self):
        # Records as older sweeps wrote them, by hand: whatever "complete"
        # says, a sweep that did not end, or ended lacking runs, is not whole.
        runs = [{"n": 10, "repetition": 1, "ms": 5}]
        lacking = [{"build": "x", "n": 20, "repetitions": [1], "check": False}]
        cases = [
            # (what, the record's fields besides its series, whole)
            ("ended with nothing missing", {"state": "ended", "missing": []}, True),
            ("from before the state", {}, True),
            ("ended with runs still missing", {"state": "ended", "missing": lacking}, False),
            ("interrupted, yet complete", {"state": "interrupted"}, False),
            ("running, yet complete", {"state": "running"}, False),
            ("ended, not complete", {"state": "ended", "complete": False}, False),
        ]
        with tempfile.TemporaryDirectory() as d:
            for i, (what, fields, whole) in enumerate(cases):
                path = Path(d) / f"{i}.json"
                path.write_text(json.dumps(dict({"schema": 3, "meter": "line", "complete": True,
                                                 "series": [{"label": "x", "runs": runs}]}, **fields)))
                series = record.load(path)
                self.assertEqual([s["complete"] for s in series], [whole], what)
                self.assertEqual(caveats.whole(series[0]), whole, what)


class Device(unittest.TestCase):
    def test_title_names_the_cpu_for_the_cpu_backend_even_beside_a_gpu(self):
        with tempfile.TemporaryDirectory() as d:
            smi = Path(d) / "nvidia-smi"
            smi.write_text('#!/bin/sh\necho "NVIDIA Stand-in, 999.1"\n')
            smi.chmod(0o755)
            env = dict(os.environ, PATH=f"{d}:{os.environ['PATH']}", FAKE_BENCHMARK="ok")
            env.pop("CUDACPU_THREADS", None)
            # Pinned to one core, as under taskset: the record tells its one core from the machine's.
            one = min(os.sched_getaffinity(0))
            r = subprocess.run([sys.executable, str(SWEEP), "--bin", BENCHMARK if BACKEND == "cpu" else str(FAKE),
                                "--backend", "cpu", "--sizes", "8", "--repeat", "1", "--json", f"{d}/r.json"],
                               capture_output=True, text=True, env=env, timeout=120,
                               preexec_fn=lambda: os.sched_setaffinity(0, {one}))
            self.assertEqual(r.returncode, 0, r.stderr)
            s = json.loads(Path(f"{d}/r.json").read_text())["series"][0]
            self.assertEqual(s["machine"]["gpu"], "NVIDIA Stand-in")
            self.assertEqual(s["machine"]["driver"], "999.1")
            self.assertEqual((s["machine"]["cores"], s["machine"]["cpus"]), (1, os.cpu_count()))
            self.assertEqual(s["device"], f"{host.cpu_model()}, 1 worker")

    def test_the_memory_available_is_in_bytes(self):
        # Between what is free and what there is.
        page = os.sysconf("SC_PAGE_SIZE")
        available = host.memory_available()
        self.assertLessEqual(os.sysconf("SC_AVPHYS_PAGES") * page / 2, available)
        self.assertLessEqual(available, os.sysconf("SC_PHYS_PAGES") * page)

    def test_build_facts_come_from_the_binary(self):
        if BACKEND != "cpu":
            self.skipTest("reads the CPU build's facts")
        facts = record.build_facts(BENCHMARK)
        self.assertEqual(facts["backend"], "cpu")
        self.assertIn(facts["portable"], (True, False))
        self.assertIs(facts["precise"], True)
        self.assertIn("-ffp-contract=off", facts["cxx_flags"])
        self.assertTrue(facts["commit"])
        self.assertTrue(facts["cxx_compiler"])
        if CUDA_BENCHMARK:
            cuda = record.build_facts(CUDA_BENCHMARK)
            self.assertEqual(cuda["backend"], "cuda")
            self.assertIn("--fmad=false", cuda["cuda_flags"])
            self.assertTrue(cuda["cuda_compiler"].startswith("NVIDIA "))

    def test_a_binary_that_says_nothing_takes_the_backend_given(self):
        self.assertEqual(record.build_facts(FAKE)["backend"], "cpu", "a script names no CUDA driver")
        self.assertEqual(record.build_facts(FAKE, "cuda")["backend"], "cuda")
        self.assertEqual(record.build_facts("/nonexistent")["backend"], "unknown")

    def test_cuda_build_is_told_from_the_cpu_build(self):
        detect = lambda binary: record.build_facts(binary)["backend"]
        if CUDA_BENCHMARK and Path(CUDA_BENCHMARK).exists():
            self.assertEqual(detect(CUDA_BENCHMARK), "cuda")
            if Path(BENCHMARK).resolve() != Path(CUDA_BENCHMARK).resolve():
                self.assertEqual(detect(BENCHMARK), "cpu")
        else:
            self.skipTest("no CUDA build to compare with")


if __name__ == "__main__":
    BENCHMARK = sys.argv.pop(1)
    BACKEND = sys.argv.pop(1)
    CUDA_BENCHMARK = sys.argv.pop(1) if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else None
    unittest.main()
