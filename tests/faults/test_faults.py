"""Faults of the machine during a run: a disk that fills, folders and grids that may not be
written or read, a grid name that is a folder, a log file removed under the running program,
standard descriptors closed at start. Each run ends with the failure report and exit code of
the text-record layer, and every grid is either untouched or completely rewritten."""

import os
import shutil
import threading
import time
import unittest

from faults import (IS_ROOT, LEVELS, WITHOUT_PERMISSION_OVERRIDE, FaultTestCase, grid, header,
                    mounted_tmpfs, report, steering, written)

PAGE = 4096


def uniform_project(ncols, nrows):
    """The steering file, a mask whose cells are all active and four level grids of 1.0, each
    row written in the repeat form so that the files stay small."""
    rows = [b"%d*1" % ncols] * nrows
    level_rows = [b"%d*1.0" % ncols] * nrows
    files = {"Tarvelin.str": steering(), "mask.asc": grid(header(ncols, nrows), *rows)}
    files.update({name: grid(header(ncols, nrows), *level_rows) for name in LEVELS})
    return files


SMALL = uniform_project(4, 3)
SMALL_OUT = written(4, 3, b"0.5000000")


def pages(size):
    return -(-size // PAGE)


def write_failure(unit, name):
    return report(38, b"error during write", unit, b"{DIR}/" + name)


@unittest.skipUnless(IS_ROOT, "needs root: mounts a small memory file system (CI runs as root)")
class DiskFullTest(FaultTestCase):
    """The folder is a small memory file system, filled up to leave a given number of pages."""

    def run_with_free_pages(self, files, free_pages, rewritten=(), expected=None):
        with mounted_tmpfs(4 << 20) as folder:
            self.before = {}
            self.project(files, folder)
            stats = os.statvfs(folder)
            filler = stats.f_bavail * stats.f_frsize // PAGE - free_pages
            (folder / "filler").write_bytes(b"\0" * (filler * PAGE))
            stats = os.statvfs(folder)
            self.assertEqual(stats.f_bavail * stats.f_frsize, free_pages * PAGE)
            result = self.run_binary(folder=folder)
            self.assert_on_disk(rewritten, expected, folder=folder)
            result.log = (folder / "run.log").read_bytes()
        return result

    def test_grids(self):
        files = uniform_project(40, 40)
        out = written(40, 40, b"0.5000000")
        self.assertLess(pages(len(files["ghg.asc"])), pages(len(out)))
        rows = [
            # name, free pages (the log takes one), the write that fails, grids rewritten
            ("the first replacement does not fit", pages(len(out)), (24, b"ghg.asc"), ()),
            # The first grid's old file is freed when the new one takes its place, but that is
            # less than the second grid needs.
            ("the second replacement does not fit", 1 + pages(len(out)), (25, b"glg.asc"),
             ("ghg.asc",)),
            ("no room for the log's first lines", 0, (21, b"run.log"), ()),
        ]
        for name, free, (unit, failed), rewritten in rows:
            with self.subTest(name):
                result = self.run_with_free_pages(files, free, rewritten, out)
                self.assert_ends(result, 38, write_failure(unit, failed))

    def test_disk_fills_in_the_middle_of_a_grid(self):
        """A grid larger than the write buffer: the disk fills while its rows are written."""
        result = self.run_with_free_pages(uniform_project(300, 250), 1 + 100)
        self.assert_ends(result, 38, write_failure(24, b"ghg.asc"))
        self.assertIn(b" 24 ghg.asc\r\n", result.log)
        self.assertNotIn(b"unit 24 finalized", result.log)


class ConsoleOutputFailsTest(FaultTestCase):
    def test_cases(self):
        """The console output on a full device, or on a pipe whose reader has gone: the run ends
        at its first console line, before the log is made."""
        for name in ("full device", "pipe without reader"):
            with self.subTest(name):
                self.before = {}
                self.project(SMALL)
                if name == "full device":
                    with open("/dev/full", "wb") as full:
                        result = self.run_binary(stdout=full)
                else:
                    reader, writer = os.pipe()
                    os.close(reader)
                    result = self.run_binary(stdout=writer)
                    os.close(writer)
                self.assert_ends(result, 38, report(38, b"error during write", 6, b"/dev/stdout"))
                self.assertFalse((self.folder / "run.log").exists())
                self.assert_on_disk()


class PermissionTest(FaultTestCase):
    """As root the folder and file modes are enforced by running without the capabilities that
    override them."""

    def setUp(self):
        super().setUp()
        self.prefix = ()
        if IS_ROOT:
            if shutil.which("setpriv") is None:
                self.skipTest("needs setpriv to run root without its permission override")
            self.prefix = WITHOUT_PERMISSION_OVERRIDE

    def test_working_folder_read_only(self):
        self.project(SMALL)
        self.folder.chmod(0o500)
        result = self.run_binary(prefix=self.prefix)
        self.assert_ends(result, 9, report(9, b"permission to access file denied", 21,
                                           b"{DIR}/run.log"))
        self.assert_on_disk()

    def test_grid_folder_read_only(self):
        """The log can be written, the grids' folder not: no replacement can be made."""
        files = {"grids/" + name: data for name, data in SMALL.items() if name in LEVELS}
        files["Tarvelin.str"] = steering(levels=["grids/" + name for name in LEVELS])
        files["mask.asc"] = SMALL["mask.asc"]
        self.project(files)
        (self.folder / "grids").chmod(0o500)
        result = self.run_binary(prefix=self.prefix)
        self.assert_ends(result, 9, report(9, b"permission to access file denied", 24,
                                           b"{DIR}/grids/ghg.asc"))
        self.assert_on_disk()

    def test_level_grid_not_readable(self):
        self.project(SMALL)
        (self.folder / "glg.asc").chmod(0)
        result = self.run_binary(prefix=self.prefix)
        self.assert_ends(result, 9, report(9, b"permission to access file denied", 25,
                                           b"{DIR}/glg.asc"))
        self.assert_on_disk(["ghg.asc"], SMALL_OUT)


class UnreadableGridTest(FaultTestCase):
    def test_read_refused(self):
        """A file whose reads fail (the process's own memory at address 0 gives an I/O error)."""
        files = dict(SMALL)
        files["Tarvelin.str"] = steering(levels=["/proc/self/mem", *LEVELS[1:]])
        self.project(files)
        result = self.run_binary()
        self.assert_ends(result, 39, report(39, b"error during read", 24, b"/proc/self/mem"))
        self.assert_on_disk()

    def test_level_grid_name_is_a_folder(self):
        files = dict(SMALL)
        del files["gvg.asc"]
        self.project(files)
        (self.folder / "gvg.asc").mkdir()
        result = self.run_binary()
        self.assert_ends(result, 30, report(30, b"open failure", 26, b"{DIR}/gvg.asc"))
        self.assertTrue((self.folder / "gvg.asc").is_dir())
        self.assert_on_disk(["ghg.asc", "glg.asc"], SMALL_OUT)


class LogRemovedTest(FaultTestCase):
    """A grid is a named pipe: the program waits for its lines, and the test removes the log
    before it sends them."""

    def run_removing_log(self, pipe_name):
        files = dict(SMALL)
        content = files.pop(pipe_name)
        self.project(files)
        os.mkfifo(self.folder / pipe_name)
        failures = []

        def feed():
            deadline = time.monotonic() + 60
            while True:
                try:
                    fd = os.open(self.folder / pipe_name, os.O_WRONLY | os.O_NONBLOCK)
                    break
                except OSError:  # no reader yet: the program has not opened the grid
                    if time.monotonic() > deadline:
                        failures.append("the program never opened " + pipe_name)
                        return
                    time.sleep(0.01)
            (self.folder / "run.log").unlink()
            os.set_blocking(fd, True)
            os.write(fd, content)
            os.close(fd)

        feeder = threading.Thread(target=feed)
        feeder.start()
        result = self.run_binary()
        feeder.join()
        self.assertEqual(failures, [])
        return result

    def test_while_the_mask_is_read(self):
        result = self.run_removing_log("mask.asc")
        self.assert_ends(result, 29, report(29, b"file not found", 21, b"{DIR}/run.log"))
        self.assert_on_disk()

    def test_while_a_level_grid_is_read(self):
        """The grid in hand is complete and takes its place; the next append to the log fails."""
        result = self.run_removing_log("glg.asc")
        self.assert_ends(result, 29, report(29, b"file not found", 21, b"{DIR}/run.log"))
        self.assert_on_disk(["ghg.asc", "glg.asc"], SMALL_OUT)
        self.assertEqual((self.folder / "glg.asc").read_bytes(), SMALL_OUT)


class ClosedStandardDescriptorTest(FaultTestCase):
    """A standard descriptor closed when the program starts: the files the run opens must not
    take its number, or console text would be written into them."""

    def test_cases(self):
        rows = [
            # name, shell redirection, exit code, first line on stderr, grids rewritten
            ("console output closed", ">&-", 38,
             report(38, b"error during write", 6, b"/dev/stdout"), ()),
            ("error stream closed", "2>&-", 0, None, LEVELS),
        ]
        for name, redirection, code, first_line, rewritten in rows:
            with self.subTest(name):
                self.before = {}
                shutil.rmtree(self.folder)
                self.folder.mkdir()
                self.project(SMALL)
                result = self.run_binary(close_fds_before=redirection)
                self.assert_ends(result, code, first_line)
                self.assert_on_disk(rewritten, SMALL_OUT)

    def test_console_input_closed_at_a_question(self):
        files = dict(SMALL)
        files["run.log"] = b"an old log\r\n"
        self.project(files)
        result = self.run_binary(close_fds_before="<&-")
        self.assert_ends(result, 39, report(39, b"error during read", 5, b"/dev/stdin"))
        self.assert_on_disk()


if __name__ == "__main__":
    unittest.main()
