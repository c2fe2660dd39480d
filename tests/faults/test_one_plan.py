"""The files of a run planned, checked and held before anything changes, and the four grids
replaced together: each case runs a command on a small project and compares the exit code, the
first line on standard error, and every file's bytes, mode and modification time before and
after. A failure anywhere leaves all four grids as they were, so running again is always safe."""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import unittest

from faults import (DELETE_QUESTION, END_OF_CONSOLE, FILE_KINDS, IS_ROOT, LEVELS, SIGNALS,
                    TIMEOUT_SECONDS, WINDOWS, SafeRunTestCase, available_memory, file_states, grid,
                    grid_refusal, header, only_on_linux, read_until, report, small_files, steering,
                    with_placeholders, written)
from harness import HEADER, LOG_ENTRY, SUCCESS, lines, posix_paths

LOWERED = written(4, 2, b"0.5000000")
FOURTH = "gxg.asc"


def with_grid(name, head, *rows):
    """The small project with one grid made of these header lines and rows."""
    return {**small_files(), name: grid(head, *rows)}


def head_with(line, position):
    head = header(4, 2)
    head[position] = line
    return head


class PlanTestCase(SafeRunTestCase):
    def run_case(self, files, code, first_line, arguments=(), stdin=b"", log_made=False):
        """Runs the command on the files: it must end with the exit code and first line on
        standard error, and leave every file as it was (bytes, mode, time); the log is the only
        file it may make."""
        self.fresh(files)
        before = file_states(self.folder)
        result = self.run_binary(stdin=stdin, arguments=arguments)
        self.assert_ends(result, code, first_line)
        after = file_states(self.folder)
        self.assertEqual(after.pop("run.log", None) is not None, log_made, "the log")
        self.assertEqual(after, before)


class WrittenFilesTest(PlanTestCase):
    def test_files_that_coincide(self):
        """Every file the run writes is compared with every other it reads or writes by what it
        is, or, when it does not exist yet, by its folder and name: none may be another."""
        in_folder = {"Tarvelin.str": small_files()["Tarvelin.str"],
                     **{"in/" + n: d for n, d in small_files().items() if n != "Tarvelin.str"}}
        in_folder["Tarvelin.str"] = small_files(
            mask=b"in/mask.asc", levels=["in/Tarvelin.str", *("in/" + n for n in LEVELS[1:])]
        )["Tarvelin.str"]
        in_folder["in/Tarvelin.str"] = in_folder.pop("in/ghg.asc")
        rows = [
            # name, files (besides an empty folder "out"), arguments, refusal
            ("-o out with the log entry out/ghg.asc", small_files(log=b"out/ghg.asc"),
             ("-o", "out"),
             b"tarvelin: level grid 1 output entry (Tarvelin.str line 11): {DIR}/out/ghg.asc: "
             b"the same file as the log file entry; nothing was changed\r\n"),
            ("-o ./out --summary out/ghg.asc", small_files(), ("-o", "./out", "--summary",
                                                              "out/ghg.asc"),
             b"tarvelin: summary: {DIR}/out/ghg.asc: the same file as the level grid 1 output "
             b"entry; nothing was changed\r\n"),
            ("--summary ./run.log before the log exists", small_files(),
             ("--summary", "./run.log"),
             b"tarvelin: summary: {DIR}/./run.log: the same file as the log file entry; nothing "
             b"was changed\r\n"),
            ("a level grid in/Tarvelin.str written with -o .", in_folder, ("-o", "."),
             b"tarvelin: level grid 1 output entry (Tarvelin.str line 11): "
             b"{DIR}/./Tarvelin.str: the steering file itself; nothing was changed\r\n"),
        ]
        for name, files, arguments, refusal in rows:
            with self.subTest(name):
                self.run_case({**files, "out/.keep": b""}, 1, refusal, arguments)


