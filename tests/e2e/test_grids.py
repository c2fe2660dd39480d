"""Full runs on small grids: the model area of the mask, the adjustment of the four level grids,
how a level grid of another geometry is placed on the mask, progress marks, header reading, and
the runs that stop on a grid."""

import re
import unittest

from harness import (BANNER, FINAL_RECORD, HEADER, LOG_CREATED, LOG_ENTRY, MASK_ENTRY,
                     NO_CHANGE_LOG, SUCCESS, Case, E2ETestCase, delta_entry, grid_refusal, lines,
                     quiet, report)

LEVELS = ("ghg.asc", "glg.asc", "gvg.asc", "gxg.asc")
AUTHOR = [b"Q Author?", b"A  tester"]
KEYWORDS = (b"ncols", b"nrows", b"xllcorner", b"yllcorner", b"cellsize", b"NODATA_value")
F = None  # an output cell that holds the fill value
H = b"0.5000000"  # a level of 1.0 lowered by the delta 0.5


# Fixture builders.

def steering(delta=b"0.5", levels=LEVELS, author=AUTHOR):
    """The log, delta, mask and four level-grid entries, then the author lines as given."""
    entries = []
    for name in levels:
        entries += [b"Q Groundwater level?", b"A  " + name.encode()]
    return lines(*HEADER, *LOG_ENTRY, *delta_entry(delta), *MASK_ENTRY, *entries, *author)


def header(ncols, nrows, xll=100, yll=200, cellsize=10, nodata=-9999):
    """Six header lines, each value right after a keyword field of 14 columns."""
    values = (ncols, nrows, xll, yll, cellsize, nodata)
    return [k.ljust(14) + (v if isinstance(v, bytes) else str(v).encode())
            for k, v in zip(KEYWORDS, values)]


def grid(head, *rows):
    """A grid file: header lines, then body lines; a row given as a list is joined by blanks."""
    body = [r if isinstance(r, bytes) else b" ".join(v if isinstance(v, bytes) else
                                                     str(v).encode() for v in r) for r in rows]
    return lines(*head, *body)


def written(ncols, nrows, xll=100, yll=200, cellsize=10, nodata=-9999, rows=()):
    """A grid as the program writes it: the header in fields of 14 and 12 columns, then each row
    as 15-column fields, 1000 to a line; a value too wide keeps exactly one blank before it.
    Rows are lists of value texts, F standing for the fill value."""
    assert len(rows) == nrows and all(len(row) == ncols for row in rows)
    values = (ncols, nrows, xll, yll, cellsize, nodata)
    head = [k.ljust(14) + b"%12d" % v for k, v in zip(KEYWORDS, values)]
    fill = b"%d.0000000" % nodata
    body = []
    for row in rows:
        texts = [fill if t is F else t for t in row]
        for at in range(0, len(texts), 1000):
            body.append(b"".join(b" " + t.rjust(14) for t in texts[at:at + 1000]))
    return lines(*head, *body)


def uniform(ncols, nrows, value):
    return [[value] * ncols for _ in range(nrows)]


def numbered(ncols, nrows):
    """Level rows whose values tell where they stood: 10 x (row from the top) + column."""
    return [[10 * (t + 1) + c + 1 for c in range(ncols)] for t in range(nrows)]


RULER = b"\r\nReading groundwater level\r\n    1...............100\r\n    "
MISFIT = b"Dimensions map do not fit mask\r\n"


def console(*marks, misfit=()):
    """The console of a run up to the marks of the last level grid given (its line left open);
    misfit holds the indexes of the level grids that do not fit the mask."""
    shown = BANNER + b"Reading model area\r\n"
    for index, count in enumerate(marks):
        shown += RULER + (MISFIT if index in misfit else b"") + b"=" * count
    return shown


LOG_MASK = (LOG_CREATED + b"     {STAMP} 23 mask.asc\r\n" + b"     {STAMP} unit 23 finalized\r\n"
            + b"Input files:\r\n")


