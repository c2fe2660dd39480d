"""Checks made before a run changes anything: entries missing from the steering file, grids that
are missing, not regular files or cannot be read, two entries naming one file, a log entry that
names an input, names that may have been cut, device nodes, immutable files, and runs that
refuse to start while another run holds one of their files. A refused run writes one line on
standard error and leaves the folder exactly as it was: no log, no replacement, no deletion."""

import fcntl
import os
import shutil
import signal
import stat
import subprocess
import unittest

from faults import (FILE_KINDS, FILE_MODES, IS_ROOT, LEVELS, WINDOWS, SafeRunTestCase, disk_state,
                    flocked, grid, header, in_use, lines, only_on_linux, read_until, refusal,
                    small_files, steering, without_permission_override, written)
from harness import HEADER, delta_entry

OUT = written(4, 2, b"0.5000000")
SUCCESS = b"Successful end of tarvelin\r\n"
NOT_FOUND = b"file not found"
NOT_REGULAR = b"not a regular file"


def same_as(entry):
    return b"the same file as the " + entry + b" entry"


def cut_steering(keep):
    """The steering file of small_files() with only its first `keep` lines."""
    return b"".join(steering().splitlines(keepends=True)[:keep])


class MissingEntryTest(SafeRunTestCase):
    def test_cases(self):
        full = steering().splitlines(keepends=True)
        rows = [
            # name, steering file, refusal
            ("ends after the second level grid", cut_steering(13),
             refusal("level grid 3", b"the question line is missing", 14)),
            ("ends after the fourth level grid's question", cut_steering(16),
             refusal("level grid 4", b"the answer line is missing")),
            ("third level grid's question lower case",
             b"".join(full[:13] + [b"q Groundwater level?\r\n"] + full[14:]),
             refusal("level grid 3", b"the question line is missing", 14)),
            ("first level grid's answer in column 2",
             b"".join(full[:10] + [b" A ghg.asc\r\n"] + full[11:]),
             refusal("level grid 1", b"the answer line is missing")),
            ("ends before the author", cut_steering(17),
             refusal("author", b"the entry is missing", 18)),
            ("ends after the author's question", cut_steering(18),
             refusal("author", b"the answer line is missing")),
            # Lines are counted, not assumed.
            ("header of six lines", lines(b"Title", b"More", b"And more") + cut_steering(13),
             refusal("level grid 3", b"the question line is missing", 17)),
            ("lines ended by LF alone", cut_steering(13).replace(b"\r\n", b"\n"),
             refusal("level grid 3", b"the question line is missing", 14)),
        ]
        for name, steering_file, line in rows:
            with self.subTest(name):
                self.fresh({**small_files(), "Tarvelin.str": steering_file})
                self.run_refused(line)

    def test_runs_that_need_no_more_entries(self):
        """An author given as one line without a question, and a delta too small to change
        anything followed by nothing: the run goes on as always."""
        rows = [
            # name, steering file, grids rewritten
            ("author on one line", steering(author=[b"tester"]), LEVELS),
            ("no change, nothing after the delta", cut_steering(7), ()),
            ("no change, a broken entry after the delta",
             cut_steering(7) + lines(b"q Mask?", b"A  missing.asc"), ()),
        ]
        for name, steering_file, rewritten in rows:
            with self.subTest(name):
                if not rewritten:
                    steering_file = steering_file.replace(b"A  0.5", b"A  0.0009")
                self.fresh({**small_files(), "Tarvelin.str": steering_file})
                result = self.run_binary()
                self.assert_ends(result, 0, SUCCESS)
                self.assert_on_disk(rewritten, OUT)

    def test_entries_left_to_the_run(self):
        """A delta that does not convert is reported by the run as before, even when later
        entries are missing too; so is a log entry without its question."""
        rows = [
            # name, steering file, exit code, line on standard error
            ("delta not a number, nothing after it",
             lines(*HEADER, b"Q Log?", b"A  run.log", *delta_entry(b"abc")), 1,
             b"Error in steering file, no real was read\r\n"),
            ("log question missing", lines(*HEADER, b"A  run.log"), 1,
             b"Error in steering file\r\n"),
        ]
        for name, steering_file, code, first_line in rows:
            with self.subTest(name):
                self.fresh({"Tarvelin.str": steering_file})
                self.assert_ends(self.run_binary(), code, first_line)


