"""A run ended by a signal in the middle of writing a grid of half a gigabyte: every grid stays
untouched or is completely rewritten, no temporary file is left behind, and the process ends by
the signal itself (so a shell sees why it ended)."""

import fcntl
import hashlib
import os
import pathlib
import resource
import signal
import subprocess
import time
import unittest

from faults import (KEYWORDS, LEVELS, SIGNALS, TIMEOUT_SECONDS, SafeRunTestCase, disk_state,
                    flocked, only_on_linux, read_until, small_files)

# A mask of 6000 x 6000 active cells: each replacement takes 540 MB, its input 60 kB.
SIDE = 6000
# Written before the signal is sent: far into the grid, far from its end.
WRITTEN_BEFORE_SIGNAL = 16 << 20


def rewritten_digest():
    """The digest and size of a level grid as the run writes it: every level 1.0 lowered by 0.5,
    written row by row (each row six lines of 1000 values in fields of 15)."""
    head = b"".join(k.ljust(14) + b"%12d\r\n" % v
                    for k, v in zip(KEYWORDS, (SIDE, SIDE, 100, 200, 10, -9999)))
    digest = hashlib.sha256(head)
    size = len(head)
    row = (b"      0.5000000" * 1000 + b"\r\n") * (SIDE // 1000)
    for _ in range(SIDE):
        digest.update(row)
        size += len(row)
    return digest.hexdigest(), size


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        while chunk := data.read(1 << 22):
            digest.update(chunk)
    return digest.hexdigest()


def offers_unnamed_files(folder):
    try:
        os.close(os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o600))
    except OSError:
        return False
    return True


def no_core_file():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


@only_on_linux(SIGNALS)
class InterruptionTest(SafeRunTestCase):
    @classmethod
    def setUpClass(cls):
        cls.expected = rewritten_digest()

    def replacement_in_progress(self, proc):
        """Waits until the run has written WRITTEN_BEFORE_SIGNAL bytes into a file that is not
        one of the project's, seen through the process's open descriptors. Returns that
        file's name as the process sees it."""
        known = {str(self.folder / name) for name in (*self.before, "run.log")}
        fds = pathlib.Path(f"/proc/{proc.pid}/fd")
        deadline = time.monotonic() + TIMEOUT_SECONDS
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                self.fail(f"the run ended before a replacement grew: {proc.returncode}")
            for fd in fds.iterdir() if fds.exists() else ():
                try:
                    target = os.readlink(fd)
                    size = os.stat(fd).st_size
                except OSError:  # closed meanwhile
                    continue
                if (target.startswith(str(self.folder) + "/") and target not in known
                        and size >= WRITTEN_BEFORE_SIGNAL):
                    return target
            time.sleep(0.01)
        self.fail("no replacement grew")

    def assert_whole(self):
        """Only the project's files and the log are there; every level grid is untouched or
        completely rewritten, the mask and steering file untouched."""
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()),
                         sorted([*self.before, "run.log"]), "files left or removed")
        for name, data in self.before.items():
            path = self.folder / name
            if name in LEVELS and path.stat().st_size == self.expected[1]:
                self.assertEqual(file_digest(path), self.expected[0], f"{name} is not whole")
            else:
                self.assertEqual(path.read_bytes(), data, f"{name} was touched")

    def interrupt(self, signal_number):
        """A run stopped by the signal while its first replacement is written; returns the
        name of that replacement as the process saw it."""
        self.fresh(small_files(SIDE, SIDE))
        proc = self.start_binary(stdin=subprocess.DEVNULL, preexec_fn=no_core_file)
        target = self.replacement_in_progress(proc)
        proc.send_signal(signal_number)
        proc.communicate(timeout=TIMEOUT_SECONDS)
        self.assertEqual(proc.returncode, -signal_number)
        return target

    def test_signals(self):
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal.Signals(signal_number).name):
                self.interrupt(signal_number)
                self.assert_whole()

    def test_after_the_first_grid(self):
        """The first grid's new file is complete, but waits for the other three: a signal during
        the second grid leaves all four untouched; the log stays locked against other runs until
        the run ends."""
        self.fresh(small_files(SIDE, SIDE))
        proc = self.start_binary(stdin=subprocess.DEVNULL, preexec_fn=no_core_file)
        read_until(proc.stdout, b"=\r\nReading groundwater level", anywhere=True)  # the second
        with self.assertRaises(BlockingIOError, msg="run.log is not locked"):
            with flocked(self.folder / "run.log", fcntl.LOCK_EX):
                pass
        self.replacement_in_progress(proc)
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=TIMEOUT_SECONDS)
        self.assertEqual(proc.returncode, -signal.SIGTERM)
        for name in LEVELS:
            self.assertEqual((self.folder / name).read_bytes(), self.before[name], name)
        self.assert_whole()

    def test_at_a_console_question(self):
        """Before the first change: the folder is left exactly as it was."""
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal.Signals(signal_number).name):
                self.fresh({**small_files(), "run.log": b"an old log\r\n"})
                state = disk_state(self.folder)
                proc = self.held_at_delete_question()
                proc.send_signal(signal_number)
                proc.communicate(timeout=TIMEOUT_SECONDS)
                self.assertEqual(proc.returncode, -signal_number)
                self.assertEqual(disk_state(self.folder), state)

    def test_kill(self):
        """SIGKILL cannot be caught: where the file system offers unnamed temporary files the
        replacement is one, and goes with the process."""
        if not offers_unnamed_files(self.folder):
            self.skipTest("the file system offers no unnamed temporary files")
        target = self.interrupt(signal.SIGKILL)
        self.assertTrue(target.endswith(" (deleted)"), target)
        self.assert_whole()


if __name__ == "__main__":
    unittest.main()