def log_level(index, warning=b""):
    unit, name = 24 + index, LEVELS[index].encode()
    return (b"     {STAMP} %d %s\r\n" % (unit, name) + warning
            + b"     {STAMP} unit %d finalized\r\n" % unit)


def warning(mask, level):
    """The log's warning block; mask and level are (ncols, nrows, xll, yll, cellsize)."""
    labels = (b"NCOLS    ", b"ROWS     ", b"XLLCORNER", b"YLLCORNER", b"CELLSIZE ")
    return (b"WARNING: Dimensions map do not fit mask:\r\n"
            + b"".join(label + b"%12d%12d\r\n" % (m, g) for label, m, g in zip(labels, mask, level))
            + b"{STAMP} Input error\r\n")


def log_end(count, author=b"tester"):
    return (b" \r\nSuccessful end of Tarvelin\r\n"
            + b"Number of active grid cells: %12d\r\n" % count
            + b"Author: " + author.ljust(60) + b"\r\n\r\n{STAMP} Logfile closed\r\n")


def four(item):
    return list(item) if isinstance(item, (list, tuple)) else [item] * 4


def full_run(name, mask, levels, outputs, count, marks, delta=b"0.5", warnings=None,
             author=AUTHOR, author_text=b"tester"):
    """A run to its successful end. levels and outputs: the four level grids as read and as
    written (one stands for all four); marks: per level grid (one for all); warnings: index of a
    level grid that does not fit -> its warning block."""
    warnings = warnings or {}
    files = {"Tarvelin.str": steering(delta, author=author), "mask.asc": mask}
    files.update(zip(LEVELS, four(levels)))
    log = LOG_MASK + b"".join(log_level(i, warnings.get(i, b"")) for i in range(4))
    return Case(name, files, stdout=console(*four(marks), misfit=warnings) + FINAL_RECORD,
                stderr=SUCCESS, written={"run.log": log + log_end(count, author_text),
                                         **dict(zip(LEVELS, four(outputs)))})


class Matching:
    """Stands for the bytes that the program may choose itself (the wording of a report, the
    number shown after a failed conversion): equal to any bytes that match the pattern, built
    from literal bytes and ANY_TEXT for any run of characters within a line."""

    def __init__(self, *parts):
        self.parts = parts
        self.regex = re.compile(b"".join(rb"[^\r\n]*" if p is ANY_TEXT else re.escape(p)
                                         for p in parts), re.S)

    def __eq__(self, other):
        return isinstance(other, bytes) and self.regex.fullmatch(other) is not None

    def __ne__(self, other):
        return not self == other

    def __repr__(self):
        return "matching " + " ".join("<any text>" if p is ANY_TEXT else repr(p)
                                      for p in self.parts)


ANY_TEXT = object()


def failure(number):
    """The failure report of a read from a header line's value field: the read from a text is
    described in the program's own words, and so is the free-form syntax error."""
    texts = {24: b"end-of-file during read", 64: b"input conversion error", 59: b""}
    return Matching(b"tarvelin: severe error %d: %s" % (number, texts[number]), ANY_TEXT,
                    b"\r\n")


def aborted(line):
    """The console report of a geometry line that does not convert, and the pause: the text,
    the line buffer of 100 characters on two lines, the number (whatever it holds), the pause
    prompt with a line feed."""
    buffer = line.ljust(100)
    return (b" Error reading heading\r\n " + buffer[:79] + b"\r\n " + buffer[79:] + b"\r\n",
            ANY_TEXT, b"\r\nProgram aborted\n")


def stop_message(unit, name):
    """A stop on a grid that cannot be worked with: one line that names the unit and the file."""
    return Matching(ANY_TEXT, b"unit %d, file {DIR}/%s" % (unit, name.encode()), ANY_TEXT,
                    b"\r\n")


# The cases.

TABLE_MASK = grid(header(7, 1), [1] * 7)
# The values of the adjustment table, and two near the no-data value -999.
TABLE_ROW = [b"1.0", b"0.0", b"-0.1", b"-0.2", b"-0.5", b"-999.0005", b"-998.99"]