@only_on_linux(FILE_MODES + "; " + FILE_KINDS)
class GridFileTest(SafeRunTestCase):
    """Each named grid must exist, be a regular file and be readable, and each level grid's
    folder must be writable; the first entry that fails is reported."""

    def setUp(self):
        super().setUp()
        self.prefix = without_permission_override(self)

    def test_cases(self):
        def remove(name):
            return lambda folder: (folder / name).unlink()

        def replace_by_pipe(name):
            return lambda folder: ((folder / name).unlink(), os.mkfifo(folder / name))

        def dangling_link(name):
            return lambda folder: ((folder / name).unlink(), (folder / name).symlink_to("gone"))

        def unreadable(name):
            return lambda folder: (folder / name).chmod(0)

        rows = [
            # name, change to the folder, refusal
            ("third level grid missing", remove("gvg.asc"),
             refusal("level grid 3", b"{DIR}/gvg.asc: " + NOT_FOUND)),
            ("first level grid a dangling link", dangling_link("ghg.asc"),
             refusal("level grid 1", b"{DIR}/ghg.asc: " + NOT_FOUND)),
            # Opened for reading, a named pipe would wait for a writer for ever.
            ("mask a named pipe", replace_by_pipe("mask.asc"),
             refusal("mask grid", b"{DIR}/mask.asc: " + NOT_REGULAR)),
            ("mask not readable", unreadable("mask.asc"),
             refusal("mask grid", b"{DIR}/mask.asc: cannot be read")),
            # The first failure in entry order is the one reported.
            ("mask and a level grid missing",
             lambda folder: (remove("gxg.asc")(folder), remove("mask.asc")(folder)),
             refusal("mask grid", b"{DIR}/mask.asc: " + NOT_FOUND)),
        ]
        for name, change, line in rows:
            with self.subTest(name):
                self.fresh(small_files())
                change(self.folder)
                self.before = {n: d for n, d in self.before.items()
                               if (self.folder / n).is_file()}
                self.run_refused(line, prefix=self.prefix)

    def test_what_a_run_may_use(self):
        """A mask in a read-only folder (it is only read), grids named through symbolic links,
        and names that end just before the last column of the answer line."""
        long_name = "m" * 196

        def mask_in_read_only_folder(folder):
            (folder / "in").mkdir()
            (folder / "mask.asc").rename(folder / "in" / "mask.asc")
            (folder / "in").chmod(0o500)

        def linked_mask(folder):
            (folder / "mask.asc").rename(folder / "real-mask.asc")
            (folder / "mask.asc").symlink_to("real-mask.asc")

        def long_mask(folder):
            (folder / "mask.asc").rename(folder / long_name)

        rows = [
            # name, steering entries, change to the folder
            ("mask in a read-only folder", {"mask": b"in/mask.asc"}, mask_in_read_only_folder),
            ("mask a symbolic link", {}, linked_mask),
            ("mask name of 196 characters", {"mask": long_name.encode()}, long_mask),
        ]
        for name, entries, change in rows:
            with self.subTest(name):
                self.fresh(small_files(**entries))
                change(self.folder)
                self.before = {n: d for n, d in self.before.items() if n in LEVELS}
                result = self.run_binary(prefix=self.prefix)
                self.assert_ends(result, 0, SUCCESS)
                self.assert_on_disk(LEVELS, OUT)


class NameCutTest(SafeRunTestCase):
    def test_cases(self):
        """A name that goes on beyond column 200 of its answer line would be cut: the file of the
        first 197 characters exists, but is not taken."""
        name = "n" * 198
        rows = [
            # entry, steering entries
            ("log file", {"log": name.encode()}),
            ("mask grid", {"mask": name.encode()}),
            ("level grid 3", {"levels": [*LEVELS[:2], name, LEVELS[3]]}),
        ]
        for entry, entries in rows:
            with self.subTest(entry):
                files = small_files(**entries)
                files[name[:197]] = files["mask.asc"] if entry != "log file" else b"an old log\r\n"
                self.fresh(files)
                self.run_refused(refusal(entry, b"the name goes on beyond the last column of its "
                                                b"answer line and would be cut"),
                                 stdin=b"y\n")


