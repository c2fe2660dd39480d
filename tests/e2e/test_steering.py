"""The steering file: header, question and answer markers, the delta entry, early ends."""

import unittest

from harness import (BANNER, CONSOLE_IN, FINAL_RECORD, HEADER, LOG_CREATED, LOG_ENTRY,
                     MASK_ENTRY, NO_CHANGE_LOG, STEERING_PATH, SUCCESS, Case, E2ETestCase,
                     delta_entry, lines, quiet, report)

NO_CHANGE_ENTRIES = [*LOG_ENTRY, *delta_entry(b"0")]
KOP_ONTBREEKT = (b"+ \x07\r\n"
                 b" Kop ontbreekt in invoerfile           10\r\n"
                 b" Voortijdig einde, geeft harde return\r\n")


def no_change(name, steering):
    return Case(name, {"Tarvelin.str": steering}, stdout=BANNER + FINAL_RECORD, stderr=SUCCESS,
                written={"run.log": NO_CHANGE_LOG})


def stopped(name, steering, text, log=None):
    """A stop on an error in the steering file: exit code 1, the stop text on stderr."""
    return Case(name, {"Tarvelin.str": steering}, code=1, stdout=BANNER, stderr=text + b"\r\n",
                written={"run.log": log} if log is not None else {})


def end_of_steering_file(name, steering, log=None):
    return Case(name, {"Tarvelin.str": steering}, code=24, stdout=BANNER,
                stderr=report(24, b"end-of-file during read", 10, STEERING_PATH),
                stderr_first_line=True, written={"run.log": log} if log is not None else {})


class HeaderTest(E2ETestCase):
    def test_cases(self):
        cases = [
            no_change("header end on the first line", lines(b"=", b"", *NO_CHANGE_ENTRIES)),
            # Only column 1 counts: the header runs on past the indented "=" and the lines that
            # look like a log-file entry, and fake.log is never created.
            no_change("indented = does not end the header",
                      lines(b"Title", b" = not the end", b"Q Log file?", b"A  fake.log",
                            b"==========", b"", *NO_CHANGE_ENTRIES)),
            no_change("closing line beginning with Q",
                      lines(b"Title", b"=====", b"Q closing line, not a question",
                            *NO_CHANGE_ENTRIES)),
            # The part of the closing line beyond column 60 is skipped with it.
            no_change("closing line longer than 60 characters",
                      lines(b"=====", b"x" * 70 + b"Q A  0.5", *NO_CHANGE_ENTRIES)),
            # The header ends at the upper line; the lower one is read as the log-file question.
            stopped("title framed by two = lines",
                    lines(b"=====", b"Title", b"=====", *NO_CHANGE_ENTRIES),
                    b"Error in steering file"),
            Case("no header end", {"Tarvelin.str": lines(b"Title", b" = not the end")},
                 stdin=b"\n", code=1, stdout=BANNER + KOP_ONTBREEKT,
                 stderr=b"Kop ontbreekt in invoerfile\r\n"),
            # Whatever the user types before Enter is discarded.
            Case("empty steering file", {"Tarvelin.str": b""}, stdin=b"go on\n", code=1,
                 stdout=BANNER + KOP_ONTBREEKT, stderr=b"Kop ontbreekt in invoerfile\r\n"),
            Case("no header end, console input closed", {"Tarvelin.str": lines(b"Title")},
                 code=24, stdout=BANNER + KOP_ONTBREEKT,
                 stderr=report(24, b"end-of-file during read", 5, CONSOLE_IN),
                 stderr_first_line=True),
            end_of_steering_file("ends right after the header end line",
                                 lines(b"Title", b"=====")),
        ]
        # Quiet: the failure lines alone.
        cases += [quiet(case, stdout=case.stdout.removeprefix(BANNER), stderr=case.stderr)
                  for case in cases[4:]]
        for case in cases:
            with self.subTest(case.name):
                self.check(case)


