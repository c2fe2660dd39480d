"""Runs the built tarvelin binary on one case in a fresh folder and compares what it leaves.

A case gives the folder's input files (bytes, so line ends are exact), the console input, and
what must come out: exit code, stdout, stderr, the bytes of the files it writes, and which files
exist afterwards. Every input file that the case does not name as written or removed must still
be there unchanged.

Expected texts may hold two placeholders:
  {STAMP}  a log time stamp "CCYYMMDD hhmmss.sss"; its shape is checked and its time must lie
           within the run, read on the local clock of Europe/Amsterdam.
  {DIR}    the case folder's full path, as it shows in failure reports. A Windows binary writes
           paths in their drive-letter form (Z:\\tmp\\case\\sub\\file under Wine), which counts as
           the POSIX form, {DIR}/sub/file.

The program is started as TARVELIN_BIN, behind TARVELIN_RUNNER when that is set: the command
that runs a binary of another system or machine, "wine" or "qemu-aarch64 -L /usr/aarch64-linux-gnu".
"""

import dataclasses
import datetime
import os
import pathlib
import re
import subprocess
import tempfile
import time
import unittest

TZ = "Europe/Amsterdam"
TIMEOUT_SECONDS = 10

STAMP = b"{STAMP}"
DIR = b"{DIR}"
_STAMP_RE = re.compile(rb"(?<![0-9])([0-9]{8}) ([0-9]{6}\.[0-9]{3})(?![0-9])")
_TRACE_RE = re.compile(rb"(  [^\r\n]*\r\n)*")

os.environ["TZ"] = TZ
time.tzset()


def binary():
    path = os.environ.get("TARVELIN_BIN")
    if not path:
        path = str(pathlib.Path(__file__).resolve().parents[2] / "build" / "tarvelin")
    return path


RUNNER = os.environ.get("TARVELIN_RUNNER", "").split()
WINDOWS = binary().endswith(".exe")
EMULATED = bool(RUNNER)


def command(*arguments):
    """The command line that starts the program."""
    return [*RUNNER, binary(), *arguments]