class SameFileTest(SafeRunTestCase):
    """Two entries naming one file, compared by device and inode."""

    def test_cases(self):
        def hard_link(folder):
            os.link(folder / "ghg.asc", folder / "hard.asc")

        def symbolic_link(folder):
            (folder / "soft.asc").symlink_to("glg.asc")

        rows = [
            # name, steering entries, change to the folder, refusal
            ("one level grid twice", {"levels": ["ghg.asc", "ghg.asc", "gvg.asc", "gxg.asc"]},
             None, refusal("level grid 2", b"{DIR}/ghg.asc: " + same_as(b"level grid 1"))),
            ("./ before the name", {"levels": ["ghg.asc", "glg.asc", "./ghg.asc", "gxg.asc"]},
             None, refusal("level grid 3", b"{DIR}/./ghg.asc: " + same_as(b"level grid 1"))),
            ("a hard link", {"levels": ["ghg.asc", "glg.asc", "gvg.asc", "hard.asc"]},
             hard_link, refusal("level grid 4", b"{DIR}/hard.asc: " + same_as(b"level grid 1"))),
            ("a symbolic link", {"levels": ["ghg.asc", "glg.asc", "soft.asc", "gxg.asc"]},
             symbolic_link,
             refusal("level grid 3", b"{DIR}/soft.asc: " + same_as(b"level grid 2"))),
            ("the mask as a level grid", {"levels": ["ghg.asc", "glg.asc", "gvg.asc", "mask.asc"]},
             None, refusal("level grid 4", b"{DIR}/mask.asc: " + same_as(b"mask grid"))),
            ("the mask through its full path",
             {"levels": ["{DIR}/mask.asc", "glg.asc", "gvg.asc", "gxg.asc"]}, None,
             refusal("level grid 1", b"{DIR}/mask.asc: " + same_as(b"mask grid"))),
            ("the log named as the steering file", {"log": b"Tarvelin.str"}, None,
             refusal("log file", b"{DIR}/Tarvelin.str: the steering file itself")),
            ("the log named as the mask", {"log": b"mask.asc"}, None,
             refusal("log file", b"{DIR}/mask.asc: " + same_as(b"mask grid"))),
            ("the log named as a level grid through a hard link", {"log": b"hard.asc"},
             hard_link, refusal("log file", b"{DIR}/hard.asc: " + same_as(b"level grid 1"))),
        ]
        for name, entries, change, line in rows:
            with self.subTest(name):
                if "levels" in entries:
                    entries = {"levels": [n.replace("{DIR}", str(self.folder))
                                          for n in entries["levels"]]}
                self.fresh(small_files(**entries))
                if change:
                    change(self.folder)
                # Answered yes should the run ask whether the log may be deleted.
                self.run_refused(line, stdin=b"y\n")

    def test_steering_file_named_as_a_grid(self):
        """The steering file named as a level grid is no grid: the run must not lower the grids
        before it and then stop on the steering file's header, or running again lowers them
        twice. Refused before anything changes, whatever the words of the problem."""
        self.fresh(small_files(levels=["ghg.asc", "Tarvelin.str", "gvg.asc", "gxg.asc"]))
        state = disk_state(self.folder)
        result = self.run_binary(stdin=b"\n")
        start = b"tarvelin: level grid 2 entry (Tarvelin.str line 13): {DIR}/Tarvelin.str: "
        self.assertEqual((result.code, result.stderr[:len(start)]), (1, start),
                         result.stdout[-200:])
        self.assertEqual(disk_state(self.folder), state, "the folder was changed")

    def test_log_named_as_the_steering_file_in_a_run_without_change(self):
        files = {"Tarvelin.str": cut_steering(7).replace(b"run.log", b"./Tarvelin.str")
                 .replace(b"A  0.5", b"A  0")}
        self.fresh(files)
        self.run_refused(refusal("log file", b"{DIR}/./Tarvelin.str: the steering file itself"),
                         stdin=b"y\n")


