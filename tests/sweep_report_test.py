"""What the sweep prints (tools/sweeplib/report.py) on its own: the summary
table of series on one meter, and the CSV of runs.

    sweep_report_test.py
"""

import io
import tempfile
import unittest

from sweep_support import read_csv
from sweeplib import report


def series(label, runs, failures=(), checks=()):
    return {"label": label, "runs": [{"n": n, "repetition": i + 1, "ms": ms, "window_us": us}
                                     for i, (n, ms, us) in enumerate(runs)],
            "failures": [{"n": n, "repetition": 1, "error": f"N={n}: {why}"} for n, why in failures],
            "checks": [{"n": n, "verdict": v, "detail": d} for n, v, d in checks]}


def table(shown, meter, sizes=None):
    out = io.StringIO()
    report.print_summary(shown, out, meter, sizes)
    return out.getvalue().splitlines()


class Table(unittest.TestCase):
    def test_one_series_on_each_meter(self):
        one = series("x", [(100, 0, 400), (100, 1, 600), (100, 1, 700), (300, 4, 4100)])
        cases = [
            # (meter, rows, notes)
            ("line", ["    100        <1          1         1      2.00", "    300         4          4         4     13.50"],
             ["times: the benchmark's line, in whole milliseconds (--meter line)",
              "<1: below the meter's resolution of 1 ms; no GOPS for such readings"]),
            ("window", ["    100     0.400      0.600     0.700      3.33", "    300     4.100      4.100     4.100     13.17"],
             ["times: the timed window, to the microsecond (--meter window)"]),
        ]
        for meter, rows, notes in cases:
            lines = table([one], meter)
            self.assertEqual(lines, ["      N    min ms  median ms    max ms      GOPS"] + rows + notes, meter)

    def test_sizes_keep_their_order_and_every_row_says_what_happened(self):
        # a failed at 20 in every run, and bb's checks did not all pass; the
        # sweep asked for 30, 20, 10 in that order.
        a = series("a", [(30, 8, 0), (10, 2, 0)], failures=[(20, "exited with status 1: bad")])
        b = series("bb", [(30, 4, 0), (20, 3, 0)], checks=[(30, "FAIL", "c: 1 mismatch"), (20, "PASS", ""),
                                                           (10, "error", "no memory")])
        lines = table([a, b], "line", [30, 20, 10])
        self.assertEqual(lines, [
            "      N  build    min ms  median ms    max ms      GOPS   ratio  check",
            "     30  a             8          8         8      0.01   1.000      -",
            "     30  bb            4          4         4      0.01   0.500   FAIL",
            "     30  bb     check FAIL: c: 1 mismatch",
            "     20  a      1 of 1 run failed: exited with status 1: bad",
            "     20  bb            3          3         3      0.01       -   PASS",
            "     10  a             2          2         2      0.00   1.000      -",
            "     10  bb     check error: no memory",
            "ratio: the shift of the log-times (Hodges-Lehmann) against a, as compare gives it",
            "times: the benchmark's line, in whole milliseconds (--meter line)",
        ])


class Numbers(unittest.TestCase):
    def test_bytes_as_the_cpu_backend_says_them(self):
        cases = [(999, "999 bytes"), (1000, "1.0 kB"), (180e6, "180 MB"), (1.6e9, "1.6 GB"), (7.24e9, "7.2 GB"),
                 (9.96e9, "10.0 GB"), (17.2e9, "17 GB"), (23.7e9, "24 GB"), (34.4e9, "34 GB"), (2.5e15, "2500 TB")]
        self.assertEqual([report.fmt_bytes(b) for b, _ in cases], [text for _, text in cases])

    def test_the_line_in_whole_milliseconds_in_compare_too(self):
        row = {"n": 100, "only_in": None, "base_median_ms": 16, "new_median_ms": 16.5, "ratio": 1.02,
               "ratio_low": 0.9, "ratio_high": 1.1, "confidence": 0.9, "base_spread_pct": 1.0, "new_spread_pct": 2.0,
               "p_value": 0.5, "verdict": "undecided", "note": None}
        s = {"label": "a", "file": "f"}
        lines = list(report.comparison_lines(s, s, [row], "line"))
        self.assertEqual(lines[4].split()[:4], ["100", "16", "16.5", "1.020"])
        md = list(report.markdown_lines([(s, s, [row])], "line"))
        self.assertIn("| 100 | 16 | 16.5 | 1.020 |", md[-2])
        lines = list(report.comparison_lines(s, s, [dict(row, base_median_ms=0.25)], "events"))
        self.assertEqual(lines[4].split()[:3], ["100", "0.250", "16.500"])


class Csv(unittest.TestCase):
    def test_one_row_per_run_with_gops_on_the_meter(self):
        # A failed run's message in one line, without the size its row gives.
        runs = [{"build": "p", "n": 100, "repetition": 1, "ms": 1, "window_us": 500, "event_ms": 0.25},
                {"build": "q", "n": 100, "repetition": 1, "ms": None,
                 "error": "N=100: q exited with status 1:\ncudacpu: no memory\nmore"}]
        cases = [("line", "2.000000"), ("window", "4.000000"), ("events", "8.000000")]
        for meter, gops in cases:
            with tempfile.NamedTemporaryFile(suffix=".csv") as f:
                report.write_csv(f.name, runs, True, meter)
                rows = read_csv(f.name)
            self.assertEqual(rows, [
                {"build": "p", "n": "100", "repetition": "1", "ms": "1", "gops": gops, "window_us": "500",
                 "event_ms": "0.250", "error": ""},
                {"build": "q", "n": "100", "repetition": "1", "ms": "", "gops": "", "window_us": "", "event_ms": "",
                 "error": "q exited with status 1: cudacpu: no memory"}], meter)


if __name__ == "__main__":
    unittest.main()
