"""Writing a file so that its path never holds part of one: the new content
is made in memory, goes to a file of its own in the same folder, is synced
to disk, and is renamed over the path, whose folder is then synced so that
the rename is on disk too. A write that fails (a full disk, a removed
folder, an error in the content) leaves whatever the path held before, byte
for byte, and no temporary file."""

import contextlib
import io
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


def write_all(fd, data):
    """All of data to fd, however few bytes each write takes."""
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def sync_folder(folder):
    """The folder's entries on disk: a rename or a new file in it is there
    only once it is. A folder that cannot be synced still holds them."""
    with contextlib.suppress(OSError):
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


def replace(path, write, binary=False):
    """Calls write(f) with f a file in memory, for text (or bytes), and puts
    what it wrote in path's place once it is on disk. A symbolic link at
    path is written through, as open(path, "w") does. Any error is raised as
    it came, with path as it was."""
    target = os.path.realpath(path)
    content = io.BytesIO() if binary else io.StringIO(newline="")
    write(content)
    data = content.getvalue() if binary else content.getvalue().encode()
    fd, temporary = _beside(target)
    try:
        try:
            write_all(fd, data)
            os.fchmod(fd, _mode_for(target))
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    sync_folder(os.path.dirname(target))