class MarkerTest(E2ETestCase):
    def test_cases(self):
        delta_q, delta_a = delta_entry(b"0")
        log_q, log_a = LOG_ENTRY
        cases = [
            stopped("log question lower case",
                    lines(*HEADER, b"q Name of the log file?", log_a, delta_q, delta_a),
                    b"Error in steering file"),
            stopped("log question in column 2",
                    lines(*HEADER, b" Q Name of the log file?", log_a, delta_q, delta_a),
                    b"Error in steering file"),
            stopped("log answer lower case",
                    lines(*HEADER, log_q, b"a  run.log", delta_q, delta_a),
                    b"Error in steering file"),
            stopped("blank line between log question and answer",
                    lines(*HEADER, log_q, b"", log_a, delta_q, delta_a),
                    b"Error in steering file"),
            stopped("delta question lower case",
                    lines(*HEADER, *LOG_ENTRY, b"q Change?", delta_a),
                    b"Error in steering file, no real was read", LOG_CREATED),
            stopped("delta question in column 2",
                    lines(*HEADER, *LOG_ENTRY, b" Q Change?", delta_a),
                    b"Error in steering file, no real was read", LOG_CREATED),
            stopped("blank line between two entries",
                    lines(*HEADER, *LOG_ENTRY, b"", delta_q, delta_a),
                    b"Error in steering file, no real was read", LOG_CREATED),
            stopped("delta answer lower case",
                    lines(*HEADER, *LOG_ENTRY, delta_q, b"a  0"),
                    b"Error in steering file", LOG_CREATED),
            stopped("blank line between delta question and answer",
                    lines(*HEADER, *LOG_ENTRY, delta_q, b"", delta_a),
                    b"Error in steering file", LOG_CREATED),
        ]
        for case in cases:
            with self.subTest(case.name):
                self.check(case)


class DeltaTest(E2ETestCase):
    """A delta below 0.001 in magnitude gives the no-change run; any other delta makes a full run
    need the entries after the mask entry, which are missing here: the checks made before the run
    refuse it, and nothing is made, not even the log."""

    def test_cases(self):
        rows = [
            # name, answer line, whether the run goes on to the mask entry
            ("value from column 4", b"A  0.5", True),
            ("value from column 3", b"A 0.5", True),
            ("column 2 is skipped", b"A1.0", False),  # reads ".0"
            ("negative", b"A  -0.25", True),
            ("no point: the last seven digits are decimals", b"A  1", False),  # 0.0000001
            ("250 is 0.000025", b"A  250", False),
            ("10000 is exactly the threshold", b"A  10000", True),  # 0.0010000
            ("1.0", b"A  1.0", True),
            ("zero", b"A  0", False),
            ("empty answer is zero", b"A", False),
            ("just below the threshold", b"A  0.0009", False),
            ("negative just below the threshold", b"A  -0.0009", False),
            ("the threshold", b"A  0.001", True),
            ("the negative threshold", b"A  -0.001", True),
            ("blanks inside the field are ignored", b"A  0 .5", True),
            ("word from column 18 is ignored", b"A  0.0005        metre", False),
            ("number from column 18 is not seen", b"A" + b" " * 16 + b"0.5", False),
            ("comma ends the field", b"A  0.0005,abc", False),
            ("D exponent", b"A  5.0D-4", False),
        ]
        cases = []
        for name, answer, full in rows:
            steering = lines(*HEADER, *LOG_ENTRY, b"Q Change?", answer, *MASK_ENTRY)
            if full:
                cases.append(Case(name, {"Tarvelin.str": steering}, code=1, stdout=BANNER,
                                  stderr=b"tarvelin: level grid 1 entry (Tarvelin.str line 10): "
                                  b"the question line is missing; nothing was changed\r\n"))
            else:
                cases.append(no_change(name, steering))
        for name, answer in [("letters", b"A  abc"), ("word before column 18", b"A  0.5 metre")]:
            cases.append(stopped(name, lines(*HEADER, *LOG_ENTRY, b"Q Change?", answer),
                                 b"Error in steering file, no real was read", LOG_CREATED))
        for case in cases:
            with self.subTest(case.name):
                self.check(case)


class EndOfSteeringFileTest(E2ETestCase):
    def test_cases(self):
        cases = [
            end_of_steering_file("ends after the header", lines(*HEADER)),
            end_of_steering_file("ends after the log question", lines(*HEADER, LOG_ENTRY[0])),
            end_of_steering_file("ends after the log entry", lines(*HEADER, *LOG_ENTRY),
                                 LOG_CREATED),
            end_of_steering_file("ends after the delta question",
                                 lines(*HEADER, *LOG_ENTRY, b"Q Change?"), LOG_CREATED),
        ]
        for case in cases:
            with self.subTest(case.name):
                self.check(case)


if __name__ == "__main__":
    unittest.main()
