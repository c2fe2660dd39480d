"""What the fault and hostile-input tests share: a project folder of small grids, a run of the
built binary in it, and the check that what a run leaves on disk is whole: every grid either
untouched or completely rewritten, never deleted, never partial, no temporary file left over.

The pieces of steering files and reports come from the end-to-end harness."""

import contextlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))

from harness import (HEADER, LOG_ENTRY, MASK_ENTRY, WINDOWS, command,  # noqa: E402
                     delta_entry, environment, grid_refusal, lines, only_on_linux, report,
                     with_placeholders)

# Linux mechanisms that the Windows program under Wine does not meet as a Windows program would.
FILE_MODES = "Linux file modes (root held to them by setpriv); Windows decides by access lists"
FILE_KINDS = "named pipes and device files are Linux files, not Windows ones"
SIGNALS = "POSIX signals and /proc/<pid>/fd; Ctrl-C reaches a Windows program as a console event"

LEVELS = ("ghg.asc", "glg.asc", "gvg.asc", "gxg.asc")
KEYWORDS = (b"ncols", b"nrows", b"xllcorner", b"yllcorner", b"cellsize", b"NODATA_value")
AUTHOR = [b"Q Author?", b"A  tester"]
# Sanitizer builds are slower; a run that takes this long is stuck.
TIMEOUT_SECONDS = 120
TEMPORARY_PREFIX = ".tarvelin-"
END_OF_CONSOLE = report(24, b"end-of-file during read", 5, b"/dev/stdin")
IS_ROOT = os.geteuid() == 0
# Root passes every permission check; without these capabilities it is held to the file modes.
WITHOUT_PERMISSION_OVERRIDE = ("setpriv", "--inh-caps=-dac_override,-dac_read_search",
                               "--bounding-set=-dac_override,-dac_read_search", "--")

def without_permission_override(test):
    """The command prefix that holds root to the file modes (none for another user); skips the
    test where it cannot be had."""
    if not IS_ROOT:
        return ()
    if shutil.which("setpriv") is None:
        test.skipTest("needs setpriv to run root without its permission override")
    return WITHOUT_PERMISSION_OVERRIDE


def header(ncols, nrows, xll=100, yll=200, cellsize=10, nodata=-9999):
    """Six header lines, each value right after a keyword field of 14 columns."""
    values = (ncols, nrows, xll, yll, cellsize, nodata)
    return [k.ljust(14) + (v if isinstance(v, bytes) else str(v).encode())
            for k, v in zip(KEYWORDS, values)]


def grid(head, *rows):
    """A grid file: header lines, then body lines; a row given as a list is joined by blanks."""
    body = [r if isinstance(r, bytes) else b" ".join(v if isinstance(v, bytes) else str(v).encode()
                                                     for v in r) for r in rows]
    return lines(*head, *body)


def written(ncols, nrows, value, xll=100, yll=200, cellsize=10, nodata=-9999):
    """A grid as the program writes it, every cell holding the text `value` (or a list of rows
    of texts): the header in fields of 14 and 12 columns, values right-aligned in 15 columns,
    1000 to a line."""
    rows = value if isinstance(value, list) else [[value] * ncols for _ in range(nrows)]
    head = [k.ljust(14) + b"%12d" % v
            for k, v in zip(KEYWORDS, (ncols, nrows, xll, yll, cellsize, nodata))]
    body = []
    for row in rows:
        for at in range(0, max(len(row), 1), 1000):
            body.append(b"".join(t.rjust(15) if len(t) < 15 else b" " + t
                                 for t in row[at:at + 1000]))
    return lines(*head, *body)


def available_memory():
    """The memory available to a new process, as Linux tells it (0 where it does not)."""
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


def no_room(needed):
    """The refusal of a run whose new grids, together, need more room than their file system
    has."""
    return re.compile(rb"^tarvelin: new grids: \{DIR\}/: not enough free disk space: %d bytes "
                      rb"needed, \d+ free; nothing was changed\r\n$" % needed)


def refused(entry, line, detail):
    """The one line of a run that the checks made before it refuse."""
    return (b"tarvelin: %s entry (Tarvelin.str line %d): %s; nothing was changed\r\n"
            % (entry, line, detail))


def steering(delta=b"0.5", log=b"run.log", mask=b"mask.asc", levels=LEVELS, author=AUTHOR):
    entries = []
    for name in levels:
        entries += [b"Q Groundwater level?", b"A  " + (name if isinstance(name, bytes) else
                                                      name.encode())]
    return lines(*HEADER, b"Q Name of the log file?", b"A  " + log, *delta_entry(delta),
                 b"Q Mask of the model area?", b"A  " + mask, *entries, *author)