class AdjustmentTest(E2ETestCase):
    def test_cases(self):
        cases = [
            # Seven active cells give a progress step of 1: a mark for each.
            full_run("delta 0.3",
                     TABLE_MASK,
                     [grid(header(7, 1, nodata=-999), TABLE_ROW),
                      # Every cell no-data: nothing carries over from the grid before.
                      grid(header(7, 1), [-9999] * 7),
                      # The whole no-data value -9999 is the fill value; -999.0005 is not
                      # no-data here and lies below the floor.
                      grid(header(7, 1, nodata=b"-9999.5"),
                           [b"-9999.5", *TABLE_ROW[:5], b"-999.0005"]),
                      grid(header(7, 1), TABLE_ROW)],
                     [written(7, 1, nodata=-999, rows=[[
                         b"0.7000000", b"-0.2000000", b"-0.2000000", b"-0.2000000",
                         b"-0.5000000", F, b"-998.9899902"]]),
                      written(7, 1, rows=[[F] * 7]),
                      written(7, 1, rows=[[
                          F, b"0.7000000", b"-0.2000000", b"-0.2000000", b"-0.2000000",
                          b"-0.5000000", b"-999.0004883"]]),
                      written(7, 1, rows=[[
                          b"0.7000000", b"-0.2000000", b"-0.2000000", b"-0.2000000",
                          b"-0.5000000", b"-999.0004883", b"-998.9899902"]])],
                     count=7, marks=7, delta=b"0.3"),
            full_run("negative delta changes nothing",
                     TABLE_MASK, grid(header(7, 1), TABLE_ROW),
                     written(7, 1, rows=[[b"1.0000000", b"0.0000000", b"-0.1000000",
                                          b"-0.2000000", b"-0.5000000", b"-999.0004883",
                                          b"-998.9899902"]]),
                     count=7, marks=7, delta=b"-0.3"),
            # Seven or more characters before the decimal point: one blank before the value.
            full_run("values too wide for their field",
                     grid(header(4, 1), [1] * 4),
                     grid(header(4, 1, nodata=-9999999),
                          [b"-999999", b"12345678", b"1234567", b"-9999999"]),
                     written(4, 1, nodata=-9999999, rows=[[
                         b"-999999.0000000", b"12345678.0000000", b"1234566.7500000", F]]),
                     count=4, marks=4, delta=b"0.3"),
            # The level grids are in the layout the program writes, and read back.
            full_run("delta 0.001 takes the full run",
                     grid(header(1, 1), [1]), written(1, 1, rows=[[b"1.0000000"]]),
                     written(1, 1, rows=[[b"0.9990000"]]), count=1, marks=1, delta=b"0.001"),
            full_run("delta -0.001 takes the full run",
                     grid(header(1, 1), [1]), grid(header(1, 1), [b"1.0"]),
                     written(1, 1, rows=[[b"1.0000000"]]), count=1, marks=1, delta=b"-0.001"),
            # Without a decimal point the 1 is 0.0000001: below the threshold.
            Case("delta 1 without a decimal point changes nothing",
                 {"Tarvelin.str": steering(b"1"), "mask.asc": grid(header(1, 1), [1]),
                  **{name: grid(header(1, 1), [b"1.0"]) for name in LEVELS}},
                 stdout=BANNER + FINAL_RECORD, stderr=SUCCESS, written={"run.log": NO_CHANGE_LOG}),
        ]
        cases.append(quiet(cases[0]))
        for case in cases:
            with self.subTest(case.name):
                self.check(case)


