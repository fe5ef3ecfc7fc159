"""What the sweep's tests share: tools/sweep run as a user runs it or in this
process, fake builds of the benchmark, records written by hand, and readers of
what the sweep wrote (its CSV, its PNG, its figure, its table)."""

import contextlib
import csv
import io
import json
import os
import struct
import subprocess
import sys
import time
from pathlib import Path
from unittest import mock

from python_modules import require

require("scipy", "matplotlib")

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
SWEEP = ROOT / "tools" / "sweep"
FAKE = HERE / "fixtures" / "fake_benchmark"
sys.path.insert(0, str(ROOT / "tools"))
from sweeplib import cli  # noqa: E402


def sweep(*args, env=None, timeout=120):
    """tools/sweep as a separate process, with env added to this one's."""
    return subprocess.run([sys.executable, str(SWEEP), *args], capture_output=True, text=True,
                          env=dict(os.environ, **(env or {})), timeout=timeout)


def fake_sweep(*args, mode="ok", env=None):
    """tools/sweep of the fake benchmark in that mode (see fixtures/fake_benchmark)."""
    return sweep("--bin", str(FAKE), *args, env=dict(env or {}, FAKE_BENCHMARK=mode))


def in_process(*args):
    """tools/sweep in this process, which imports SciPy and matplotlib once
    rather than for every call; the same result as sweep()."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = cli.main(list(args))
        except SystemExit as e:  # argparse's usage errors
            code = e.code
    return subprocess.CompletedProcess(args, code, out.getvalue(), err.getvalue())


def drawn(*args):
    """tools/sweep in this process, and the figure it drew (None if none)."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figures = []
    with mock.patch.object(plt, "close", side_effect=figures.append):
        r = in_process(*args)
    for f in figures[1:]:
        plt.close(f)
    return r, (figures[0] if figures else None)


def plotted(*files):
    """sweep plot of files, and the figure it drew."""
    return drawn("plot", *files, "--output", str(Path(files[0]).with_suffix(".png")))


def figure_medians(fig):
    """[[median ms per N] per series] as the time panel draws them, and
    [[GOPS per N] per series] as the GOPS panel does."""
    time_panel, gops_panel = fig.axes[:2]
    times = [list(c.lines[0].get_ydata()) for c in time_panel.containers]
    return times, [list(line.get_ydata()) for line in gops_panel.lines]


def fake_build(folder, label, times, log=None):
    """A fake benchmark of its own, printing times (a comma-separated list,
    cycled) run after run, and logging "label N" to log."""
    script = Path(folder) / label
    env = f"FAKE_BENCHMARK=times:{times} FAKE_BENCHMARK_COUNTER={folder}/{label}.count FAKE_BENCHMARK_LABEL={label}"
    if log:
        env += f" FAKE_BENCHMARK_LOG={log}"
    script.write_text(f'#!/bin/sh\n{env} exec {FAKE} "$@"\n')
    script.chmod(0o755)
    return str(script)


def shell_program(path, body):
    """A #!/bin/sh program at path, which starts in a millisecond."""
    Path(path).write_text(f"#!/bin/sh\n{body}\n")
    Path(path).chmod(0o755)
    return str(path)


def wait_for(ready, what, patience=60):
    deadline = time.monotonic() + patience
    while not ready():
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {patience} s for {what}")
        time.sleep(0.02)


def lines(path):
    return Path(path).read_text().splitlines() if Path(path).exists() else []


def signalled(command, ready, sig, what, first=None):
    """command as a process, sent sig once ready() holds (and first() has
    run), to its end: its CompletedProcess. Killed where it has not ended a
    minute later."""
    p = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for(ready, what)
        if first:
            first()
        p.send_signal(sig)
        out, err = p.communicate(timeout=60)
    finally:
        p.kill()
        p.wait()
    return subprocess.CompletedProcess(command, p.returncode, out, err)