class OutputLockTest(SafeRunTestCase):
    def test_two_runs_into_one_empty_folder(self):
        """Two scenarios (deltas 0.10 and 0.50) started together, writing the same new grids into
        one empty folder, 20 times over: each try leaves the four grids of one scenario, never
        some of each; a run that finds the other holding its new grids is refused before it
        changes anything."""
        lowered = {b"0.10": written(4, 2, b"0.9000000"), b"0.50": LOWERED}
        for attempt in range(20):
            with self.subTest(attempt=attempt):
                self.fresh({**{f"{d.decode()}/{n}": data
                               for d in lowered
                               for n, data in small_files(delta=d).items()},
                            "out/.keep": b""})
                out = self.folder / "out"
                # Lock files of their own, apart from those that runs of other tests, killed on
                # purpose, leave behind in a folder whose number `out` may have been given again.
                locks = self.folder / "locks"
                locks.mkdir()
                runs = [self.start_binary(self.folder / d.decode(), ("-o", str(out)),
                                          env={"TMPDIR": str(locks)}, stdin=subprocess.DEVNULL)
                        for d in lowered]
                for run in runs:
                    _, stderr = run.communicate(timeout=TIMEOUT_SECONDS)
                    self.assertIn(
                        (run.returncode, with_placeholders(stderr, bytes(self.folder))),
                        [(0, SUCCESS)] + [(1, b"tarvelin: level grid %d output entry (Tarvelin.str "
                                              b"line %d): {DIR}/out/%s: in use by another run of "
                                              b"tarvelin; nothing was changed\r\n"
                                           % (n + 1, 11 + 2 * n, name.encode()))
                                          for n, name in enumerate(LEVELS)])
                grids = {(self.folder / "out" / n).read_bytes() for n in LEVELS}
                self.assertEqual(len(grids), 1, "grids of both scenarios")
                self.assertIn(grids.pop(), lowered.values())
                self.assertFalse(list((self.folder / "out").glob(".tarvelin-*")))
                if not WINDOWS:  # the locks of the new grids' names are gone with the runs
                    info = out.stat()
                    self.assertEqual(list(locks.glob(
                        "tarvelin-%x-%x-*.lock" % (info.st_dev, info.st_ino))), [])


class ConsoleQuestionTest(SafeRunTestCase):
    def test_existing_log_without_console_input(self):
        """The check names the question on an existing log and how a run without console input
        ends there; such a run then ends so, with every file as it was."""
        self.fresh({**small_files(), "run.log": b""})
        before = file_states(self.folder)
        check = self.run_binary(arguments=("--check",))
        self.assertEqual((check.code, check.stderr), (0, b""))
        self.assertIn(b'\r\nConsole question: "Already exists. Delete? (Y/N): " about '
                      b"{DIR}/run.log; a run without console input ends there with exit code 24"
                      b"\r\n", with_placeholders(check.stdout, bytes(self.folder)))
        run = self.run_binary()
        self.assert_ends(run, 24, END_OF_CONSOLE)
        self.assertEqual(file_states(self.folder), before)


class CheckAsRunTest(SafeRunTestCase):
    def test_stops_on_the_entries_the_run_stops_on(self):
        """A check takes the run's steps: on a malformed entry it stops where the run stops, with
        the run's exit code and every byte of its message (a failure report's routine trace
        included), and changes nothing. The run is given Enter for its question on an existing
        log."""
        def changed(old, new):
            return steering().replace(old, new, 1)

        after_log = lines(*HEADER, *LOG_ENTRY)
        rows = [
            # name, steering file, an existing log
            ("the log entry's question line in lower case", changed(b"Q Name", b"q Name"), False),
            ("the log entry's answer line in lower case", changed(b"A  run.log", b"a  run.log"),
             False),
            ("the file ends inside the log entry", lines(*HEADER, LOG_ENTRY[0]), False),
            ("the delta's question line in lower case", changed(b"Q Change", b"q Change"), False),
            ("the delta's answer line in lower case", changed(b"A  0.5", b"a  0.5"), True),
            ("a word in the delta's field", changed(b"A  0.5", b"A  0.5 metre"), True),
            ("the file ends before the delta", after_log, False),
            ("the file ends after the delta's question", after_log + b"Q Change?\r\n", True),
            ("the mask entry's question line in lower case", changed(b"Q Mask", b"q Mask"),
             False),
            ("the author's answer line missing", changed(b"A  tester", b"tester"), True),
        ]
        for name, steering_file, log_exists in rows:
            with self.subTest(name):
                old_log = {"run.log": b"an old log\r\n"} if log_exists else {}
                self.fresh({**small_files(), "Tarvelin.str": steering_file, **old_log})
                before = file_states(self.folder)
                check = self.run_binary(arguments=("--check",))
                self.assertEqual(file_states(self.folder), before, "the check changed a file")
                self.assertEqual(check.stdout, b"")
                run = self.run_binary(stdin=b"y\n")
                self.assertNotEqual(run.code, 0, run.stderr)
                self.assertEqual((check.code, check.stderr), (run.code, run.stderr))

    def test_question_before_a_bad_delta(self):
        """The question on an existing log comes before the delta entry: a check names it in its
        summary even when it then stops on the delta, and a run without console input ends at
        it."""
        self.fresh({**small_files(delta=b"abc"), "run.log": b"an old log\r\n"})
        check = self.run_binary(arguments=("--check", "--summary", "s.json"))
        self.assert_ends(check, 1, b"Error in steering file, no real was read\r\n")
        summary = json.loads((self.folder / "s.json").read_text())
        self.assertEqual(posix_paths(summary["questions"]), [
            {"question": "Already exists. Delete? (Y/N): ", "file": str(self.folder / "run.log"),
             "exit_code_without_input": 24}])
        self.assert_ends(self.run_binary(), 24, END_OF_CONSOLE)


