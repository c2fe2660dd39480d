"""The pause after a grid header that holds a word where a number belongs (met as the grids are
read before anything changes). Typed at a terminal, a
line is run as a command and the pause asks again; lines that come from a pipe or a file are
never run: the pause reads one line and the run goes on to its end."""

import os
import unittest

from faults import (LEVELS, Result, SafeRunTestCase, grid, grid_refusal, header, only_on_linux,
                    read_until, steering)

PROMPT = b"Program aborted\n"
# The run is refused after the pause, before anything changes.
REFUSED = grid_refusal("mask.asc", b"Error reading heading")
COMMAND = b"touch ran\n"


def paused_project():
    """The mask's header holds a word for its row count."""
    return {"Tarvelin.str": steering(), "mask.asc": grid(header(4, b"many"), b"4*1"),
            **{name: grid(header(4, 1), b"4*1.0") for name in LEVELS}}


class PauseTest(SafeRunTestCase):
    def test_console_input_not_a_terminal(self):
        """As `yes "touch ran" | tarvelin` would feed it, and from a file."""
        many = COMMAND * 200
        rows = [
            # name, console input, given as a file
            ("pipe of commands", many, False),
            ("pipe of a command, then an empty line", COMMAND + b"\n", False),
            ("file of commands", many, True),
        ]
        for name, typed, as_file in rows:
            with self.subTest(name):
                self.fresh(paused_project())
                if as_file:
                    (self.folder / "commands.txt").write_bytes(typed)
                    with open(self.folder / "commands.txt", "rb") as data:
                        proc = self.start_binary(stdin=data)
                        stdout, stderr = proc.communicate()
                    result = Result(proc.returncode, stdout, stderr, self.folder)
                else:
                    result = self.run_binary(stdin=typed)
                self.assert_ends(result, 1, REFUSED)
                self.assertFalse((self.folder / "ran").exists(), "a line was run as a command")
                self.assertEqual(result.stdout.count(PROMPT), 1, result.stdout[-300:])
                self.assertTrue(result.stdout.endswith(PROMPT), result.stdout[-300:])
                self.assert_on_disk()

    @only_on_linux("a Linux pseudo-terminal is no Windows console")
    def test_console_input_a_terminal(self):
        """A command typed at the pause is run, and the prompt shown again; an empty line goes
        on."""
        self.fresh(paused_project())
        controller, terminal = os.openpty()
        self.addCleanup(os.close, controller)
        try:
            proc = self.start_binary(stdin=terminal)
        finally:
            os.close(terminal)
        read_until(proc.stdout, PROMPT)
        os.write(controller, COMMAND)
        read_until(proc.stdout, PROMPT)
        self.assertTrue((self.folder / "ran").exists(), "the typed command was not run")
        os.write(controller, b"\n")
        stdout, stderr = proc.communicate()
        self.assertEqual((proc.returncode, stdout), (1, b""))
        self.assertEqual(Result(1, b"", stderr, self.folder).stderr, REFUSED)
        self.assert_on_disk()


if __name__ == "__main__":
    unittest.main()
