"""The console input ends at each console read of a run: before the answer to the question on an
existing log file, before each name typed at the console and each answer about an existing
file, before the line that ends a pause, and before the Enter asked for after a missing steering
header. Each ends the run with the end-of-file report on the console input (exit code 24) and
leaves every file as it was; given every line, the run goes on to its own end. The pause comes
as the grids are read before anything changes, and so before the log's question."""

import unittest

from faults import (END_OF_CONSOLE, LEVELS, FaultTestCase, grid, grid_refusal, header, lines,
                    steering, written)
from harness import SUCCESS


def answers(*typed):
    return [t + b"\n" for t in typed]


class ConsoleInputEndsTest(FaultTestCase):
    def check_every_read(self, files, typed, last_code, last_stderr, made=(), rewritten=()):
        """Runs once with each prefix of the typed lines: with fewer than all of them the run
        ends at the next console read, every file as it was; with all of them it ends as given,
        the grids in `rewritten` rewritten. `made`: files that the run creates once the line
        that names them has been typed (index of that line)."""
        for given in range(len(typed) + 1):
            with self.subTest(lines_given=given):
                self.before = {}
                for path in self.folder.iterdir():
                    path.unlink()
                self.project(files)
                result = self.run_binary(stdin=b"".join(typed[:given]))
                if given < len(typed):
                    self.assert_ends(result, 24, END_OF_CONSOLE)
                    self.assert_on_disk()
                else:
                    self.assert_ends(result, last_code, last_stderr)
                    self.assert_on_disk(rewritten, written(4, 1, b"0.5000000"))
                for name, typed_at in made:
                    self.assertEqual((self.folder / name).exists(), given > typed_at, name)

    def test_log_dialogue(self):
        """The log exists: refused; the typed name exists too: refused; a new name."""
        files = {"Tarvelin.str": steering(), "mask.asc": grid(header(4, 1), b"4*1"),
                 "run.log": b"an old log\r\n", "other.log": b"another old log\r\n",
                 **{name: grid(header(4, 1), b"4*1.0") for name in LEVELS}}
        typed = answers(b"n", b"other.log", b"N", b"new.log")
        self.check_every_read(files, typed, 0, SUCCESS, made=[("new.log", 3)], rewritten=LEVELS)

    def test_pause(self):
        """The mask's header holds a word where its row count should be: the run pauses as the
        grids are read before anything changes, and is refused after it."""
        files = {"Tarvelin.str": steering(), "mask.asc": grid(header(4, b"many"), b"4*1"),
                 "run.log": b"an old log\r\n",
                 **{name: grid(header(4, 1), b"4*1.0") for name in LEVELS}}
        self.check_every_read(files, answers(b""), 1,
                              grid_refusal("mask.asc", b"Error reading heading"))

    def test_missing_header(self):
        files = {"Tarvelin.str": lines(b"Q no header line", b"A  run.log")}
        self.check_every_read(files, answers(b""), 1, b"Kop ontbreekt in invoerfile\r\n")


if __name__ == "__main__":
    unittest.main()