class FolderHandleTest(SafeRunTestCase):
    def run_re_pointing(self, link, target, arguments=()):
        """Starts a run, re-points the link `link` to `target` while the run waits at the log
        question, answers it, and checks that the run succeeds."""
        run = self.start_binary(arguments=arguments)
        read_until(run.stdout, DELETE_QUESTION)
        os.symlink(target, self.folder / "link")
        os.replace(self.folder / "link", self.folder / link)
        _, stderr = run.communicate(b"y\n", timeout=TIMEOUT_SECONDS)
        self.assertEqual((run.returncode, stderr), (0, SUCCESS))
        del self.before["run.log"]

    def test_output_folder_link_re_pointed(self):
        """`-o current`, a link to an empty folder, re-pointed to the input folder while the run
        waits at the log question: the new grids go into the folder that was checked, and the
        inputs stay as they were."""
        self.fresh({**small_files(), "run.log": b"an old log\r\n", "out/.keep": b""})
        os.symlink("out", self.folder / "current")
        self.run_re_pointing("current", ".", ("-o", "current"))
        self.assert_on_disk()
        for name in LEVELS:
            self.assertEqual((self.folder / "out" / name).read_bytes(), LOWERED, name)

    def test_grid_folder_link_re_pointed(self):
        """The grids named through `data`, a link to the folder `a`, re-pointed to `b` while the
        run waits at the log question: the run reads and replaces the grids it checked and
        locked, in `a`; those in `b` stay as they were."""
        files = small_files(mask=b"data/mask.asc", levels=["data/" + n for n in LEVELS])
        grids = {n: d for n, d in files.items() if n != "Tarvelin.str"}
        self.fresh({"Tarvelin.str": files["Tarvelin.str"], "run.log": b"an old log\r\n",
                    **{"a/" + n: d for n, d in grids.items()},
                    **{"b/" + n: d for n, d in grids.items()}})
        os.symlink("a", self.folder / "data")
        self.run_re_pointing("data", "b")
        self.assert_on_disk(["a/" + n for n in LEVELS], LOWERED)


class LogHandleTest(SafeRunTestCase):
    @only_on_linux(SIGNALS)
    def test_link_put_in_the_log_place(self):
        """A symbolic link put in the log's place while the run reads its grids receives none of
        the log's lines: the log is written through the handle it was made with."""
        victim = b"a file the run must not touch\r\n"
        self.fresh({**small_files(1500, 1500), "victim.txt": victim})
        run = self.start_binary(stdin=subprocess.DEVNULL)
        read_until(run.stdout, b"Reading model area\r\n")
        run.send_signal(signal.SIGSTOP)
        self.addCleanup(run.send_signal, signal.SIGCONT)
        os.symlink("victim.txt", self.folder / "link")
        os.replace(self.folder / "link", self.folder / "run.log")
        run.send_signal(signal.SIGCONT)
        _, stderr = run.communicate(timeout=TIMEOUT_SECONDS)
        self.assertEqual((run.returncode, stderr), (0, SUCCESS))
        self.assertEqual((self.folder / "victim.txt").read_bytes(), victim)