class TypedLogNameTest(SafeRunTestCase):
    """The log exists and may not be deleted; a name typed at the console that names an input,
    the steering file or an existing file that is not regular is asked for again."""

    def test_cases(self):
        question = b"\r\n " + b"old.log".ljust(200) + b" Already exists. Delete? (Y/N): "
        asked_again = (question + b"\r\nError in steering file\r\nName steering file is: "
                       + b" Fout; uitvoerfile is: " + b"\r\n")
        rows = [
            # typed name, change to the folder
            (b"Tarvelin.str", None),
            (b"./Tarvelin.str", None),
            (b"   Tarvelin.str", None),
            (b"mask.asc", None),
            (str(self.folder / "mask.asc").encode(), None),
            (b"gxg.asc", None),
            (b"hard.asc", lambda folder: os.link(folder / "glg.asc", folder / "hard.asc")),
            (b"sub", lambda folder: (folder / "sub").mkdir()),
        ]
        if IS_ROOT and not WINDOWS:  # a device file (see FILE_KINDS)
            rows.append((b"null.dev", lambda folder: os.mknod(
                folder / "null.dev", stat.S_IFCHR | 0o666, os.makedev(1, 3))))
        for typed, change in rows:
            with self.subTest(typed=typed):
                files = small_files(log=b"old.log")
                files["old.log"] = b"an old log\r\n"
                self.fresh(files)
                if change:
                    change(self.folder)
                result = self.run_binary(stdin=b"n\n" + typed + b"\nnew.log\n")
                self.assert_ends(result, 0, SUCCESS)
                self.assertTrue(result.stdout.startswith(b"\r\n\r\nRunning Tarvelin\r\n\r\n"
                                                         + asked_again + b"Reading model area"),
                                result.stdout)
                self.assertIn(b"Successful end of Tarvelin", (self.folder / "new.log")
                              .read_bytes())
                # hard.asc is glg.asc, rewritten with it.
                self.assert_on_disk(LEVELS, OUT)
                if typed == b"sub":
                    self.assertTrue((self.folder / "sub").is_dir())
                if typed == b"null.dev":
                    self.assertTrue(stat.S_ISCHR((self.folder / "null.dev").lstat().st_mode))


@unittest.skipUnless(IS_ROOT, "needs root to make device nodes")
@only_on_linux(FILE_KINDS)
class DeviceTest(SafeRunTestCase):
    """Device nodes made in the test's folder (the null device's numbers): never read as a grid,
    never replaced, never deleted."""

    def test_cases(self):
        rows = [
            # name, steering entries, refusal
            ("mask", {"mask": b"node"}, refusal("mask grid", b"{DIR}/node: " + NOT_REGULAR)),
            ("second level grid", {"levels": ["ghg.asc", "node", "gvg.asc", "gxg.asc"]},
             refusal("level grid 2", b"{DIR}/node: " + NOT_REGULAR)),
            ("log", {"log": b"node"},
             refusal("log file", b"{DIR}/node: exists and is not a regular file")),
        ]
        for name, entries, line in rows:
            with self.subTest(name):
                self.fresh(small_files(**entries))
                os.mknod(self.folder / "node", stat.S_IFCHR | 0o666, os.makedev(1, 3))
                self.run_refused(line, stdin=b"y\n")
                self.assertEqual((self.folder / "node").lstat().st_rdev, os.makedev(1, 3))

    def test_log_a_folder(self):
        self.fresh(small_files(log=b"logs"))
        (self.folder / "logs").mkdir()
        self.run_refused(refusal("log file", b"{DIR}/logs: exists and is not a regular file"),
                         stdin=b"y\n")