class ModelAreaTest(E2ETestCase):
    """Which mask cells are active; the level grids hold 1.0 everywhere."""

    def test_cases(self):
        rows = [
            # name, mask, output rows, active-cell count
            ("no-data -9999.5: -9999 is no-data, -10000 is not",
             grid(header(4, 1, nodata=b"-9999.5"), [-9999, -10000, 0, -1]),
             [[F, H, H, H]], 3),
            ("0 and -1 are active", grid(header(4, 1), [0, -1, -9999, 7]), [[H, H, F, H]], 3),
            # A row over several lines with an empty line among them; the 5 after the last
            # value of the second row is ignored.
            ("repeat forms and rows over several lines",
             grid(header(4, 2), b"3*-9999 1", b"1", b"", b"-9999,1 -9999 5"),
             [[F, F, F, H], [H, F, H, F]], 3),
        ]
        for name, mask, out, count in rows:
            with self.subTest(name):
                ncols, nrows = len(out[0]), len(out)
                level = grid(header(ncols, nrows), *uniform(ncols, nrows, b"1.0"))
                self.check(full_run(name, mask, level, written(ncols, nrows, rows=out), count,
                                    marks=count))

    def test_masks_that_would_empty_every_grid(self):
        """A mask without cells, or without an active one, would turn every level into no-data:
        refused before anything changes."""
        no_cells = b"the mask has no cells (a column or row count below 1)"
        rows = [
            # name, mask, refusal
            ("every cell no-data", grid(header(2, 2), [-9999, -9999], [-9999, -9999]),
             b"the mask has no active cell: every level would become no-data"),
            ("no columns", grid(header(0, 2), b"", b""), no_cells),
            ("no rows", grid(header(2, 0)), no_cells),
        ]
        for name, mask, problem in rows:
            with self.subTest(name):
                files = {"Tarvelin.str": steering(), "mask.asc": mask,
                         **{level: grid(header(2, 2), *uniform(2, 2, b"1.0")) for level in LEVELS}}
                self.check(Case(name, files, code=1, stdout=BANNER,
                                stderr=grid_refusal("mask.asc", problem)))


# The mask of the worked cell-numbering example: 4 columns, 3 rows, corner (100, 200), cells
# of 10, every cell active.
EXAMPLE_MASK = grid(header(4, 3), *uniform(4, 3, 1))
EXAMPLE = (4, 3, 100, 200, 10)


def lowered(values):
    """Whole-number levels lowered by 0.5, as written."""
    return [F if v is F else b"%.7f" % (v - 0.5) for v in values]


