"""The log-file entry: the name taken from the answer line, and the console dialogue before an
existing file is replaced."""

import unittest

from harness import (BANNER, CONSOLE_IN, FINAL_RECORD, HEADER, NO_CHANGE_LOG, SUCCESS, Case,
                     E2ETestCase, delta_entry, lines, quiet, report)

OLD = b"an old log\r\n"
OTHER = b"another old log\r\n"


def steering(log_answer):
    return lines(*HEADER, b"Q Name of the log file?", log_answer, *delta_entry(b"0"))


def delete_question(name):
    return b"\r\n " + name.ljust(200) + b" Already exists. Delete? (Y/N): "


REFUSED = b"\r\nError in steering file\r\nName steering file is: "
DUTCH_QUESTION = b" File bestaat reeds. Weggooien? (J/N): "
DUTCH_REFUSED = b" Fout; uitvoerfile is: "


class LogEntryTest(E2ETestCase):
    def test_cases(self):
        rows = [
            # name, answer line, name of the created log
            ("name from column 4", b"A  run.log", "run.log"),
            ("column 3 is skipped", b"A xrun.log", "run.log"),
            ("leading and trailing blanks are not part of the name", b"A   run.log   ",
             "run.log"),
        ]
        for name, answer, log in rows:
            with self.subTest(name):
                self.check(Case(name, {"Tarvelin.str": steering(answer)},
                                stdout=BANNER + FINAL_RECORD, stderr=SUCCESS,
                                written={log: NO_CHANGE_LOG}))

    def test_name_that_may_have_been_cut(self):
        """A name that goes on beyond the end of its answer line would lose its end: no log is
        made under the first 197 characters, not even an existing one deleted."""
        long_name = b"n" * 198
        self.check(Case("cut name", {"Tarvelin.str": steering(b"A  " + long_name),
                                     long_name[:197].decode(): OLD},
                        code=1, stdout=BANNER,
                        stderr=b"tarvelin: log file entry (Tarvelin.str line 5): the name goes on "
                        b"beyond the last column of its answer line and would be cut; nothing "
                        b"was changed\r\n"))


class DialogueTest(E2ETestCase):
    """old.log exists and is named in the steering file; other.log exists as well."""

    def test_cases(self):
        question = delete_question(b"old.log")
        rows = [
            # name, console input, console output after the banner, file holding the log
            ("y deletes", b"y\n", question + b"\r\n", "old.log"),
            ("Y deletes", b"Y\n", question + b"\r\n", "old.log"),
            ("empty answer deletes", b"\n", question + b"\r\n", "old.log"),
            ("a word beginning with y deletes", b"yes\n", question + b"\r\n", "old.log"),
            ("an answer beginning with a blank deletes", b" no\n", question + b"\r\n",
             "old.log"),
            ("J refuses; a new typed name is created at once", b"J\nnew.log\n",
             question + REFUSED + b"\r\n", "new.log"),
            ("n refuses", b"n\nnew.log\n", question + REFUSED + b"\r\n", "new.log"),
            ("typed name with CR LF", b"N\r\nnew.log\r\n", question + REFUSED + b"\r\n",
             "new.log"),
            ("typed name with leading blanks", b"n\n   new.log\n", question + REFUSED + b"\r\n",
             "new.log"),
            ("typed name exists, J deletes", b"n\nother.log\nJ\n",
             question + REFUSED + DUTCH_QUESTION + b"\r\n", "other.log"),
            ("typed name exists, j deletes", b"n\nother.log\nj\n",
             question + REFUSED + DUTCH_QUESTION + b"\r\n", "other.log"),
            ("typed name exists, empty answer deletes", b"n\nother.log\n\n",
             question + REFUSED + DUTCH_QUESTION + b"\r\n", "other.log"),
            ("typed name exists, Y refuses", b"n\nother.log\nY\nnew.log\n",
             question + REFUSED + DUTCH_QUESTION + DUTCH_REFUSED + b"\r\n", "new.log"),
            # Refused twice; the first name of the steering file may be deleted when typed.
            ("asked until a name is accepted", b"n\nother.log\nn\nold.log\nJ\n",
             question + REFUSED + DUTCH_QUESTION + DUTCH_REFUSED + DUTCH_QUESTION + b"\r\n",
             "old.log"),
        ]
        for name, stdin, shown, log in rows:
            case = Case(name, self.files(), stdin=stdin, stdout=BANNER + shown + FINAL_RECORD,
                        stderr=SUCCESS, written={log: NO_CHANGE_LOG})
            # Quiet, the questions and answers stay as they are.
            for case in (case, quiet(case, stdout=shown)):
                with self.subTest(case.name):
                    self.check(case)

    def test_console_input_closed(self):
        question = delete_question(b"old.log")
        rows = [
            ("at the delete question", b"", question),
            ("at the typed name", b"n\n", question + REFUSED),
            ("at the Dutch question", b"n\nother.log\n", question + REFUSED + DUTCH_QUESTION),
        ]
        for name, stdin, shown in rows:
            case = Case(name, self.files(), stdin=stdin, code=24, stdout=BANNER + shown,
                        stderr=report(24, b"end-of-file during read", 5, CONSOLE_IN),
                        stderr_first_line=True)
            for case in (case, quiet(case, stdout=shown, stderr=case.stderr)):
                with self.subTest(case.name):
                    self.check(case)

    @staticmethod
    def files():
        return {"Tarvelin.str": steering(b"A  old.log"), "old.log": OLD, "other.log": OTHER}


if __name__ == "__main__":
    unittest.main()
