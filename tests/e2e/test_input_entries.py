"""The mask entry when it cannot be opened: the reason goes to the log only, and the run ends
silently before any grid is read."""

import unittest

from harness import (BANNER, HEADER, LOG_CREATED, LOG_ENTRY, STEERING_PATH, Case, E2ETestCase,
                     delta_entry, lines, report)

BEFORE_MASK = [*HEADER, *LOG_ENTRY, *delta_entry(b"0.5")]
MASK_Q = b"Q Mask of the model area?"
# Present so that a wrongly formed name would find a file and go on reading a grid.
NOT_A_GRID = b"not a grid\r\n"


class MaskEntryTest(E2ETestCase):
    def test_cases(self):
        long_name = b"m" * 198
        rows = [
            # name, mask entry lines, files besides the steering file, the mask's log line
            ("missing file", [MASK_Q, b"A  mask.asc"], {},
             b"     {STAMP} mask.asc not found"),
            ("column 3 is skipped", [MASK_Q, b"A mask.asc"], {"mask.asc": NOT_A_GRID},
             b"     {STAMP} ask.asc not found"),
            ("trailing blanks are cut in the log", [MASK_Q, b"A  mask.asc    "], {},
             b"     {STAMP} mask.asc not found"),
            ("a leading blank stays in the log", [MASK_Q, b"A   mask.asc"], {},
             b"     {STAMP}  mask.asc not found"),
            ("name cut after 197 characters", [MASK_Q, b"A  " + long_name],
             {long_name.decode(): NOT_A_GRID},
             b"     {STAMP} " + long_name[:197] + b" not found"),
            ("question lower case", [b"q Mask?", b"A  mask.asc"], {"mask.asc": NOT_A_GRID},
             b"     {STAMP} Error Q in steering file"),
            ("blank line before the question", [b"", MASK_Q, b"A  mask.asc"],
             {"mask.asc": NOT_A_GRID}, b"     {STAMP} Error Q in steering file"),
            ("answer lower case", [MASK_Q, b"a  mask.asc"], {"mask.asc": NOT_A_GRID},
             b"     {STAMP} Error A in steering file"),
            ("answer in column 2", [MASK_Q, b" A mask.asc"], {"mask.asc": NOT_A_GRID},
             b"     {STAMP} Error A in steering file"),
        ]
        for name, entry, files, log_line in rows:
            with self.subTest(name):
                files = dict(files)
                files["Tarvelin.str"] = lines(*BEFORE_MASK, *entry)
                self.check(Case(name, files, code=1, stdout=BANNER,
                                written={"run.log": LOG_CREATED + log_line + b"\r\n"}))

    def test_end_of_steering_file(self):
        rows = [
            ("ends after the delta", lines(*BEFORE_MASK)),
            ("ends after the mask question", lines(*BEFORE_MASK, MASK_Q)),
        ]
        for name, steering in rows:
            with self.subTest(name):
                self.check(Case(name, {"Tarvelin.str": steering}, code=24, stdout=BANNER,
                                stderr=report(24, b"end-of-file during read", 10, STEERING_PATH),
                                stderr_first_line=True, written={"run.log": LOG_CREATED}))


if __name__ == "__main__":
    unittest.main()