class GeometryTest(E2ETestCase):
    def test_level_grids_that_cover_the_mask(self):
        self.check(full_run(
            "cover the mask",
            EXAMPLE_MASK,
            [  # One cell more on every side.
                grid(header(6, 5, 90, 190), *numbered(6, 5)),
                # Half a cell left and below: the first two columns land on column 1 and the
                # bottom two rows on row 0, the later ones overwriting the earlier.
                grid(header(5, 4, 95, 195), *numbered(5, 4)),
                # One column more on the right, passed over.
                grid(header(5, 3), *numbered(5, 3)),
                # The mask's geometry, each row written on two lines.
                grid(header(4, 3), b"11 12", b"13 14", b"21 22", b"23 24", b"31 32", b"33 34")],
            [written(4, 3, rows=[lowered(r) for r in ([22, 23, 24, 25], [32, 33, 34, 35],
                                                      [42, 43, 44, 45])]),
             written(4, 3, rows=[lowered(r) for r in ([12, 13, 14, 15], [22, 23, 24, 25],
                                                      [42, 43, 44, 45])]),
             written(4, 3, rows=[lowered(r) for r in numbered(4, 3)]),
             written(4, 3, rows=[lowered(r) for r in numbered(4, 3)])],
            count=12, marks=[12, 20, 12, 12]))

    def test_level_grids_that_do_not_fit(self):
        case = full_run(
            "do not fit",
            EXAMPLE_MASK,
            [grid(header(4, 3, 110, 200), *numbered(4, 3)),  # one cell to the right
             grid(header(2, 2, 100, 200, 20), [1, 2], [3, 4]),  # the extent, cells of 20
             grid(header(4, 2), *numbered(4, 2)),  # the top row missing
             grid(header(4, 3, 200, 200), *numbered(4, 3))],  # beside the mask
            [written(4, 3, rows=[lowered(r) for r in ([F, 11, 12, 13], [F, 21, 22, 23],
                                                      [F, 31, 32, 33])]),
             written(4, 3, rows=[lowered(r) for r in ([1, F, 2, F], [F, F, F, F],
                                                      [3, F, 4, F])]),
             written(4, 3, rows=[lowered(r) for r in ([F, F, F, F], [11, 12, 13, 14],
                                                      [21, 22, 23, 24])]),
             written(4, 3, rows=[[F] * 4] * 3)],
            count=12, marks=[9, 4, 8, 0],
            warnings={0: warning(EXAMPLE, (4, 3, 110, 200, 10)),
                      1: warning(EXAMPLE, (2, 2, 100, 200, 20)),
                      2: warning(EXAMPLE, (4, 2, 100, 200, 10)),
                      3: warning(EXAMPLE, (4, 3, 200, 200, 10))})
        # Quiet, the warnings stand on lines of their own.
        for case in (case, quiet(case, stdout=MISFIT * 4)):
            with self.subTest(case.name):
                self.check(case)

    def test_cell_numbering(self):
        """One-cell level grids at the points of the worked example: (110, 220) is cell 10,
        (95, 195) cell 1, (130, 220) cell 12 and (104, 213) cell 5."""
        corners = [(110, 220), (95, 195), (130, 220), (104, 213)]
        outputs = [[[F, 6.5, F, F], [F] * 4, [F] * 4],
                   [[F] * 4, [F] * 4, [6.5, F, F, F]],
                   [[F, F, F, 6.5], [F] * 4, [F] * 4],
                   [[F] * 4, [6.5, F, F, F], [F] * 4]]
        self.check(full_run(
            "worked example",
            EXAMPLE_MASK,
            [grid(header(1, 1, x, y), [7]) for x, y in corners],
            [written(4, 3, rows=[[F if v is F else b"6.5000000" for v in r] for r in out])
             for out in outputs],
            count=12, marks=1,
            warnings={i: warning(EXAMPLE, (1, 1, x, y, 10)) for i, (x, y) in enumerate(corners)}))


class ProgressTest(E2ETestCase):
    def test_cases(self):
        rows = [
            # name, columns, rows, mask rows, marks per level grid
            ("100 active cells", 10, 10, [b"10*1"] * 10, 20),
            ("30 active cells", 10, 3, [b"10*1"] * 3, 15),
            ("10 active cells", 10, 1, [b"10*1"], 10),
            ("1010 active cells", 10, 101, [b"10*1"] * 101, 19),
            # Fewer than ten: a mark for every active cell, none for the others.
            ("5 active cells of 9", 3, 3, [b"1 -9999 1", b"-9999 1 -9999", b"1 -9999 1"], 5),
        ]
        for name, ncols, nrows, mask_rows, marks in rows:
            with self.subTest(name):
                mask = grid(header(ncols, nrows), *mask_rows)
                out = [[H if value == b"1" else F for value in re.split(rb"[ *]", row)[-ncols:]]
                       if b"*" not in row else [H] * ncols for row in mask_rows]
                count = sum(r.count(H) for r in out)
                level = grid(header(ncols, nrows), *[b"%d*1.0" % ncols] * nrows)
                self.check(full_run(name, mask, level, written(ncols, nrows, rows=out), count,
                                    marks))

    def test_rows_of_2500_values(self):
        """Written on lines of 1000, 1000 and 500 values; 5000 active cells give 20 marks."""
        self.check(full_run("2500 columns", grid(header(2500, 2), b"2500*1", b"2500*1"),
                            grid(header(2500, 2), b"2500*1.0", b"2500*1.0"),
                            written(2500, 2, rows=uniform(2500, 2, H)), 5000, 20))