class ImmutableFileTest(SafeRunTestCase):
    """Files made immutable (no process may write, rename over or delete them, root included)."""

    def setUp(self):
        super().setUp()
        probe = self.folder / "probe"
        probe.write_bytes(b"")
        if shutil.which("chattr") is None or subprocess.run(
                ["chattr", "+i", probe], capture_output=True, check=False).returncode != 0:
            self.skipTest("the file system offers no immutable files")
        self.immutable(probe, False)
        probe.unlink()

    def immutable(self, path, on=True):
        subprocess.run(["chattr", "+i" if on else "-i", path], check=True)
        if on:
            self.addCleanup(subprocess.run, ["chattr", "-i", path], check=False)

    def test_inputs_are_opened_read_only(self):
        for name in ("Tarvelin.str", "mask.asc"):
            with self.subTest(name):
                self.fresh(small_files())
                self.immutable(self.folder / name)
                try:
                    self.assert_ends(self.run_binary(), 0, SUCCESS)
                    self.assert_on_disk(LEVELS, OUT)
                finally:
                    self.immutable(self.folder / name, False)

    @only_on_linux("Wine's check of the right to add a file does not see an immutable folder")
    def test_level_grid_folder(self):
        files = small_files(levels=["ghg.asc", "glg.asc", "grids/gvg.asc", "gxg.asc"])
        files["grids/gvg.asc"] = files.pop("gvg.asc")
        self.fresh(files)
        self.immutable(self.folder / "grids")
        self.run_refused(refusal("level grid 3",
                                 b"{DIR}/grids/gvg.asc: its folder cannot be written"))

    @only_on_linux("the immutable flag is a Linux file attribute; Windows has read-only files")
    def test_level_grid(self):
        """A grid that cannot be replaced is found before anything changes."""
        self.fresh(small_files())
        self.immutable(self.folder / "gvg.asc")
        self.run_refused(refusal("level grid 3", b"{DIR}/gvg.asc: may not be replaced "
                                 b"(immutable or append-only)"))


