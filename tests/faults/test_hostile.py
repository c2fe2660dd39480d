"""Hostile sizes and values in the grids: counts of two billion, negative counts, coordinates at
the 32-bit limits, a cell size of 0, lines of a megabyte, a line that never ends, a body far
shorter than its header claims, and NaN and infinite levels. Each ends with a clear message and
nothing touched, or (for the values that are valid input) passes through a full run."""

import os
import unittest

from faults import (FILE_KINDS, LEVELS, FaultTestCase, available_memory, grid, grid_refusal,
                    header, no_room, only_on_linux, refused, report, steering, written)

SUCCESS = b"Successful end of tarvelin\r\n"
BILLIONS = b"2000000000"
MEGABYTE = 1 << 20


TOO_LARGE = b"Grid too large: its stores need more than the memory available"
NEGATIVE = b"Column and row counts must not be negative"
CELL_SIZE = b"Cell size must be at least 1"
OUT_OF_RANGE = b"Grid header value is not a whole number in range"
MISSING_BODY = b"severe error 24: end-of-file during read"


def end_of_file(unit, name):
    return report(24, b"end-of-file during read", unit, b"{DIR}/" + name)


class HostileHeaderTest(FaultTestCase):
    def check_stops(self, rows, grid_name):
        """rows: name, header fields that replace the 4 x 2 grid's, body lines, exit code,
        first line on stderr. The grid in `grid_name` gets the header; the run must stop on it
        and leave every grid as it was."""
        for name, fields, body, code, first_line in rows:
            with self.subTest(name):
                self.before = {}
                for path in self.folder.iterdir():
                    path.unlink()
                values = {"ncols": 4, "nrows": 2, "xll": 100, "yll": 200, "cellsize": 10,
                          "nodata": -9999}
                values.update(fields)
                files = {"Tarvelin.str": steering(), "mask.asc": grid(header(4, 2), b"4*1", b"4*1"),
                         **{level: grid(header(4, 2), b"4*1.0", b"4*1.0") for level in LEVELS}}
                files[grid_name] = grid(header(*values.values()), *body)
                self.project(files)
                result = self.run_binary()
                self.assert_ends(result, code, first_line)
                self.assert_on_disk()

    def test_mask(self):
        """Every problem of the mask's header, and of its body up to its first active cell, is
        found before anything changes."""
        mask = "mask.asc"
        rows = [
            # The new grids of two billion rows would need 496 GB together.
            ("two billion rows", {"nrows": BILLIONS}, [b"4*1"], 1,
             no_room(4 * (2 * 10**9 * 62 + 168))),
            ("no columns, two billion rows", {"ncols": 0, "nrows": BILLIONS}, [b""], 1,
             grid_refusal(mask, b"the mask has no cells (a column or row count below 1)")),
            ("negative column count", {"ncols": -1}, [b"1"], 1, grid_refusal(mask, NEGATIVE)),
            ("row count of minus two billion", {"nrows": b"-" + BILLIONS}, [b"1"], 1,
             grid_refusal(mask, NEGATIVE)),
            ("cell size 0", {"cellsize": 0}, [b"4*1"] * 2, 1, grid_refusal(mask, CELL_SIZE)),
            ("lowest cell size", {"cellsize": -2147483648}, [b"4*1"] * 2, 1,
             grid_refusal(mask, CELL_SIZE)),
            # 2147483647 is 2^31 as a 32-bit real: beyond the range of a whole number.
            ("lower-left x at the 32-bit limit", {"xll": 2147483647}, [], 1,
             grid_refusal(mask, OUT_OF_RANGE + b": xllcorner     2147483647")),
            # No-data values that no whole number holds are taken (the whole one is -9999): the
            # header reads, and the missing body stops the run before anything changes.
            ("no-data value NaN", {"nodata": b"nan"}, [], 1, grid_refusal(mask, MISSING_BODY)),
            ("no-data value infinite", {"nodata": b"-Infinity"}, [], 1,
             grid_refusal(mask, MISSING_BODY)),
            # Its first row already ends early.
            ("body far shorter than the header", {"ncols": 1000, "nrows": 1000}, [b"1 1 1"],
             1, grid_refusal(mask, b"severe error 24: end-of-file during read")),
            # Read up to its first active cell: the rest is left to the run.
            ("body shorter than the header after an active cell", {"nrows": 1000},
             [b"4*1"], 24, end_of_file(23, b"mask.asc")),
        ]
        # The stores of two billion columns need about 24 GB.
        if available_memory() < 24 * 10**9:
            rows.append(("two billion columns", {"ncols": BILLIONS}, [b"1"], 1,
                         grid_refusal(mask, TOO_LARGE)))
        self.check_stops(rows, "mask.asc")

    def test_level_grid(self):
        """The first level grid; one that does not fit the mask is read all the same."""
        ghg = b"ghg.asc"
        rows = [
            # Its top row lies 4e18 units up: far outside the mask.
            ("two billion rows of two billion units", {"nrows": BILLIONS, "cellsize": BILLIONS},
             [b"4*1.0"], 24, end_of_file(24, ghg)),
            ("two billion rows", {"nrows": BILLIONS}, [b"4*1.0"], 24, end_of_file(24, ghg)),
            ("corner at the 32-bit limits",
             {"xll": -2147483648, "yll": 2147483520, "cellsize": 2147483520},
             [b"4*1.0"], 24, end_of_file(24, ghg)),
            ("cell size 0", {"cellsize": 0}, [b"4*1.0"] * 2, 1,
             grid_refusal("ghg.asc", CELL_SIZE)),
            ("body far shorter than the header", {}, [b"1.0"], 24, end_of_file(24, ghg)),
            # 1e41 written out: beyond the range of a 32-bit real, not 0.
            ("a level of 41 digits", {}, [b"1.0 " + b"9" * 41 + b" 1.0 1.0", b"4*1.0"], 64,
             report(64, b"input conversion error", 24, b"{DIR}/ghg.asc")),
        ]
        self.check_stops(rows, "ghg.asc")