@contextlib.contextmanager
def mounted_tmpfs(size_bytes):
    """A fresh memory file system of that size, mounted on a new folder."""
    folder = tempfile.mkdtemp(prefix="tarvelin-faults-")
    mount = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_bytes},mode=0700",
                            "tmpfs", folder], capture_output=True, check=False)
    if mount.returncode != 0:
        os.rmdir(folder)
        raise unittest.SkipTest("cannot mount a memory file system: " + mount.stderr.decode())
    try:
        yield pathlib.Path(folder)
    finally:
        # Wine's server may still hold the finished program's current folder for a moment: the
        # file system is then detached at once and goes when it is let go.
        if subprocess.run(["umount", folder], capture_output=True, check=False).returncode != 0:
            subprocess.run(["umount", "--lazy", folder], check=False)
        os.rmdir(folder)


class Result:
    def __init__(self, code, stdout, stderr, folder):
        self.code = code
        self.stdout = stdout
        self.stderr = with_placeholders(stderr, str(folder).encode())


class FaultTestCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.folder = pathlib.Path(os.path.realpath(tempfile.mkdtemp(prefix="tarvelin-faults-")))
        self.addCleanup(self._remove_folder)
        self.before = {}

    def _remove_folder(self):
        for path in [self.folder, *self.folder.rglob("*")]:
            if path.is_dir() and not path.is_symlink():
                path.chmod(0o700)
        shutil.rmtree(self.folder, ignore_errors=True)

    def project(self, files, folder=None):
        """Writes the files into the folder and remembers them as they were."""
        folder = folder or self.folder
        for name, data in files.items():
            path = folder / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
            self.before[name] = data

    def run_binary(self, stdin=b"", folder=None, prefix=(), stdout=subprocess.PIPE,
                   close_fds_before="", env=None, arguments=()):
        """Runs the binary in the folder, with the command-line arguments. close_fds_before:
        shell redirections such as '>&-' applied just before the program starts; env: settings
        added to the run's environment."""
        folder = folder or self.folder
        program = [*prefix, *command(*arguments)]
        if close_fds_before:
            program = ["/bin/sh", "-c", 'exec "$@" ' + close_fds_before, "sh",
                       *command(*arguments)]
        proc = subprocess.run(program, cwd=folder, input=stdin, stdout=stdout,
                              stderr=subprocess.PIPE, env={**environment(), **(env or {})},
                              timeout=TIMEOUT_SECONDS, check=False)
        return Result(proc.returncode, proc.stdout, proc.stderr, folder)

    def assert_ends(self, result, code, first_line):
        """The run ended with this exit code and this first line on standard error (a failure
        report or a stop text, or a pattern it matches; None when nothing may be written
        there)."""
        self.assertEqual(result.code, code, result.stderr)
        if first_line is None:
            self.assertEqual(result.stderr, b"")
        elif isinstance(first_line, re.Pattern):
            self.assertRegex(result.stderr.partition(b"\r\n")[0] + b"\r\n", first_line)
        else:
            self.assertEqual(result.stderr.partition(b"\r\n")[0] + b"\r\n", first_line)

    def assert_on_disk(self, rewritten=(), expected=None, folder=None):
        """Every file of the project is there; those named in `rewritten` hold `expected` (the
        complete new grid), all others are byte for byte as they were; no temporary file of a
        replacement is left."""
        folder = folder or self.folder
        leftovers = [p.name for p in folder.rglob(TEMPORARY_PREFIX + "*")]
        self.assertEqual(leftovers, [], "temporary files left")
        for name, data in self.before.items():
            path = folder / name
            self.assertTrue(path.is_file() or path.is_fifo(), f"{name} is gone")
            if path.is_fifo():
                continue
            if name in rewritten:
                self.assertEqual(path.read_bytes(), expected, f"{name} is not rewritten whole")
            else:
                self.assertEqual(path.read_bytes(), data, f"{name} was touched")


# Runs that must change nothing: the refusal line of the checks made before a run changes
# anything, a snapshot of the folder to compare against, and runs held at a console question.

import fcntl  # noqa: E402
import select  # noqa: E402
import stat  # noqa: E402
import time  # noqa: E402

from harness import BANNER  # noqa: E402

# The line of the answer of each entry in a steering file made by steering().
ANSWER_LINE = {"log file": 5, "mask grid": 9, "level grid 1": 11, "level grid 2": 13,
               "level grid 3": 15, "level grid 4": 17, "author": 19}
DELETE_QUESTION = b" Already exists. Delete? (Y/N): "