class HeaderTest(E2ETestCase):
    def test_values_read(self):
        rows = [
            # name, mask header lines, mask body, level grid, its output rows, active cells
            # A line without a known keyword: the header is read by position. Counts are
            # rounded up (corners and cell sizes are exact: test_gis_headers).
            ("keyword texts are not read; counts are rounded up; text after a value",
             [b"NCOLS         2.5", b"Rows (any):  2", b"xllcorner     155001",
              b"yllcorner     0", b"cellsize      25 metres", b"NODATA_value  -9999.5"],
             [[-9999, -10000, 1], [1, -9999, 0]],
             grid(header(3, 2, b"155001", b"0", 25), *uniform(3, 2, b"1.0")),
             written(3, 2, 155001, 0, 25, rows=[[F, H, H], [H, F, H]]), 4),
            # A blank field: the item after the keyword, behind one blank or a tab.
            ("values after one blank or a tab",
             [b"ncols 3", b"nrows\t2", b"xllcorner 100", b"yllcorner\t200", b"cellsize 10",
              b"NODATA_value 0"],
             [[0, -9999, 1], [1, 0, 0]],
             grid(header(3, 2, nodata=0), *uniform(3, 2, b"1.0")),
             written(3, 2, nodata=0, rows=[[F, H, H], [H, F, F]]), 3),
            # The sixth line is the first body row, here over two lines: no-data is -9999.
            ("no no-data line",
             header(3, 2)[:5], [b"1 -9999", b"5", [-9999, 1, -9999]],
             grid(header(3, 2)[:5], [b"1.0", b"1.0", b"-9999"], [b"1.0"] * 3),
             written(3, 2, rows=[[H, F, F], [F, H, F]]), 3),
            # The mask's -9999 cells are no-data, and so is the level grid's -9999.
            ("values that begin left of the value field are read whole",
             [b"ncols       12", b"nrows         1", b"xllcorner 123456", b"yllcorner     200",
              b"cellsize      10", b"NODATA_value -9999"],
             [[1] * 6 + [-9999] * 6],
             grid([b"ncols       12", *header(12, 1, 123456)[1:5], b"NODATA_value -9999"],
                  [b"1.0"] * 5 + [b"-9999"] * 7),
             written(12, 1, 123456, 200, 10, rows=[[H] * 5 + [F] * 7]), 6),
        ]
        for name, mask_head, mask_rows, level, out, count in rows:
            with self.subTest(name):
                self.check(full_run(name, grid(mask_head, *mask_rows), level, out, count,
                                    marks=count))

    def test_rows_with_unset_cells(self):
        """A cell that a null value or a slash leaves unset is no-data, never a value of the
        row before."""
        rows = [
            # name, mask rows, level rows, output rows
            ("nulls and a slash in the mask", [b"1,,1 1", b"1 1 /"],
             [[b"1.0"] * 4, [b"1.0"] * 4], [[H, F, H, H], [H, H, F, F]]),
            ("leading comma and r* in the mask", [b",1 1 1", b"1 2* 1"],
             [[b"1.0"] * 4, [b"1.0"] * 4], [[F, H, H, H], [H, F, F, H]]),
            ("nulls and a slash in a level grid", [b"4*1", b"4*1"],
             [b"-0.32,,-0.18 2.0", b"2.0 -0.05 /"],
             [[b"-0.3200000", F, b"-0.2000000", b"1.5000000"],
              [b"1.5000000", b"-0.2000000", F, F]]),
        ]
        for name, mask_rows, level_rows, out in rows:
            with self.subTest(name):
                count = sum(v is not F for v in out[0] + out[1]) if "mask" in name else 8
                level = grid(header(4, 2, nodata=-99), *level_rows)
                self.check(full_run(name, grid(header(4, 2), *mask_rows), level,
                                    written(4, 2, nodata=-99, rows=out), count, marks=count))

    def test_mask_header_failures(self):
        """A mask header that does not read or cannot be worked with refuses the run before
        anything changes: one line, exit code 1, no log. A geometry value that does not convert
        is shown on the console with the pause first, as the run shows it."""
        not_whole = b"Grid header value is not a whole number in range: "
        rows = [
            # name, the line in place, its position, console after the banner (None: nothing),
            # the problem the refusal names
            ("geometry field blank", b"ncols", 0, None,
             b"severe error 24: end-of-file during read, reading from a text"),
            ("geometry field begins with a comma", b"cellsize      ,10", 4,
             aborted(b"cellsize      ,10"), b"Error reading heading"),
            ("geometry field begins with a slash", b"ncols         /2", 0,
             aborted(b"ncols         /2"), b"Error reading heading"),
            ("letters in a geometry field", b"xllcorner     abc", 2,
             aborted(b"xllcorner     abc"), b"Error reading heading"),
            ("no-data field begins with a slash", b"NODATA_value  /-9999", 5, None,
             b"severe error 64: input conversion error, reading from a text"),
            ("letters in the no-data field", b"NODATA_value  none", 5, None,
             b"severe error 59: syntax error in free-form input, reading from a text"),
            ("no-data field blank", b"NODATA_value", 5, None,
             b"severe error 24: end-of-file during read, reading from a text"),
            ("column count beyond the 32-bit range", b"ncols         3e9", 0, None,
             not_whole + b"ncols         3e9"),
            ("lower-left y beyond the 32-bit range", b"yllcorner     -3e9", 3, None,
             not_whole + b"yllcorner     -3e9"),
            ("lower-left x not a number", b"xllcorner     nan", 2, None,
             not_whole + b"xllcorner     nan"),
            ("cell size 0", b"cellsize      0", 4, None, b"Cell size must be at least 1"),
            ("cell size -10", b"cellsize      -10", 4, None, b"Cell size must be at least 1"),
            ("negative row count", b"nrows         -1", 1, None,
             b"Column and row counts must not be negative"),
            ("stores beyond the memory", b"ncols         2000000000", 0, None,
             b"Grid too large: its stores need more than the memory available"),
        ]
        for name, line, position, shown, problem in rows:
            with self.subTest(name):
                head = header(2, 1)
                head[position] = line
                if name == "stores beyond the memory":
                    head[1] = b"nrows         2000000000"
                files = {"Tarvelin.str": steering(), "mask.asc": grid(head, [1, 1]),
                         **{level: grid(header(2, 1), [b"1.0", b"1.0"]) for level in LEVELS}}
                self.check(Case(name, files, stdin=b"\n", code=1,
                                stdout=BANNER if shown is None else Matching(BANNER, *shown),
                                stderr=grid_refusal("mask.asc", problem)))

    def test_level_header_failures(self):
        """The second level grid's header refuses the run before anything changes: no log, no
        grid touched."""
        rows = [
            # name, the line in place, its position, the problem the refusal names
            ("cell size 0", b"cellsize      0", 4, b"Cell size must be at least 1"),
            ("negative column count", b"ncols         -1", 0,
             b"Column and row counts must not be negative"),
            ("row count beyond the 32-bit range", b"nrows         1e10", 1,
             b"Grid header value is not a whole number in range: nrows         1e10"),
        ]
        for name, line, position, problem in rows:
            with self.subTest(name):
                head = header(2, 1)
                head[position] = line
                files = {"Tarvelin.str": steering(), "mask.asc": grid(header(2, 1), [1, 1]),
                         "ghg.asc": grid(header(2, 1), [b"1.0", b"1.0"]),
                         "glg.asc": grid(head, [b"1.0", b"1.0"]),
                         "gvg.asc": grid(header(2, 1), [b"1.0", b"1.0"]),
                         "gxg.asc": grid(header(2, 1), [b"1.0", b"1.0"])}
                self.check(Case(name, files, code=1, stdout=BANNER,
                                stderr=grid_refusal("glg.asc", problem)))