class AllOrNothingTest(PlanTestCase):
    def test_failures_in_each_grid(self):
        """A header that does not read or cannot be worked with is found before anything
        changes; a bad value or an early end of a body after earlier grids were written whole:
        all four stay as they were either way."""
        no_size = b"Cell size must be at least 1"
        no_dy = b"Grid header keyword missing: dy"
        for n, name in enumerate(LEVELS):
            unit = 24 + n
            rows = [
                # kind, grid, stdin, exit code, first line on standard error, log made
                ("cell size 0", with_grid(name, head_with(b"cellsize      0", 4), b"4*1.0",
                                          b"4*1.0"),
                 b"", 1, grid_refusal(name, no_size), False),
                ("a dx line without dy", with_grid(name, head_with(b"dx            10", 4),
                                                   b"4*1.0", b"4*1.0"),
                 b"", 1, grid_refusal(name, no_dy), False),
                ("ncols abc", with_grid(name, head_with(b"ncols         abc", 0), b"4*1.0",
                                        b"4*1.0"),
                 b"\n", 1, grid_refusal(name, b"Error reading heading"), False),
                ("a bad value in the body", with_grid(name, header(4, 2), b"4*1.0",
                                                      b"1.0 1.0 abc 1.0"),
                 b"", 59, report(59, b"syntax error in free-form input", unit,
                                 b"{DIR}/" + name.encode()), True),
                ("the body ends early", with_grid(name, header(4, 2), b"4*1.0"),
                 b"", 24, report(24, b"end-of-file during read", unit, b"{DIR}/" + name.encode()),
                 True),
            ]
            for kind, files, stdin, code, first_line, log_made in rows:
                with self.subTest(f"{kind} in {name}"):
                    self.run_case(files, code, first_line, stdin=stdin, log_made=log_made)

    def test_running_again_lowers_once(self):
        """A bad value in the third grid stops the run with every grid as it was; mended, the
        next run lowers each grid once."""
        files = with_grid("gvg.asc", header(4, 2), b"4*1.0", b"1.0 1.0 abc 1.0")
        self.run_case(files, 59, report(59, b"syntax error in free-form input", 26,
                                        b"{DIR}/gvg.asc"), log_made=True)
        (self.folder / "gvg.asc").write_bytes(small_files()["gvg.asc"])
        result = self.run_binary(stdin=b"y\n")
        self.assert_ends(result, 0, SUCCESS)
        self.before["gvg.asc"] = small_files()["gvg.asc"]
        self.assert_on_disk(LEVELS, LOWERED)

    def test_masks_that_would_empty_every_grid(self):
        """A mask of no columns is refused by the check and by the run, before anything
        changes; so is one without an active cell."""
        no_cells = grid_refusal("mask.asc",
                                b"the mask has no cells (a column or row count below 1)")
        rows = [
            # name, mask, arguments, refusal
            ("ncols 0, checked", grid(header(0, 2), b"", b""), ("--check",), no_cells),
            ("ncols 0", grid(header(0, 2), b"", b""), (), no_cells),
            ("every cell no-data, checked", grid(header(4, 2), b"4*-9999", b"4*-9999"),
             ("--check",),
             grid_refusal("mask.asc", b"the mask has no active cell: every level would become "
                                      b"no-data")),
        ]
        for name, mask, arguments, refusal in rows:
            with self.subTest(name):
                self.run_case({**small_files(), "mask.asc": mask}, 1, refusal, arguments)


class SteeringFileTest(SafeRunTestCase):
    @only_on_linux(FILE_KINDS)
    def test_named_pipe(self):
        """A named pipe as the steering file would keep the run, and the check, waiting for
        ever: refused."""
        for arguments in ((), ("--check",)):
            with self.subTest(arguments=arguments):
                files = small_files()
                del files["Tarvelin.str"]
                self.fresh(files)
                os.mkfifo(self.folder / "Tarvelin.str")
                before = file_states(self.folder)
                result = self.run_binary(arguments=arguments)
                self.assert_ends(result, 1, b"tarvelin: steering file: {DIR}/Tarvelin.str: not a "
                                            b"regular file; nothing was changed\r\n")
                self.assertEqual(file_states(self.folder), before)