def refusal(entry, detail, line=None):
    """The one line of a check that fails before anything changes; `entry` as in ANSWER_LINE."""
    return refused(entry.encode(), ANSWER_LINE[entry] if line is None else line, detail)


def in_use(path=b"{DIR}/Tarvelin.str"):
    return b"tarvelin: steering file: %s: in use by another run of tarvelin; nothing was " \
           b"changed\r\n" % path


def small_files(ncols=4, nrows=2, **entries):
    """A steering file (entries as for steering()), a mask whose cells are all active and four
    level grids of 1.0, rows in the repeat form."""
    files = {"Tarvelin.str": steering(**entries),
             "mask.asc": grid(header(ncols, nrows), *[b"%d*1" % ncols] * nrows)}
    files.update({name: grid(header(ncols, nrows), *[b"%d*1.0" % ncols] * nrows)
                  for name in LEVELS})
    return files


def disk_state(folder):
    """Kind, inode, size, modification time and device number of the folder and of everything
    in it (symbolic links not followed): equal before and after a run that created, deleted,
    replaced and wrote nothing."""
    state = {}
    for path in [folder, *folder.rglob("*")]:
        info = path.lstat()
        state[str(path.relative_to(folder))] = (stat.S_IFMT(info.st_mode), info.st_ino,
                                                info.st_size, info.st_mtime_ns, info.st_rdev)
    return state


def file_states(folder):
    """Every file under the folder (symbolic links not followed): its kind and mode, its
    modification time and, for a regular file, its bytes."""
    states = {}
    for path in folder.rglob("*"):
        info = path.lstat()
        data = path.read_bytes() if stat.S_ISREG(info.st_mode) else None
        states[str(path.relative_to(folder))] = (info.st_mode, info.st_mtime_ns, data)
    return states


def read_until(stream, text, timeout=TIMEOUT_SECONDS, anywhere=False):
    """Reads a pipe until the bytes read end with `text` (hold it anywhere, with `anywhere`);
    fails at its end or after the timeout. Returns everything read."""
    seen = b""
    deadline = time.monotonic() + timeout
    fd = stream.fileno()
    while not (text in seen if anywhere else seen.endswith(text)):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise AssertionError(f"no {text!r} after {seen!r}")
        chunk = os.read(fd, 65536)
        if not chunk:
            raise AssertionError(f"output ended before {text!r}: {seen!r}")
        seen += chunk
    return seen


@contextlib.contextmanager
def flocked(path, operation):
    """Holds a lock (fcntl.LOCK_EX or LOCK_SH) on the file as another run would."""
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.flock(fd, operation | fcntl.LOCK_NB)
        yield
    finally:
        os.close(fd)


class SafeRunTestCase(FaultTestCase):
    def fresh(self, files, folder=None):
        """Empties the folder and writes the files into it."""
        folder = folder or self.folder
        for path in sorted(folder.rglob("*"), reverse=True):
            if path.is_dir() and not path.is_symlink():
                path.chmod(0o700)
                path.rmdir()
            else:
                path.unlink()
        self.before = {}
        self.project(files, folder)

    def run_refused(self, first_line, folder=None, **run):
        """Runs the binary in the folder (by default the test's); it must end with the line on
        standard error, exit code 1 and only the banner on standard output, and leave the test's
        folder exactly as it was."""
        state = disk_state(self.folder)
        result = self.run_binary(folder=folder or self.folder, **run)
        self.assertEqual((result.code, result.stderr), (1, first_line), result.stdout)
        self.assertEqual(result.stdout, BANNER)
        self.assertEqual(disk_state(self.folder), state, "the folder was changed")
        self.assert_on_disk()
        return result

    def start_binary(self, folder=None, arguments=(), env=None, **popen):
        """Starts the binary in the folder with the command-line arguments, by default with pipes
        for its standard streams, `env` added to its environment; killed at the end of the test
        if it still runs."""
        streams = {"stdin": subprocess.PIPE, "stdout": subprocess.PIPE,
                   "stderr": subprocess.PIPE, **popen}
        proc = subprocess.Popen(command(*arguments), cwd=folder or self.folder,
                                env={**environment(), **(env or {})}, **streams)
        self.addCleanup(self._end, proc)
        return proc

    @staticmethod
    def _end(proc):
        if proc.poll() is None:
            proc.kill()
        proc.communicate()

    def held_at_delete_question(self, folder=None):
        """A run whose log exists, waiting for the answer to the question whether it may be
        deleted: by then it has made its checks and holds its locks."""
        proc = self.start_binary(folder)
        read_until(proc.stdout, DELETE_QUESTION)
        return proc
