"""Faults of the machine during a run: a disk that fills, folders and grids that may not be
written or read, a grid name that is a folder or a pipe, standard descriptors closed at start. Each run ends with the failure report and exit code of
the text-record layer, and every grid is either untouched or completely rewritten."""

import os
import re
import shutil
import unittest

from faults import (FILE_KINDS, FILE_MODES, IS_ROOT, LEVELS, FaultTestCase, grid, header,
                    mounted_tmpfs, no_room, only_on_linux, refused, report, steering,
                    without_permission_override, written)
from harness import SUCCESS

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
        with mounted_tmpfs(8 << 20) as folder:
            self.before = {}
            self.project(files, folder)
            stats = os.statvfs(folder)
            filler = stats.f_bavail * stats.f_frsize // PAGE - free_pages
            (folder / "filler").write_bytes(b"\0" * (filler * PAGE))
            stats = os.statvfs(folder)
            self.assertEqual(stats.f_bavail * stats.f_frsize, free_pages * PAGE)
            result = self.run_binary(folder=folder)
            self.assert_on_disk(rewritten, expected, folder=folder)
            log = folder / "run.log"
            result.log = log.read_bytes() if log.exists() else None
        return result

    def test_grids(self):
        """The room the new grids need is known from the mask: they exist beside the old ones
        until all four are complete, so a folder without room for all four is found before
        anything changes."""
        files = uniform_project(40, 40)
        out = written(40, 40, b"0.5000000")
        self.assertLess(pages(len(files["ghg.asc"])), pages(len(out)))
        with self.subTest("room for three new grids, not for four"):
            result = self.run_with_free_pages(files, pages(4 * len(out)) - 1)
            self.assert_ends(result, 1, no_room(4 * len(out)))
            self.assertIsNone(result.log)
        with self.subTest("room for all four and the log"):
            result = self.run_with_free_pages(files, 1 + 4 * pages(len(out)), LEVELS, out)
            self.assert_ends(result, 0, SUCCESS)
        with self.subTest("no room for the log's first lines"):
            result = self.run_with_free_pages({**files, "Tarvelin.str": steering(delta=b"0")}, 0)
            self.assert_ends(result, 38, write_failure(21, b"run.log"))

    def test_disk_fills_in_the_middle_of_a_grid(self):
        """Levels wider than their 15 columns make the grids larger than the room they are known
        to need at the least: the disk fills while their rows are written, and all four stay as
        they were."""
        files = uniform_project(300, 250)
        files.update({name: grid(header(300, 250), *[b"300*1e30"] * 250) for name in LEVELS})
        least = 6 * 28 + 250 * (300 * 15 + 2)
        result = self.run_with_free_pages(files, 1 + 4 * pages(least) + 1)
        self.assert_ends(result, 38, re.compile(rb"^tarvelin: severe error 38: error during "
                                                rb"write, unit 2[4-7], file \{DIR\}/g.g\.asc\r\n$"))
        self.assertIn(b" 24 ghg.asc\r\n", result.log)


@unittest.skipUnless(os.environ.get("TARVELIN_FAILING_SYNC"),
                     "needs the library that makes syncs fail, preloaded into a native Linux run")
