"""The no-change run from end to end, and a run without a steering file."""

import unittest

from harness import (BANNER, FINAL_RECORD, HEADER, LOG_ENTRY, MASK_ENTRY, NO_CHANGE_LOG,
                     STEERING_PATH, SUCCESS, Case, E2ETestCase, delta_entry, lines, quiet,
                     report)

GRIDS = {"mask.asc": b"ncols 1\r\n", "gxg1.asc": b"ncols 2\r\n"}


def no_change(name, steering, files=None):
    files = dict(files or {})
    files["Tarvelin.str"] = steering
    return Case(name, files, stdout=BANNER + FINAL_RECORD, stderr=SUCCESS,
                written={"run.log": NO_CHANGE_LOG})


class NoChangeRunTest(E2ETestCase):
    def test_cases(self):
        cases = [
            # Entries after the delta are never read: the grids they name stay untouched, and a
            # malformed line among them does no harm.
            no_change("grids untouched",
                      lines(*HEADER, *LOG_ENTRY, *delta_entry(b"0"), *MASK_ENTRY,
                            b"Q First groundwater level?", b"A  gxg1.asc", b"not an entry"),
                      GRIDS),
            no_change("ends after the delta", lines(*HEADER, *LOG_ENTRY, *delta_entry(b"0"))),
            no_change("last line without line end",
                      lines(*HEADER, *LOG_ENTRY) + b"Q delta\r\nA  0"),
            no_change("LF line ends", lines(*HEADER, *LOG_ENTRY, *delta_entry(b"0"), end=b"\n")),
            no_change("markers without wording",
                      lines(b"=", b"", b"Q", b"A  run.log", b"Q", b"A  0")),
        ]
        cases.append(quiet(cases[0]))
        for case in cases:
            with self.subTest(case.name):
                self.check(case)


class RunWithoutSteeringFileTest(E2ETestCase):
    def test_missing_steering_file(self):
        case = Case("no Tarvelin.str", {}, code=29,
                    stderr=report(29, b"file not found", 10, STEERING_PATH),
                    stderr_first_line=True)
        for case in (case, quiet(case, stderr=case.stderr)):
            with self.subTest(case.name):
                self.check(case)


if __name__ == "__main__":
    unittest.main()
