"""Every reason the lane pass gives for a kernel that runs scalar, as the
pass writes it, is in docs/cpu-backend.md, which promises the list: a
launch's trace says the reason, and the docs say what it means.

    lane_reasons_test.py
"""

import re
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PASS = ROOT / "cpu" / "lanes" / "pass"
# Where the reasons of a kernel's own source are: what the pass refuses in
# it, the globals it reaches, and what the include cannot name.
SOURCES = ["prepare.cpp", "globals.cpp", "lanes_pass.cpp", "lanes.h"]
# A reason's text: returned, given to fail(), set as the outcome's, or a
# constant's (kUnnamed...); a literal followed by + is the fixed start of one.
REASON = re.compile(r'(?:return|fail\(|reason =|constexpr const char\* kUn\w+ =)\s*"((?:[^"\\]|\\.)+)"')


def reasons(text):
    """The reasons in a source's text, but those on a line marked as a guard,
    which no kernel reaches."""
    found = []
    for m in REASON.finditer(text):
        line_end = text.find("\n", m.end())
        if "a guard" not in text[m.start():line_end]:
            found.append(m.group(1))
    return found


class Reasons(unittest.TestCase):
    def test_reasons_are_found_in_sources(self):
        self.assertEqual(reasons('return "a";\nreturn "b";  // a guard\nfail("c" + x); return "";'), ["a", "c"])

    def test_each_reason_is_in_the_docs(self):
        docs = re.sub(r"\s+", " ", (ROOT / "docs" / "cpu-backend.md").read_text())
        seen = 0
        for name in SOURCES:
            for reason in reasons((PASS / name).read_text()):
                seen += 1
                with self.subTest(source=name, reason=reason):
                    self.assertTrue(reason in docs, f"{reason!r} is not in docs/cpu-backend.md")
        self.assertGreater(seen, 15)


if __name__ == "__main__":
    unittest.main()
