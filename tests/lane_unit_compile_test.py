"""The launcher of a unit's scalar compile (cmake/LaneUnitCompile.sh), over
a fake compiler whose messages point at lines of the unit's registrations:
it compiles again with the fallback of each registration they name, and of
nothing else, until the unit compiles; otherwise the compiler's own messages
and status are the launcher's.

    lane_unit_compile_test.py
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

LAUNCHER = Path(__file__).resolve().parent.parent / "cmake" / "LaneUnitCompile.sh"

INCLUDE = """\
// kernel 0
#ifndef CUDACPU_LANES_UNTAKEN_0
registration 0
#else
fallback 0
#endif
// kernel 1
#ifndef CUDACPU_LANES_UNTAKEN_1
registration 1
#else
fallback 1
#endif
extern "C" char alias[];
"""

# The fake compiler: each message of the plan ([file, line, kind, the macro
# that removes it or null, the macro it needs or null]) that applies to the
# macros given; the first one alone if fatal. It logs its macros per run.
COMPILER = r"""
import json, os, sys
plan = json.loads(os.environ["FAKE_PLAN"])
macros = [a[len("-DCUDACPU_LANES_UNTAKEN_"):] for a in sys.argv[1:] if a.startswith("-DCUDACPU_LANES_UNTAKEN_")]
with open(os.environ["FAKE_LOG"], "a") as log:
    log.write(" ".join(macros) + "\n")
source = sys.argv[sys.argv.index("-c") + 1]
include = open(source).read().splitlines()[-1].split('"')[1]
files = {"src": os.path.join(os.path.dirname(source), "unit.cu"), "inc": include}
shown = [m for m in plan["messages"] if (m[3] is None or m[3] not in macros) and (m[4] is None or m[4] in macros)]
if plan.get("fatal"):
    shown = shown[:1]
for f, line, kind, _, _ in shown:
    print(f"{files[f]}:{line}:7: {kind}: something", file=sys.stderr)
print(plan.get("stdout", ""), end="")
if any(m[2] == "error" for m in shown):
    sys.exit(plan.get("status", 1))
print(plan.get("warning", ""), end="", file=sys.stderr)
"""


def run(plan):
    with tempfile.TemporaryDirectory() as d:
        d = Path(d)
        (d / "unit.inc").write_text(INCLUDE)
        (d / "wrapper.cpp").write_text(f'#include "{d / "unit.cu"}"\n#include "{d / "unit.inc"}"\n')
        (d / "cc.py").write_text(COMPILER)
        env = dict(os.environ, FAKE_PLAN=json.dumps(plan), FAKE_LOG=str(d / "log"))
        p = subprocess.run(["sh", str(LAUNCHER), sys.executable, str(d / "cc.py"), "-O2", "-c", str(d / "wrapper.cpp"),
                            "-o", str(d / "wrapper.o")], capture_output=True, text=True, env=env, timeout=60)
        runs = (d / "log").read_text().splitlines()
        return p.returncode, p.stdout, p.stderr.replace(str(d), "D"), runs


class Launcher(unittest.TestCase):
    def test_cases(self):
        refused0 = ["inc", 3, "error", "0", None]
        refused1 = ["inc", 9, "error", "1", None]
        cases = [
            # what, plan, status, the macros of each run, what stderr holds
            ("a unit that compiles, warning", {"messages": [], "warning": "a warning\n", "stdout": "out\n"}, 0,
             [""], ["a warning"]),
            ("two registrations refused", {"messages": [refused0, refused1]}, 0, ["", "0 1"],
             ["D/wrapper.cpp: the registrations of kernels 0 1 do not compile"]),
            ("refused one at a time", {"messages": [refused0, refused1], "fatal": True}, 0, ["", "0", "0 1"],
             ["kernels 0 1 do not"]),
            ("the kernel's source, instantiated by a registration",
             {"messages": [["src", 40, "error", "1", None], ["inc", 9, "note", "1", None]]}, 0, ["", "1"],
             ["kernels 1 do not"]),
            ("a warning made an error", {"messages": [["inc", 3, "error", "0", None]], "warning": "w\n"}, 0, ["", "0"],
             ["w"]),
            ("an error in the source alone", {"messages": [["src", 12, "error", None, None]], "status": 4}, 4, [""],
             ["D/unit.cu:12:7: error"]),
            ("and with a refused registration", {"messages": [refused0, ["src", 12, "error", None, None]]}, 1,
             ["", "0"], ["D/unit.cu:12:7: error"]),
            ("an error outside every registration", {"messages": [["inc", 13, "error", None, None]]}, 1, [""],
             ["D/unit.inc:13:7: error"]),
            ("a fallback refused too", {"messages": [refused0, ["inc", 5, "error", None, "0"]]}, 1, ["", "0"],
             ["D/unit.inc:5:7: error"]),
        ]
        for what, plan, status, runs, said in cases:
            with self.subTest(what):
                code, out, err, seen = run(plan)
                self.assertEqual(code, status, err)
                self.assertEqual(seen, runs)
                self.assertEqual(out, plan.get("stdout", "") * len(runs))
                for text in said:
                    self.assertIn(text, err)
                if status != 0:
                    self.assertNotIn("do not compile", err)
                # The messages of a compile the launcher retried are not the
                # outcome's.
                if status == 0 and len(runs) > 1:
                    self.assertNotIn("error", err)


if __name__ == "__main__":
    unittest.main()