class FailureTest(E2ETestCase):
    MASK = grid(header(2, 2), [1, 1], [1, 1])
    LEVEL = grid(header(2, 2), [b"1.0", b"1.0"], [b"1.0", b"1.0"])
    OUT = written(2, 2, rows=uniform(2, 2, H))

    def files(self, **grids):
        files = {"Tarvelin.str": steering(), "mask.asc": self.MASK,
                 **{name: self.LEVEL for name in LEVELS}}
        files.update({name + ".asc": data for name, data in grids.items()})
        return files

    def test_cases(self):
        cases = [
            # A whole value written as a real (1.0) is that whole number; a fraction is not.
            Case("mask value with a fraction",
                 self.files(mask=grid(header(2, 2), [1, 1], [b"1.0", b"1.5"])), code=64,
                 stdout=console(),
                 stderr=report(64, b"input conversion error", 23, b"{DIR}/mask.asc")
                 + b"  in routine Tarvelin\r\n  at row 2, column 2 of {DIR}/mask.asc: 1.5\r\n",
                 written={"run.log": LOG_CREATED + b"     {STAMP} 23 mask.asc\r\n"}),
            # Each row one value short: the rows shift and the body ends early; the first row
            # took its two values, with two marks.
            Case("rows one value short", self.files(ghg=grid(header(2, 2), [b"1.0"], [b"1.0"])),
                 code=24, stdout=console(2),
                 stderr=report(24, b"end-of-file during read", 24, b"{DIR}/ghg.asc"),
                 stderr_first_line=True,
                 written={"run.log": LOG_MASK + b"     {STAMP} 24 ghg.asc\r\n"}),
            Case("letters in a level value",
                 self.files(glg=grid(header(2, 2), [b"1.0", b"abc"], [b"1.0", b"1.0"])),
                 code=59, stdout=console(4, 0),
                 stderr=b"tarvelin: severe error 59: syntax error in free-form input, unit 25, "
                 b"file {DIR}/glg.asc\r\n  in routine Tarvelin\r\n"
                 b"  at row 1, column 2 of {DIR}/glg.asc: abc\r\n",
                 # The first grid, though written whole, waits for the others: it stays too.
                 written={"run.log": LOG_MASK + log_level(0) + b"     {STAMP} 25 glg.asc\r\n"}),
            # A missing third level grid is found before anything changes: the first two stay.
            Case("third level grid missing",
                 {name: data for name, data in self.files().items() if name != "gvg.asc"},
                 code=1, stdout=BANNER,
                 stderr=b"tarvelin: level grid 3 entry (Tarvelin.str line 15): {DIR}/gvg.asc: "
                 b"file not found; nothing was changed\r\n"),
        ]
        cases += [quiet(case, stderr=case.stderr) for case in cases]
        for case in cases:
            with self.subTest(case.name):
                self.check(case)