def running_pids(path):
    """Those of the pids in the file at path whose processes still run (a
    zombie has ended, only its reaper is yet to see it)."""
    alive = []
    for pid in Path(path).read_text().split():
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rpartition(")")[2].split()[0] != "Z":
                    alive.append(int(pid))
        except FileNotFoundError:
            pass
    return alive


def precise_build(folder, label, events, log=None):
    """A fake benchmark that says, as this project's builds do, that it gives
    the precise report, and reports the given event times (ms, cycled): its
    window is 7 us longer, and its line that window rounded to whole ms."""
    script = Path(fake_build(folder, label, events, log))
    text = script.read_text().replace("FAKE_BENCHMARK=times:", "FAKE_BENCHMARK=events:")
    script.write_text(text + "# MATRIX_BENCHMARK_BUILD_INFO\nbackend=cpu\nprecise=true\nEND_BUILD_INFO\n")
    return str(script)


def checked_build(folder, checker_mode, log):
    """A fake benchmark in a folder of its own with a fake matrix_check beside
    it: pass, fail:N (FAIL at N, as the checker prints it) or error:N (a
    checker that cannot check at N, as one out of memory). The checker logs
    "check N" to log and its arguments to log.args."""
    d = Path(folder) / checker_mode.replace(":", "_")
    d.mkdir()
    bench = d / "matrix_benchmark"
    bench.write_text(f'#!/bin/sh\nFAKE_BENCHMARK=ok FAKE_BENCHMARK_LOG={log} exec {FAKE} "$@"\n')
    mode, _, at = checker_mode.partition(":")
    check = d / "matrix_check"
    check.write_text(f"""#!/bin/sh
echo "check $1" >> {log}
echo "$*" >> {log}.args
if [ "{mode}" = fail ] && [ "$1" = "{at}" ]; then
  printf 'a: 1 elements checked, 0 mismatches\\nc: 1 elements checked, 1 mismatch\\n  c[row 0][column 0]: expected 1, got 2\\nFAIL\\n'
  exit 1
fi
if [ "{mode}" = error ] && [ "$1" = "{at}" ]; then
  echo "cudacpu: cudaMalloc of 1 GB refused: the machine leaves 1 MB" >&2
  exit 1
fi
printf 'c: 1 elements checked, 0 mismatches\\nPASS\\n'
""")
    for f in (bench, check):
        f.chmod(0o755)
    return str(bench)


def write_record(path, series, schema=1):
    """A record of the given series: {label: ([(n, ms), ...], summary)}, the
    summary stored as given, whatever the runs say."""
    doc = {"schema": schema, "complete": True, "error": None, "series": []}
    for label, (runs, summary) in series.items():
        doc["series"].append({"label": label, "backend": "cpu", "device": "a CPU", "summary": summary,
                              "runs": [{"n": n, "repetition": i + 1, "ms": ms} for i, (n, ms) in enumerate(runs)]})
    Path(path).write_text(json.dumps(doc))
    return path


def read_json(path):
    return json.loads(Path(path).read_text())


def read_csv(path):
    with open(path) as f:
        return list(csv.DictReader(f))


def png_size(path):
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def final_table(stdout):
    """The lines of the whole table that the run verb prints at the end,
    after each size's rows as they came."""
    lines = stdout.splitlines()
    headers = [i for i, line in enumerate(lines) if line.lstrip().startswith("N ")]
    return lines[headers[-1]:] if headers else []


def table_rows(stdout):
    """{(N, build or None): [min, median, max, GOPS, ...]} of the sweep's
    table, as printed, from the rows that hold times."""
    lines = stdout.splitlines()
    several = "build" in lines[0].split()
    rows = {}
    for cells in (line.split() for line in lines[1:]):
        if not cells or not cells[0].isdigit():
            continue
        label, times = (cells[1], cells[2:]) if several else (None, cells[1:])
        if len(times) >= 4 and times[1] != "of" and times[0].replace(".", "").replace("<", "").isdigit():
            rows[(int(cells[0]), label)] = times
    return rows
