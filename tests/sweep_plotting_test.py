"""The sweep's figures (tools/sweeplib/plotting.py): drawn directly from
series, and through sweep plot, read back from the figure itself.

    sweep_plotting_test.py
"""

import json
import tempfile
from pathlib import Path
import unittest

from sweep_support import fake_build, figure_medians, in_process, plotted, png_size, sweep, write_record
from sweeplib import plotting

import matplotlib.text  # noqa: E402  (after sweep_support, which requires matplotlib)


def series_of(label, runs):
    """A series as the record holds it: runs of (n, ms, window_us, event_ms)."""
    return {"label": label, "device": "a CPU", "backend": "cpu",
            "runs": [{"n": n, "repetition": i + 1, "ms": ms, "window_us": us, "event_ms": ev}
                     for i, (n, ms, us, ev) in enumerate(runs)]}


class Draw(unittest.TestCase):
    def tearDown(self):
        import matplotlib.pyplot as plt
        plt.close("all")

    def draw(self, series, meter):
        import matplotlib.pyplot as plt
        from unittest import mock

        figures = []
        with tempfile.TemporaryDirectory() as d, mock.patch.object(plt, "close", side_effect=figures.append):
            labels = plotting.draw(f"{d}/p.png", series, "title", meter)
            self.assertIsNotNone(png_size(f"{d}/p.png"))
        return labels, figures[0]

    def test_every_series_is_drawn_on_the_meter_given(self):
        a = series_of("a", [(10, 1, 1200, 1.1), (10, 2, 1500, 1.4), (10, 2, 1900, 1.8), (20, 9, 8700, 8.5)])
        b = series_of("b", [(10, 3, 2600, 2.5), (10, 3, 2700, 2.6), (10, 2, 2400, 2.3), (20, 0, 300, 0.2)])
        cases = [
            # (meter, a's medians at 10 and 20, b's)
            ("line", [2, 9], [3, 1]),  # b's 0 ms is drawn at the resolution, 1 ms
            ("window", [1.5, 8.7], [2.6, 0.3]),
            ("events", [1.4, 8.5], [2.5, 0.2]),
        ]
        for meter, a_medians, b_medians in cases:
            labels, fig = self.draw([a, b], meter)
            times, gops = figure_medians(fig)
            self.assertEqual(times, [a_medians, b_medians], meter)
            self.assertEqual(len(gops[0]), 2, meter)
            self.assertAlmostEqual(gops[0][0], 2 * 10**3 / (a_medians[0] / 1000) / 1e9, 9, meter)
            self.assertEqual(len(gops[1]), 1 if meter == "line" else 2, f"{meter}: GOPS of a 0 ms median")
            self.assertEqual(len(fig.axes), 3, "a ratio panel with two series")
            self.assertIn(f"ms, {plotting._METER_LABEL[meter]}", fig.axes[0].get_ylabel())
            self.assertEqual(labels[:2], ["a: a CPU (cpu backend)", "b: a CPU (cpu backend)"])
            self.assertEqual(labels[2:], [plotting._BELOW] if meter == "line" else [], meter)


class Readable(Draw):
    def test_every_axis_in_plain_numbers_and_two_kinds_of_open_mark(self):
        # Medians from 0.1 ms to 100 s, and on the line a 0 ms one; GOPS up to 27 million.
        base = series_of("a", [(n, ms, us, us / 1000) for n, ms, us in
                               [(10, 0, 100), (20, 1, 600), (40, 10, 10000), (80, 100000, 100000000),
                                (30000, 2, 2000)] for _ in range(4)])
        new = series_of("b", [(n, ms, us, us / 1000) for n, ms, us in
                              [(10, 0, 100), (20, 1, 700), (40, 12, 12000), (80, 110000, 110000000),
                               (30000, 2, 2100)] for _ in range(4)])
        for meter in ("events", "line"):
            _, fig = self.draw([base, new], meter)
            fig.canvas.draw()
            for i, panel in enumerate(fig.axes):
                for axis in (panel.xaxis, panel.yaxis):
                    shown = [t.get_text() for t in axis.get_ticklabels(which="both") if t.get_text()]
                    self.assertTrue(shown, f"{meter}: panel {i} has no labels")
                    for text in shown:
                        self.assertRegex(text, r"^\d+(\.\d+)?$", f"{meter}: panel {i}: {shown}")
                self.assertIsNone(panel.yaxis.get_offset_text().get_text() or None, f"{meter}: an offset on panel {i}")
            time_marks = {line.get_marker() for line in fig.axes[0].lines if line.get_markerfacecolor() == "white"}
            ratio_marks = {line.get_marker() for line in fig.axes[2].lines if line.get_markerfacecolor() == "white"}
            self.assertTrue(ratio_marks, f"{meter}: no open mark in the ratio panel")
            self.assertFalse(time_marks & ratio_marks, f"{meter}: one open mark means two things: {time_marks}")
            self.assertEqual(bool(time_marks), meter == "line", meter)