class HostileDeltaTest(FaultTestCase):
    def test_cases(self):
        no_real = b"Error in steering file, no real was read\r\n"
        rows = [
            # delta, exit code, first line on stderr, the value every level of 1.0 becomes
            (b"Infinity", 1, no_real, None),
            (b"NaN", 1, no_real, None),
            # Lowered far below the floor: every level ends at the floor.
            (b"3.0e38", 0, SUCCESS, b"-0.2000000"),
            (b"-3.0e38", 0, SUCCESS, b"1.0000000"),
        ]
        for delta, code, first_line, value in rows:
            with self.subTest(delta=delta):
                self.before = {}
                for path in self.folder.iterdir():
                    path.unlink()
                files = {"Tarvelin.str": steering(delta=delta),
                         "mask.asc": grid(header(2, 1), b"2*1"),
                         **{name: grid(header(2, 1), b"2*1.0") for name in LEVELS}}
                self.project(files)
                self.assert_ends(self.run_binary(), code, first_line)
                self.assert_on_disk(LEVELS if value else (), written(2, 1, value or b""))


class LongLinesTest(FaultTestCase):
    def test_lines_of_a_megabyte(self):
        """Every header line, body line and steering answer line runs on for a megabyte of
        blanks after its value: a full run as with short lines."""
        tail = b" " * MEGABYTE
        head = [line + tail for line in header(4, 2)]
        files = {"Tarvelin.str": steering(log=b"run.log" + tail, mask=b"mask.asc" + tail,
                                          levels=[name.encode() + tail for name in LEVELS]),
                 "mask.asc": grid(head, b"4*1" + tail, b"1 1 1 1" + tail)}
        files.update({name: grid(head, b"1.0 1.0 1.0 1.0" + tail, b"4*1.0" + tail)
                      for name in LEVELS})
        self.project(files)
        result = self.run_binary()
        self.assert_ends(result, 0, SUCCESS)
        self.assert_on_disk(LEVELS, written(4, 2, b"0.5000000"))

    @only_on_linux(FILE_KINDS)
    def test_device_named_as_a_grid(self):
        """A device (one that gives bytes without a line end) is no grid: it is refused before
        anything changes."""
        files = {"Tarvelin.str": steering(mask=b"/dev/zero")}
        self.project(files)
        result = self.run_binary()
        self.assert_ends(result, 1, refused(b"mask grid", 9, b"/dev/zero: not a regular file"))
        self.assert_on_disk()


class InfiniteAndNaNLevelsTest(FaultTestCase):
    def test_pass_through(self):
        """NaN fails the no-data test and leaves the fill value; an infinite level stays
        infinite, written right-aligned in its field. The last level grid has a column more
        than the mask and is placed cell by cell. A second run with a negative delta, which
        changes no value, reads the written grids back to the same bytes."""
        mask = grid(header(4, 2), b"1 1 1 -9999", b"4*1")
        level = grid(header(4, 2), b"nan -Infinity inf NaN", b"INF -inf 1.0 -nan")
        wider = grid(header(5, 2), b"nan -Infinity inf NaN 7", b"INF -inf 1.0 -nan 7")
        fill = b"-9999.0000000"
        out = written(4, 2, [[fill, b"-Infinity", b"Infinity", fill],
                             [b"Infinity", b"-Infinity", b"0.5000000", fill]])
        files = {"Tarvelin.str": steering(), "mask.asc": mask,
                 **{name: level for name in LEVELS}, "gxg.asc": wider}
        self.project(files)
        self.assert_ends(self.run_binary(), 0, SUCCESS)
        self.assert_on_disk(LEVELS, out)

        os.remove(self.folder / "run.log")
        (self.folder / "Tarvelin.str").write_bytes(steering(delta=b"-0.5"))
        self.before = {name: out for name in LEVELS}
        self.assert_ends(self.run_binary(), 0, SUCCESS)
        self.assert_on_disk()


if __name__ == "__main__":
    unittest.main()