class HeldRowsTest(SafeRunTestCase):
    @only_on_linux("the memory available is read as Linux tells it")
    def test_rows_held_at_once(self):
        """A mask whose rows would each fit the memory share of a store, but not the eight that
        the reading holds at once: refused before anything changes, where it used to take the
        memory of every row it held."""
        columns = available_memory() // 4 // 4 // 2  # half the share, in 4-byte values
        if columns >= 2**31:
            self.skipTest("more memory than a grid row can ask for")
        mask = grid(header(columns, 2), b"1")
        self.fresh({**small_files(), "mask.asc": mask})
        before = file_states(self.folder)
        result = self.run_binary()
        self.assert_ends(result, 1, grid_refusal("mask.asc", b"Grid too large: its stores need "
                                                             b"more than the memory available"))
        self.assertEqual(file_states(self.folder), before)


class NameTest(SafeRunTestCase):
    def test_names_of_197_characters(self):
        """The answer's 197 value columns hold a whole name: a log, a mask and a level grid of
        197 characters each."""
        log, mask, level = (c * 197 for c in "lmg")
        files = small_files(log=log.encode(), mask=mask.encode(),
                            levels=[level, *LEVELS[1:]])
        files[mask] = files.pop("mask.asc")
        files[level] = files.pop(LEVELS[0])
        self.fresh(files)
        result = self.run_binary()
        self.assert_ends(result, 0, SUCCESS)
        self.assertIn(b"Successful end of Tarvelin", (self.folder / log).read_bytes())
        self.assert_on_disk([level, *LEVELS[1:]], LOWERED)

    def test_steering_lines_ending_in_two_carriage_returns(self):
        """A steering file whose lines end in CR CR LF: the CR left before the line end is no part
        of a name, so the log is run.log."""
        files = small_files()
        files["Tarvelin.str"] = files["Tarvelin.str"].replace(b"\r\n", b"\r\r\n")
        self.fresh(files)
        result = self.run_binary()
        self.assert_ends(result, 0, SUCCESS)
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()),
                         sorted([*files, "run.log"]))
        self.assertIn(b"\r\nAuthor: tester" + b" " * 54 + b"\r\n",
                      (self.folder / "run.log").read_bytes())
        self.assert_on_disk(LEVELS, LOWERED)


@only_on_linux(SIGNALS)
@unittest.skipUnless(IS_ROOT and shutil.which("unshare"),
                     "needs root and unshare: hides /proc in a mount namespace of its own")
class WithoutProcTest(SafeRunTestCase):
    @unittest.skipIf("ASAN_OPTIONS" in os.environ,
                     "AddressSanitizer needs /proc to find the stacks it checks")
    def test_run(self):
        """Without /proc (a minimal container) an unnamed temporary file could never be named:
        the run writes named ones, and replaces every grid."""
        self.fresh(small_files())
        hide_proc = ("unshare", "--mount", "--", "sh", "-c",
                     'mount -t tmpfs none /proc && exec "$@"', "sh")
        result = self.run_binary(prefix=hide_proc)
        # A sanitizer's runtime may warn first that it cannot read /proc.
        self.assertEqual(result.code, 0, result.stderr)
        self.assertTrue(result.stderr.endswith(SUCCESS), result.stderr)
        self.assert_on_disk(LEVELS, LOWERED)


@unittest.skipUnless(os.environ.get("TARVELIN_FAILING_SYNC"),
                     "needs the library that makes syncs fail, preloaded into a native Linux run")
class FailedFolderSyncTest(SafeRunTestCase):
    def test_after_the_renames(self):
        """The folder's entries cannot be made durable after the four renames: the grids are in
        place, and the run says so instead of reporting a grid as failed; it ends as a run that
        has done its work, so that nobody runs it again."""
        self.fresh(small_files())
        preload = {"LD_PRELOAD": os.environ["TARVELIN_FAILING_SYNC"],
                   "TARVELIN_FAIL_FOLDER_SYNC": "1"}
        if "ASAN_OPTIONS" in os.environ:
            preload["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":verify_asan_link_order=0"
        result = self.run_binary(env=preload)
        self.assertEqual(result.code, 0, result.stderr)
        self.assertEqual(result.stderr,
                         b"tarvelin: the new grids are in place, but the entries of their folder "
                         b"could not be made durable: a crash of the machine may yet undo them "
                         b"(do not run again on them): {DIR}/\r\n" + SUCCESS)
        self.assert_on_disk(LEVELS, LOWERED)


if __name__ == "__main__":
    unittest.main()