class PlotData(unittest.TestCase):
    def tearDown(self):
        import matplotlib.pyplot as plt
        plt.close("all")

    def test_plot_draws_the_runs_not_the_stored_summary(self):
        runs = [(10, 10), (10, 12), (10, 14), (20, 40), (20, 40), (20, 46)]
        wrong = [{"n": 10, "runs": 3, "min_ms": 900, "median_ms": 999, "max_ms": 1000, "gops_at_median": 0.5},
                 {"n": 20, "runs": 3, "min_ms": 900, "median_ms": 999, "max_ms": 1000, "gops_at_median": 0.5}]
        with tempfile.TemporaryDirectory() as d:
            r, fig = plotted(write_record(f"{d}/r.json", {"x": (runs, wrong)}))
            self.assertEqual(r.returncode, 0, r.stderr)
        time_panel, gops_panel = fig.axes[:2]
        drawn = [list(line.get_ydata()) for line in time_panel.lines]
        self.assertIn([12, 40], drawn, "the medians of the runs")
        self.assertFalse(any(999 in y for y in drawn), "the stored summary was drawn")
        gops = [list(line.get_ydata()) for line in gops_panel.lines]
        self.assertIn([2 * 10**3 / 0.012 / 1e9, 2 * 20**3 / 0.040 / 1e9], gops)

    def test_two_files_of_one_build_are_told_apart_and_readable(self):
        a = [(n, 100) for n in (200, 400, 800, 1600) for _ in range(4)]
        b = [(n, 120) for n in (210, 256, 512, 1024, 2048) for _ in range(4)]
        with tempfile.TemporaryDirectory() as d:
            fa = write_record(f"{d}/a.json", {"build": (a, [])})
            fb = write_record(f"{d}/b.json", {"build": (b, [])})
            r, fig = plotted(fa, fb)
            self.assertEqual(r.returncode, 0, r.stderr)
        drawn = r.stdout.strip().splitlines()[-1].split(": ", 1)[1].split("; ")
        self.assertEqual(len(set(drawn)), 2, f"the two series carry the same label: {drawn}")
        self.assertIn("a.json", drawn[0])
        self.assertIn("b.json", drawn[1])
        fig.canvas.draw()
        for panel in fig.axes[:2]:
            shown = [l for l in panel.get_xticklabels() if l.get_text()]
            boxes = [l.get_window_extent() for l in shown]
            for (left, l1), (right, l2) in zip(zip(boxes, shown), list(zip(boxes, shown))[1:]):
                self.assertLess(left.x1, right.x0, f"tick labels {l1.get_text()} and {l2.get_text()} print over each other")
            self.assertTrue(set(panel.get_xticks()) <= {200, 210, 256, 400, 512, 800, 1024, 1600, 2048},
                            f"ticks where no point is: {panel.get_xticks()}")
        self.assertFalse(any(panel.get_legend() for panel in fig.axes), "a legend inside a panel")
        self.assertEqual(len(fig.legends), 1)
        legend = fig.legends[0].get_window_extent()
        self.assertLessEqual(legend.y1, min(panel.get_window_extent().y0 for panel in fig.axes),
                             "the legend overlaps the panels")

    def test_labels_of_full_paths_and_other_size_sets_stay_readable(self):
        # Labels as the sweep gives them by default, the paths as typed; one
        # sweep over the default range, the others doubling: 2600 and 3200,
        # 3200 and 3900 lie close.
        ranges = [[100, 150, 220, 340, 510, 760, 1100, 1700, 2600, 3900, 5800], [100, 200, 400, 800, 1600, 3200]]
        with tempfile.TemporaryDirectory() as d:
            files = []
            for i, folder in enumerate(("build", "build-portable", "build-asan/with/a/folder/deeper/down")):
                runs = [(n, max(1, n**3 // 10**8)) for n in ranges[i % 2] for _ in range(3)]
                files.append(write_record(f"{d}/{i}.json", {f"/home/someone/src/matrix_benchmark/{folder}/"
                                                            "matrix_benchmark": (runs, [])}))
            r, fig = plotted(*files)
            self.assertEqual(r.returncode, 0, r.stderr)
        fig.canvas.draw()
        whole = fig.bbox
        for text in fig.findobj(matplotlib.text.Text):
            if text.get_visible() and text.get_text():
                box = text.get_window_extent()
                self.assertTrue(box.x0 >= whole.x0 - 1 and box.x1 <= whole.x1 + 1 and box.y0 >= whole.y0 - 1 and
                                box.y1 <= whole.y1 + 1, f"{text.get_text()!r} runs off the figure: {box}")
        for i, panel in enumerate(fig.axes):
            shown = [l for l in panel.get_xticklabels() if l.get_text()]
            self.assertEqual(shown[-1].get_text(), str(int(max(panel.get_xticks()))), f"panel {i}: the largest N")
            boxes = [l.get_window_extent() for l in shown]
            for (left, l1), (right, l2) in zip(zip(boxes, shown), list(zip(boxes, shown))[1:]):
                self.assertLess(left.x1, right.x0, f"panel {i}: {l1.get_text()} and {l2.get_text()} print over each other")
        title = fig._suptitle.get_window_extent()
        for panel in fig.axes:
            ylabel = panel.yaxis.label.get_window_extent()
            self.assertLessEqual(ylabel.y1, title.y0, f"{panel.get_ylabel()!r} reaches into the title")

    def test_series_that_do_not_say_their_device(self):
        runs = [{"n": 10, "repetition": i, "ms": 5} for i in range(1, 4)]
        cases = [
            # (labels, the title)
            (["a"], "matrix_benchmark on ? (? backend)"),
            (["a", "b"], "matrix_benchmark: a, b"),
        ]
        for labels, title in cases:
            with tempfile.TemporaryDirectory() as d:
                path = Path(d) / "r.json"
                path.write_text(json.dumps({"schema": 3, "series": [{"label": x, "runs": runs} for x in labels]}))
                r, fig = plotted(str(path))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(fig._suptitle.get_text(), title)

    def test_all_readings_below_a_millisecond_say_there_is_no_gops(self):
        with tempfile.TemporaryDirectory() as d:
            r, fig = plotted(write_record(f"{d}/z.json", {"x": ([(8, 0), (16, 0)], [])}))
            self.assertEqual(r.returncode, 0, r.stderr)
        gops_panel = fig.axes[1]
        self.assertEqual(len(gops_panel.lines), 0)
        self.assertTrue(any("no GOPS figure" in t.get_text() for t in gops_panel.texts),
                        "an empty GOPS panel that does not say why")

    def test_the_ratio_panel_marks_decided_verdicts(self):
        base = [(100, ms) for ms in (100, 103, 98, 101, 99, 102)] + [(200, ms) for ms in (100, 103, 98)]
        new = [(100, ms) for ms in (120, 118, 121, 119, 122, 120)] + [(200, ms) for ms in (120, 118, 121)]
        with tempfile.TemporaryDirectory() as d:
            r, fig = plotted(write_record(f"{d}/r.json", {"base": (base, []), "new": (new, [])}))
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(fig.axes), 3)
        markers = {line.get_xdata()[0]: line.get_markerfacecolor() for line in fig.axes[2].lines
                   if line.get_marker() == "o"}
        self.assertEqual(set(markers), {100, 200})
        self.assertNotEqual(markers[100], "white", "slower at N=100 is decided")
        self.assertEqual(markers[200], "white", "3 against 3 is undecided")


class PlotVerb(unittest.TestCase):
    def test_overlay_of_every_series_of_every_file(self):
        with tempfile.TemporaryDirectory() as d:
            r1 = sweep("--bin", f"one={fake_build(d, 'one', '10')}", "--bin", f"two={fake_build(d, 'two', '0')}",
                           "--sizes", "10 20", "--repeat", "1", "--json", f"{d}/a.json")
            r2 = sweep("--bin", f"three={fake_build(d, 'three', '30')}", "--sizes", "10", "--repeat", "1",
                           "--json", f"{d}/b.json")
            self.assertEqual((r1.returncode, r2.returncode), (0, 0), r1.stderr + r2.stderr)
            r = in_process("plot", f"{d}/a.json", f"{d}/b.json", "--output", f"{d}/all.png")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIsNotNone(png_size(f"{d}/all.png"))
            drawn = r.stdout.strip().splitlines()[-1].split(": ", 1)[1].split("; ")
            self.assertEqual([x.split(":")[0] for x in drawn], ["one", "two", "three", "below 1 ms, drawn at 1 ms"])
            self.assertIn("(cpu backend)", drawn[0])




if __name__ == "__main__":
    unittest.main()
