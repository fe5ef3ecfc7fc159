"""Writing a file so that its path never holds part of one: the new content
goes to a file of its own in the same folder, is flushed to disk, and is
renamed over the path. A write that fails (a full disk, a removed folder, an
error in the content) leaves whatever the path held before, byte for byte,
and no temporary file."""

import contextlib
import os
import stat
import tempfile


def _mode_for(path):
    """The permissions the file would have had if written in place: those of
    the file it replaces, else the default for a new file."""
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask


def _beside(target):
    """(fd, path) of a new file in target's folder, which replace renames over it."""
    folder, name = os.path.split(target)
    return tempfile.mkstemp(dir=folder, prefix=f".{name}.", suffix=".tmp")


def attempt(path):
    """Makes and removes the file that replace(path) would write first, and
    raises its OSError where none can be made there."""
    fd, temporary = _beside(os.path.realpath(path))
    os.close(fd)
    os.unlink(temporary)


def replace(path, write, binary=False):
    """Calls write(f) with f a new file beside path, open for text (or
    bytes), and puts that file in path's place once it is on disk. A
    symbolic link at path is written through, as open(path, "w") does. Any
    error is raised as it came, with path as it was."""
    target = os.path.realpath(path)
    folder = os.path.dirname(target)
    fd, temporary = _beside(target)
    try:
        with os.fdopen(fd, "wb" if binary else "w", **({} if binary else {"newline": ""})) as f:
            write(f)
            f.flush()
            os.fchmod(f.fileno(), _mode_for(target))
            os.fsync(f.fileno())
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    # The rename is on disk only once the folder is; a folder that cannot be
    # synced still holds the whole new file.
    with contextlib.suppress(OSError):
        folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(folder_fd)
        finally:
            os.close(folder_fd)