def environment():
    """The environment of a run: the time zone and the search path, and what the runner needs."""
    env = {"TZ": TZ, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for name in ("HOME", "WINEPREFIX", "WINEDEBUG", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                 "TSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def only_on_linux(reason):
    """Skips a test of a Linux mechanism when the program runs as a Windows binary."""
    return unittest.skipIf(WINDOWS, "Linux only: " + reason)


def with_placeholders(data, folder):
    """The bytes with the folder's full path (bytes, POSIX form) replaced by {DIR}. A Windows
    binary's paths on drive Z:, the root of the file system under Wine, count as their POSIX
    form."""
    if WINDOWS:
        data = re.sub(rb"Z:(\\[^\r\n:;]*)", lambda match: match.group(1).replace(b"\\", b"/"), data)
    return data.replace(folder, DIR)


def posix_paths(value):
    """Strings of a parsed record (a summary) with a Windows binary's paths on drive Z: in their
    POSIX form, as with_placeholders gives them."""
    if isinstance(value, dict):
        return {key: posix_paths(item) for key, item in value.items()}
    if isinstance(value, list):
        return [posix_paths(item) for item in value]
    if WINDOWS and isinstance(value, str):
        return re.sub(r"Z:(\\[^\r\n:;]*)", lambda match: match.group(1).replace("\\", "/"), value)
    return value


def lines(*texts, end=b"\r\n"):
    """Records: each text followed by the line end."""
    return b"".join(t + end for t in texts)


@dataclasses.dataclass
class Case:
    name: str
    files: dict  # name -> bytes, written into the folder before the run
    stdin: bytes = b""
    code: int = 0
    stdout: bytes = b""
    stderr: bytes = b""
    # Compare only the first line of stderr; what follows must be indented trace lines.
    stderr_first_line: bool = False
    written: dict = dataclasses.field(default_factory=dict)  # name -> expected bytes
    removed: tuple = ()  # input files that must be gone
    arguments: tuple = ()  # the command line's arguments


@dataclasses.dataclass
class Result:
    code: int
    stdout: bytes
    stderr: bytes
    files: dict  # relative name -> bytes, every file in the folder after the run
    folder: bytes
    started: float
    ended: float


def run_case(case):
    with tempfile.TemporaryDirectory(prefix="tarvelin-e2e-") as tmp:
        folder = pathlib.Path(os.path.realpath(tmp))
        for name, data in case.files.items():
            path = folder / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
        started = time.time()
        proc = subprocess.run(command(*case.arguments), cwd=folder, input=case.stdin, capture_output=True,
                              env=environment(), timeout=TIMEOUT_SECONDS, check=False)
        ended = time.time()
        files = {}
        for path in sorted(folder.rglob("*")):
            if path.is_file() or path.is_symlink():
                files[str(path.relative_to(folder))] = path.read_bytes()
        return Result(proc.returncode, proc.stdout, proc.stderr, files,
                      str(folder).encode(), started, ended)


class E2ETestCase(unittest.TestCase):
    maxDiff = None

    def check(self, case):
        """Runs the case and checks everything it leaves behind; reports every mismatch at once."""
        result = run_case(case)
        problems = []

        def compare(what, actual, expected):
            if actual != expected:
                problems.append(_difference(what, actual, expected))

        compare("exit code", result.code, case.code)
        compare("stdout", _normal(result.stdout, result, problems), case.stdout)
        compare("stderr", _stderr(case, result, problems), case.stderr)
        expected = {n: d for n, d in case.files.items() if n not in case.removed}
        expected.update(case.written)
        compare("files afterwards", sorted(result.files), sorted(expected))
        for name, data in expected.items():
            if name in result.files:
                compare(f"bytes of {name}", _normal(result.files[name], result, problems), data)
        if problems:
            self.fail(f"case {case.name}:\n" + "\n".join(problems))


def _difference(what, actual, expected):
    text = f"{what}:\n  expected {expected!r}\n  actual   {actual!r}"
    if isinstance(actual, bytes) and isinstance(expected, bytes):
        at = next((i for i, (a, e) in enumerate(zip(actual, expected)) if a != e),
                  min(len(actual), len(expected)))
        text += (f"\n  first difference at byte {at}: expected {expected[at:at + 40]!r}, "
                 f"actual {actual[at:at + 40]!r}")
    return text


def _normal(actual, result, problems):
    """The actual bytes with every well-formed time stamp replaced by {STAMP} (after checking
    that it lies within the run on the local clock) and the folder path by {DIR}."""

    def stamp(match):
        text = (match.group(1) + match.group(2)).decode()
        try:
            when = datetime.datetime.strptime(text, "%Y%m%d%H%M%S.%f")
        except ValueError:
            problems.append(f"time stamp {match.group(0)!r} is no valid date and time")
            return match.group(0)
        low = datetime.datetime.fromtimestamp(result.started) - datetime.timedelta(seconds=1)
        high = datetime.datetime.fromtimestamp(result.ended) + datetime.timedelta(seconds=1)
        if not low <= when <= high:
            problems.append(f"time stamp {match.group(0)!r} is not the local time ({TZ}) "
                            f"of the run, {low} to {high}")
            return match.group(0)
        return STAMP

    return _STAMP_RE.sub(stamp, with_placeholders(actual, result.folder))


def _stderr(case, result, problems):
    actual = _normal(result.stderr, result, problems)
    if not case.stderr_first_line:
        return actual
    first, sep, rest = actual.partition(b"\r\n")
    if not _TRACE_RE.fullmatch(rest):
        problems.append(f"stderr after the first line is not a trace of indented lines: {rest!r}")
    return first + sep


# Pieces shared by the cases, spelled out as the program must write them.

def quiet(case, stdout=b"", stderr=b""):
    """The case run with -q, whose console shows no banner, progress mark or text of a
    successful end: stdout and stderr are what is left, the failure lines, warnings and
    questions."""
    return dataclasses.replace(case, name=case.name + ", -q", arguments=("-q", *case.arguments),
                               stdout=stdout, stderr=stderr)


BANNER = b"\r\n\r\nRunning Tarvelin\r\n\r\n"
FINAL_RECORD = b"\r\n"  # the record without items before the final stop
SUCCESS = b"Successful end of tarvelin\r\n"

# The entry and answer line of each grid in the steering files the tests make (header, log,
# delta, mask, the four level grids).
GRID_ENTRIES = {"mask.asc": (b"mask grid", 9), "ghg.asc": (b"level grid 1", 11),
                "glg.asc": (b"level grid 2", 13), "gvg.asc": (b"level grid 3", 15),
                "gxg.asc": (b"level grid 4", 17)}


def grid_refusal(name, problem):
    """The one line of a run refused on a grid before anything changes: a header that does not
    read or cannot be worked with, a mask without cells or without an active one."""
    entry, line = GRID_ENTRIES[name]
    return (b"tarvelin: %s entry (Tarvelin.str line %d): {DIR}/%s: %s; nothing was changed\r\n"
            % (entry, line, name.encode(), problem))


LOG_CREATED = b"{STAMP} Logfile created\r\n\r\n"
NO_CHANGE_LOG = (LOG_CREATED
                 + b"GXG values not changed\r\n"
                 + b" \r\n"
                 + b"Successful end of Tarvelin\r\n"
                 + b"Number of active grid cells:            0\r\n"
                 + b"Author: " + b" " * 60 + b"\r\n"
                 + b"\r\n"
                 + b"{STAMP} Logfile closed\r\n")

HEADER = [b"Tarvelin test run", b"=" * 30, b""]
LOG_ENTRY = [b"Q Name of the log file?", b"A  run.log"]
MASK_ENTRY = [b"Q Mask of the model area?", b"A  mask.asc"]


def delta_entry(value):
    return [b"Q Change of the groundwater levels?", b"A  " + value]


def report(number, text, unit, path):
    """The first line of a severe failure report."""
    return b"tarvelin: severe error %d: %s, unit %d, file %s\r\n" % (number, text, unit, path)


STEERING_PATH = b"{DIR}/Tarvelin.str"
CONSOLE_IN = b"/dev/stdin"