class AuthorTest(E2ETestCase):
    def test_cases(self):
        mask, level = grid(header(1, 1), [1]), grid(header(1, 1), [b"1.0"])
        out = written(1, 1, rows=[[H]])
        seventy = bytes(range(ord("A"), ord("A") + 26)) * 2 + b"0123456789abcdefgh"
        rows = [
            ("answer line", [b"Q Author?", b"A  Jan de Vries"], b"Jan de Vries"),
            ("answer of 70 characters", [b"Q Author?", b"A  " + seventy], seventy[:57]),
            # A line that is no question line is the whole entry, taken as it stands.
            ("one-line entry", [b"Jan de Vries, hydrologist"], b"Jan de Vries, hydrologist"),
        ]
        for name, entry, text in rows:
            with self.subTest(name):
                self.check(full_run(name, mask, level, out, 1, 1, author=entry,
                                    author_text=text))

    def test_answer_line_missing(self):
        """Found before anything changes: every grid stays as it was, and no log is made."""
        files = {"Tarvelin.str": steering(author=[b"Q Author?", b"Jan de Vries"]),
                 "mask.asc": grid(header(1, 1), [1]),
                 **{name: grid(header(1, 1), [b"1.0"]) for name in LEVELS}}
        self.check(Case("Error in steering file!", files, code=1, stdout=BANNER,
                        stderr=b"tarvelin: author entry (Tarvelin.str line 19): the answer line "
                        b"is missing; nothing was changed\r\n"))


if __name__ == "__main__":
    unittest.main()