class LockTest(SafeRunTestCase):
    """Another run's locks, taken here as that run takes them."""

    @only_on_linux("the other run's lock is taken with flock(2), which a Windows lock does not meet")
    def test_locks_held_elsewhere(self):
        rows = [
            # file, lock, refusal (None: the run goes on)
            ("Tarvelin.str", fcntl.LOCK_EX, in_use()),
            ("Tarvelin.str", fcntl.LOCK_SH, in_use()),
            ("run.log", fcntl.LOCK_EX,
             refusal("log file", b"{DIR}/run.log: in use by another run of tarvelin")),
            ("mask.asc", fcntl.LOCK_EX,
             refusal("mask grid", b"{DIR}/mask.asc: in use by another run of tarvelin")),
            ("mask.asc", fcntl.LOCK_SH, None),
            ("glg.asc", fcntl.LOCK_EX,
             refusal("level grid 2", b"{DIR}/glg.asc: in use by another run of tarvelin")),
            ("gxg.asc", fcntl.LOCK_SH,
             refusal("level grid 4", b"{DIR}/gxg.asc: in use by another run of tarvelin")),
        ]
        for name, lock, line in rows:
            with self.subTest(name=name, shared=lock == fcntl.LOCK_SH):
                self.fresh({**small_files(), "run.log": b"an old log\r\n"})
                with flocked(self.folder / name, lock):
                    if line is None:
                        result = self.run_binary(stdin=b"y\n")
                    else:
                        self.run_refused(line, stdin=b"y\n")
                if line is None:
                    self.assert_ends(result, 0, SUCCESS)
                    del self.before["run.log"]
                    self.assert_on_disk(LEVELS, OUT)

    def test_two_runs_in_one_folder(self):
        """The second run, started while the first waits at a console question, is refused; the
        first then lowers every grid once."""
        self.fresh({**small_files(), "run.log": b"an old log\r\n"})
        first = self.held_at_delete_question()
        self.run_refused(in_use())
        _, stderr = first.communicate(b"y\n")
        self.assertEqual((first.returncode, stderr), (0, SUCCESS))
        del self.before["run.log"]
        self.assert_on_disk(LEVELS, OUT)

    def test_two_folders(self):
        """Two scenarios name files of a third folder by their full paths; the first, which
        shares the mask and the third level grid, waits at a console question while the second
        runs."""
        shared = self.folder / "shared"
        rows = [
            # name, the second scenario's grids in "shared", its refusal (None: it runs)
            ("sharing the mask", {"mask.asc": "mask.asc"}, None),
            ("sharing a level grid", {"gvg.asc": "gvg.asc"},
             refusal("level grid 3", str(shared / "gvg.asc").encode()
                     + b": in use by another run of tarvelin")),
            ("the first one's mask as a level grid", {"ghg.asc": "mask.asc"},
             refusal("level grid 1", str(shared / "mask.asc").encode()
                     + b": in use by another run of tarvelin")),
        ]
        for name, shares, line in rows:
            with self.subTest(name):
                self.fresh({})
                self.project({"shared/" + n: d for n, d in small_files().items()
                              if n in ("mask.asc", "gvg.asc")})
                self.scenario("one", {"mask.asc": "mask.asc", "gvg.asc": "gvg.asc"})
                self.project({"one/run.log": b"an old log\r\n"})
                self.scenario("two", shares)
                held = self.held_at_delete_question(self.folder / "one")
                if line is None:
                    result = self.run_binary(folder=self.folder / "two")
                    self.assert_ends(result, 0, SUCCESS)
                else:
                    self.run_refused(line, folder=self.folder / "two")
                _, stderr = held.communicate(b"y\n")
                self.assertEqual((held.returncode, stderr), (0, SUCCESS))
                lowered = {"shared/gvg.asc", *("one/" + n for n in LEVELS)}
                if line is None:
                    lowered.update("two/" + n for n in LEVELS)
                self.before = {n: d for n, d in self.before.items() if not n.endswith(".log")}
                self.assert_on_disk(lowered, OUT)

    def test_two_folders_writing_one_log(self):
        """The first scenario has made the log both name and is held (stopped) while it reads
        its grids: the second is refused, and a name typed for its own log that names the first
        one's is asked for again."""
        log = str(self.folder / "shared.log").encode()
        self.project({"one/" + n: d for n, d in small_files(1500, 1500, log=log).items()})
        self.project({"two/" + n: d for n, d in small_files(log=log).items()})
        held = self.start_binary(self.folder / "one")
        read_until(held.stdout, b"Reading model area\r\n")
        held.send_signal(signal.SIGSTOP)
        self.addCleanup(held.send_signal, signal.SIGCONT)
        self.run_refused(refusal("log file", log + b": in use by another run of tarvelin"),
                         folder=self.folder / "two", stdin=b"y\n")

        self.project({"two/Tarvelin.str": small_files(log=b"two.log")["Tarvelin.str"],
                      "two/two.log": b"an old log\r\n"})
        result = self.run_binary(folder=self.folder / "two", stdin=b"n\n" + log + b"\nnew.log\n")
        self.assert_ends(result, 0, SUCCESS)
        self.assertIn(b"Name steering file is:  Fout; uitvoerfile is: \r\n", result.stdout)
        self.assertTrue((self.folder / "two" / "new.log").exists())
        held.send_signal(signal.SIGCONT)
        _, stderr = held.communicate()
        self.assertEqual((held.returncode, stderr), (0, SUCCESS))
        self.assertIn(b"Logfile created", (self.folder / "shared.log").read_bytes())
        self.before = {n: d for n, d in self.before.items() if not n.startswith("one/")}
        self.assert_on_disk(["two/" + n for n in LEVELS], OUT)

    def scenario(self, folder, shares):
        """A scenario in a folder of its own; `shares` maps the names of the grids it shares to
        the files in the folder "shared", named by their full paths."""
        def name(grid_name):
            if grid_name in shares:
                return str(self.folder / "shared" / shares[grid_name])
            return grid_name

        files = small_files(mask=name("mask.asc").encode(), levels=[name(n) for n in LEVELS])
        self.project({folder + "/" + n: d for n, d in files.items() if n not in shares})

if __name__ == "__main__":
    unittest.main()
