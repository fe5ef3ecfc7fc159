"""What a lane variant holds, read from the variants' IR: a private array
indexed by the counter of a loop with a constant trip count (int r[8]; for
(k = 0; k < 8; ++k) r[k] = ...) is values of its own once the loop is
unrolled, as a GPU keeps it in registers, and no private memory, one copy a
lane, that the variant gathers from and scatters to. Each such kernel would
still give the right results, only slower.

    lane_ir_test.py <llvm-dis> <unit.lanes.bc> <unit.inc>
"""

import re
import subprocess
import sys
import unittest
from pathlib import Path

LLVM_DIS, VARIANTS, INCLUDE = sys.argv[1:4]
del sys.argv[1:4]


def variant_body(kernel):
    """The IR of the variant of the kernel so named in lanes_test.cpp."""
    names = re.findall(rf'^// kernel \d+, "[^"]*\b{kernel}\(.*?: variant (\w+)', Path(INCLUDE).read_text(), re.M)
    assert len(names) == 1, f"{kernel}: {names} in {INCLUDE}"
    ir = subprocess.run([LLVM_DIS, VARIANTS, "-o", "-"], capture_output=True, text=True, check=True).stdout
    body = re.search(rf"^define [^\n]*@{names[0]}\(.*?^}}$", ir, re.M | re.S)
    assert body, f"no variant {names[0]} in {VARIANTS}"
    return body.group(0)


class PrivateMemory(unittest.TestCase):
    def test_an_array_by_a_counter_is_no_memory(self):
        self.assertFalse(" alloca " in variant_body("array_by_counter"), "its variant keeps private memory")

    def test_an_array_indexed_by_what_a_thread_reads_is(self):
        self.assertTrue(" alloca " in variant_body("keeps_a_private_array"), "its variant keeps none")


if __name__ == "__main__":
    unittest.main()
