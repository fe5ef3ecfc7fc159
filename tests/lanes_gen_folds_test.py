"""The generated kernels hold no floating-point sum or difference that g++
12 folds otherwise than IEEE arithmetic: 0.0 - x into -x, where it takes x
never to be -0.0, and -x + 0.0 and -x - -0.0 into that first, which gives
-0.0 for x = 0 where clang, the lanes and a GPU give +0.0
(docs/cpu-backend.md). A generated kernel with one would differ between the
two paths by the compilers alone. Reads the sums of 500 seeds' kernels.

    lanes_gen_folds_test.py
"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

GEN = Path(__file__).resolve().parent / "lanes_gen"
sys.path.insert(0, str(GEN))
from generate import constant  # noqa: E402


def groups(text):
    """The text inside each pair of parentheses."""
    opened = []
    for k, ch in enumerate(text):
        if ch == "(":
            opened.append(k)
        elif ch == ")" and opened:
            yield text[opened.pop() + 1:k]


def sum_of(inner):
    """(left, op, right) where inner is a sum or difference at its top level
    (a binary + or - is spaced; a sign is not), else None."""
    depth = 0
    for k, ch in enumerate(inner):
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth -= 1
        elif depth == 0 and inner[k:k + 3] in (" + ", " - "):
            return inner[:k], inner[k + 1], inner[k + 3:]
    return None


def foldable(left, right):
    return constant(left) or (left.startswith("(-(") and constant(right))


class Folds(unittest.TestCase):
    def test_the_reader_finds_what_g_plus_plus_folds(self):
        cases = [
            ("(0.0 - static_cast<double>(v3))", True),
            ("(static_cast<float>(0u) + (-(x)))", True),
            ("((-(static_cast<double>(p))) + (-(-0.0)))", True),
            ("((-(static_cast<double>(p))) - -0.0)", True),
            ("(static_cast<double>(p) - 0.0)", False),
            ("((-(x)) + y)", False),
            ("(x * 0.0)", False),
        ]
        for text, folds in cases:
            with self.subTest(text=text):
                found = [s for s in map(sum_of, groups(text)) if s and foldable(s[0], s[2])]
                self.assertEqual(bool(found), folds)

    def test_no_generated_sum_folds(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = Path(tmp) / "kernels.cpp"
            subprocess.run([sys.executable, str(GEN / "generate.py"), "--unit", "folds", "--first-seed", "1",
                            "--count", "500", "--out", str(out)], check=True)
            text = out.read_text()
        sums = [s for s in map(sum_of, groups(text)) if s]
        self.assertGreater(len(sums), 5000)
        folded = [f"({left} {op} {right})" for left, op, right in sums if foldable(left, right)]
        self.assertEqual(folded, [])


if __name__ == "__main__":
    unittest.main()