class FailedSyncTest(FaultTestCase):
    """The first sync of a file of at least a given size fails, and later ones pass: a grid whose
    sync failed, at its commit or while it was written, keeps its old file."""

    def test_cases(self):
        rows = [
            # name, columns and rows (15 bytes a cell), sizes of a file whose sync fails: the
            # grid's whole size, or the first part of it that a sync is made for while the rest
            # is being written
            ("the sync at the commit", (100, 100), ("100000", "")),
            ("a sync while the grid is written", (1000, 1600), (str(8 << 20), str(16 << 20))),
        ]
        preload = {"LD_PRELOAD": os.environ["TARVELIN_FAILING_SYNC"]}
        if "ASAN_OPTIONS" in os.environ:  # the sanitizer's runtime then comes second
            preload["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":verify_asan_link_order=0"
        for number, (name, (ncols, nrows), (fail_from, fail_below)) in enumerate(rows):
            with self.subTest(name):
                folder = self.folder / str(number)
                self.before = {}
                self.project(uniform_project(ncols, nrows), folder)
                sizes = {"TARVELIN_FAIL_SYNC_FROM": fail_from}
                if fail_below:
                    sizes["TARVELIN_FAIL_SYNC_BELOW"] = fail_below
                result = self.run_binary(folder=folder, env={**preload, **sizes})
                self.assert_ends(result, 38, write_failure(24, b"ghg.asc"))
                self.assert_on_disk(folder=folder)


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


@only_on_linux(FILE_MODES)
class PermissionTest(FaultTestCase):
    """As root the folder and file modes are enforced by running without the capabilities that
    override them."""

    def setUp(self):
        super().setUp()
        self.prefix = without_permission_override(self)

    def test_working_folder_read_only(self):
        self.project(SMALL)
        self.folder.chmod(0o500)
        result = self.run_binary(prefix=self.prefix)
        self.assert_ends(result, 1, refused(b"level grid 1", 11,
                                            b"{DIR}/ghg.asc: its folder cannot be written"))
        self.assert_on_disk()

    def test_log_folder_read_only(self):
        """The grids' folder can be written, the log's not: the log cannot be made."""
        files = {"grids/" + name: data for name, data in SMALL.items() if name in LEVELS}
        files["Tarvelin.str"] = steering(levels=["grids/" + name for name in LEVELS])
        files["mask.asc"] = SMALL["mask.asc"]
        self.project(files)
        self.folder.chmod(0o500)
        result = self.run_binary(prefix=self.prefix)
        self.assert_ends(result, 9, report(9, b"permission to access file denied", 21,
                                           b"{DIR}/run.log"))
        self.assert_on_disk()

    def test_grid_folder_read_only(self):
        """The log can be written, the grids' folder not: no replacement could be made."""
        files = {"grids/" + name: data for name, data in SMALL.items() if name in LEVELS}
        files["Tarvelin.str"] = steering(levels=["grids/" + name for name in LEVELS])
        files["mask.asc"] = SMALL["mask.asc"]
        self.project(files)
        (self.folder / "grids").chmod(0o500)
        result = self.run_binary(prefix=self.prefix)
        self.assert_ends(result, 1, refused(b"level grid 1", 11,
                                            b"{DIR}/grids/ghg.asc: its folder cannot be written"))
        self.assertFalse((self.folder / "run.log").exists())
        self.assert_on_disk()

    def test_level_grid_not_readable(self):
        self.project(SMALL)
        (self.folder / "glg.asc").chmod(0)
        result = self.run_binary(prefix=self.prefix)
        self.assert_ends(result, 1, refused(b"level grid 2", 13, b"{DIR}/glg.asc: cannot be read"))
        self.assert_on_disk()


class UnreadableGridTest(FaultTestCase):
    def test_read_refused(self):
        """A file whose reads fail (the process's own memory at address 0 gives an I/O error),
        named as the mask, which is only read: found as the grids are read before anything
        changes."""
        files = dict(SMALL)
        files["Tarvelin.str"] = steering(mask=b"/proc/self/mem")
        self.project(files)
        result = self.run_binary()
        self.assert_ends(result, 1, refused(b"mask grid", 9, b"/proc/self/mem: severe error 39: "
                                                             b"error during read"))
        self.assertFalse((self.folder / "run.log").exists())
        self.assert_on_disk()

    @only_on_linux(FILE_KINDS)
    def test_names_that_are_no_regular_files(self):
        """A folder or a named pipe named as a grid is found before anything changes."""
        for kind, make in [("folder", os.mkdir), ("named pipe", os.mkfifo)]:
            with self.subTest(kind):
                self.before = {}
                for path in self.folder.iterdir():
                    path.unlink() if not path.is_dir() else path.rmdir()
                files = dict(SMALL)
                del files["gvg.asc"]
                self.project(files)
                make(self.folder / "gvg.asc")
                result = self.run_binary()
                self.assert_ends(result, 1, refused(b"level grid 3", 15,
                                                    b"{DIR}/gvg.asc: not a regular file"))
                self.assertFalse((self.folder / "run.log").exists())
                self.assert_on_disk()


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
