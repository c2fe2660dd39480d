"""The mask entry when it cannot be opened or is not whole: the checks made before the run refuse
it with one line on the standard error stream, and nothing is made, not even the log."""

import unittest

from harness import (BANNER, HEADER, LOG_ENTRY, Case, E2ETestCase, delta_entry, lines)

BEFORE_MASK = [*HEADER, *LOG_ENTRY, *delta_entry(b"0.5")]
MASK_Q = b"Q Mask of the model area?"
AFTER_MASK = [line for name in (b"ghg", b"glg", b"gvg", b"gxg")
              for line in (b"Q Groundwater level?", b"A  " + name + b".asc")] + [b"Q Author?", b"A  me"]
# Present so that a wrongly formed name would find a file and go on reading a grid.
NOT_A_GRID = b"not a grid\r\n"


def refusal(line, detail):
    return (b"tarvelin: mask grid entry (Tarvelin.str line %d): %s; nothing was changed\r\n"
            % (line, detail))


class MaskEntryTest(E2ETestCase):
    def test_cases(self):
        long_name = b"m" * 198
        rows = [
            # name, mask entry lines, files besides the steering file, the refusal's line, detail
            ("missing file", [MASK_Q, b"A  mask.asc"], {}, 9, b"{DIR}/mask.asc: file not found"),
            ("column 3 is skipped", [MASK_Q, b"A mask.asc"], {"mask.asc": NOT_A_GRID},
             9, b"{DIR}/ask.asc: file not found"),
            ("trailing blanks are not part of the name", [MASK_Q, b"A  mask.asc    "], {},
             9, b"{DIR}/mask.asc: file not found"),
            ("nor are leading blanks", [MASK_Q, b"A   mask.asc"], {},
             9, b"{DIR}/mask.asc: file not found"),
            ("name that would be cut after 197 characters", [MASK_Q, b"A  " + long_name],
             {long_name[:197].decode(): NOT_A_GRID}, 9,
             b"the name goes on beyond the last column of its answer line and would be cut"),
            ("question lower case", [b"q Mask?", b"A  mask.asc"], {"mask.asc": NOT_A_GRID},
             8, b"the question line is missing"),
            ("blank line before the question", [b"", MASK_Q, b"A  mask.asc"],
             {"mask.asc": NOT_A_GRID}, 8, b"the question line is missing"),
            ("answer lower case", [MASK_Q, b"a  mask.asc"], {"mask.asc": NOT_A_GRID},
             9, b"the answer line is missing"),
            ("answer in column 2", [MASK_Q, b" A mask.asc"], {"mask.asc": NOT_A_GRID},
             9, b"the answer line is missing"),
        ]
        for name, entry, files, line, detail in rows:
            with self.subTest(name):
                files = dict(files)
                files["Tarvelin.str"] = lines(*BEFORE_MASK, *entry, *AFTER_MASK)
                self.check(Case(name, files, code=1, stdout=BANNER, stderr=refusal(line, detail)))

    def test_end_of_steering_file(self):
        rows = [
            ("ends after the delta", lines(*BEFORE_MASK), 8, b"the question line is missing"),
            ("ends after the mask question", lines(*BEFORE_MASK, MASK_Q), 9,
             b"the answer line is missing"),
        ]
        for name, steering, line, detail in rows:
            with self.subTest(name):
                self.check(Case(name, {"Tarvelin.str": steering}, code=1, stdout=BANNER,
                                stderr=refusal(line, detail)))


if __name__ == "__main__":
    unittest.main()
