"""A long sweep loses nothing: the record's writes, each whole or not at all.

    long_sweep_test.py
"""

import contextlib
import os
import stat
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tools"))
from sweeplib import atomic  # noqa: E402


@contextlib.contextmanager
def small_tmpfs(size):
    """A folder on a tmpfs of size bytes while it lives; skips the test
    where mounting one needs the root this is not."""
    with tempfile.TemporaryDirectory() as d:
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", d], capture_output=True, text=True)
        if r.returncode != 0:
            raise unittest.SkipTest(f"cannot mount a tmpfs here (needs root): {r.stderr.strip()}")
        try:
            yield d
        finally:
            subprocess.run(["umount", d], check=True)


def others(folder, name):
    """The files in folder besides name: temporary files left behind."""
    return sorted(set(os.listdir(folder)) - {name})


class AtomicWrite(unittest.TestCase):
    EARLIER = b'{"schema": 3, "runs": [1, 2, 3]}\n' * 200  # 6.6 kB

    def test_a_failed_write_leaves_the_earlier_file_byte_for_byte(self):
        def fills_the_disk(f):
            f.write("x" * 200_000)

        def fails_half_way(error):
            def write(f):
                f.write("{\"schema\": 3, \"runs\": [")
                f.flush()
                raise error
            return write

        cases = [
            # (what, write, the error it raises)
            ("the disk fills", fills_the_disk, OSError),
            ("the content fails half way", fails_half_way(ValueError("not JSON")), ValueError),
            ("a signal arrives half way", fails_half_way(KeyboardInterrupt()), KeyboardInterrupt),
        ]
        with small_tmpfs(64 * 1024) as d:
            path = f"{d}/r.json"
            for what, write, error in cases:
                atomic.replace(path, lambda f: f.write(self.EARLIER), binary=True)
                with self.assertRaises(error, msg=what):
                    atomic.replace(path, write)
                self.assertEqual(Path(path).read_bytes(), self.EARLIER, what)
                self.assertEqual(others(d, "r.json"), [], f"{what}: a temporary file is left")
            atomic.replace(path, lambda f: f.write("{}\n"))
            self.assertEqual(Path(path).read_text(), "{}\n", "the disk had room again")

    def test_a_removed_folder_is_an_error_that_says_so(self):
        with tempfile.TemporaryDirectory() as d:
            path = f"{d}/gone/r.json"
            with self.assertRaises(FileNotFoundError) as raised:
                atomic.replace(path, lambda f: f.write("{}"))
            self.assertEqual(raised.exception.strerror, "No such file or directory")

    def test_the_path_stays_what_it_was(self):
        # What open(path, "w") kept, and readers of the file may rely on.
        old_umask = os.umask(0o022)
        self.addCleanup(os.umask, old_umask)
        with tempfile.TemporaryDirectory() as d:
            target = Path(d) / "kept" / "r.json"
            target.parent.mkdir()

            def new():
                return 0o644

            def readable_by_the_group():
                target.write_text("old")
                target.chmod(0o640)
                return 0o640

            def a_link():
                target.write_text("old")
                os.symlink(target, f"{d}/r.json")
                return 0o644

            for make, path in ((new, target), (readable_by_the_group, target), (a_link, Path(d) / "r.json")):
                mode = make()
                atomic.replace(str(path), lambda f: f.write("new"))
                self.assertEqual(target.read_text(), "new", make.__name__)
                self.assertEqual(stat.S_IMODE(target.stat().st_mode), mode, make.__name__)
                self.assertEqual(path.is_symlink(), make is a_link, make.__name__)
                self.assertEqual(others(target.parent, "r.json"), [], make.__name__)
                for p in {path, target}:
                    p.unlink()


if __name__ == "__main__":
    unittest.main()
