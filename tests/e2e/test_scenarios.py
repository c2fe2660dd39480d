"""Options for scenario work, end to end: --check reports what a run would do and changes
nothing, --output-dir writes the new grids into another folder and leaves the inputs alone,
-C works in another folder, --summary records the run in JSON; and the batch example that runs
three scenarios at once from one set of grids.

The figures of the check's report and of the summary are compared with a plain model of the
lowering computed here from the fixture's values, in 32-bit reals as the program works."""

import datetime
import decimal
import json
import math
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "faults"))

from faults import (FILE_MODES, LEVELS, flocked, grid, header, only_on_linux,  # noqa: E402
                    read_until, refusal, steering, without_permission_override)
from harness import (BANNER, EMULATED, WINDOWS, binary, command, environment,  # noqa: E402
                     posix_paths, with_placeholders)

import fcntl  # noqa: E402
import jsonschema  # noqa: E402
from PIL import Image  # noqa: E402

SOURCE = pathlib.Path(__file__).resolve().parents[2]
TIMEOUT_SECONDS = 60
SUCCESS = b"Successful end of tarvelin\r\n"
DELETE_QUESTION = b" Already exists. Delete? (Y/N): "


# The fixture: a mask of 5 x 4 cells of 10 with 15 active cells (a 0 is active too), and level
# grids whose values fall in every class: lowered, held at -0.2, left alone (already at or
# below -0.2), no data inside the model area, and near the no-data value within and beyond the
# tolerance of 0.001.

class Raster:
    def __init__(self, rows, xll=100, yll=200, cellsize=10, nodata=-9999):
        self.rows = [[str(v) for v in row] for row in rows]
        self.ncols, self.nrows = len(self.rows[0]), len(self.rows)
        self.xll, self.yll, self.cellsize, self.nodata = xll, yll, cellsize, nodata

    def data(self):
        return grid(header(self.ncols, self.nrows, self.xll, self.yll, self.cellsize,
                           self.nodata), *[[v.encode() for v in row] for row in self.rows])


N = -9999
MASK = Raster([[N, 1, 1, 1, N],
               [1, 1, 0, 1, 1],
               [1, 1, 1, 1, 1],
               [N, N, 1, 1, N]])
FITTING = {
    "ghg.asc": Raster([["0.9", "0.8", "0.05", "-0.5", "7"],
                       ["0.35", "-9999", "0.1", "-0.2", "0.25"],
                       ["-0.19", "0.5", "-9998.9995", "1.5", "-0.3"],
                       ["2", "3", "-0.21", "0.0", "4"]]),
    "glg.asc": Raster([["-0.4", "-0.6", "-0.8", "-1.0", "-1.2"],
                       ["-0.5", "-0.7", "-9998.998", "-1.1", "-1.3"],
                       ["-0.45", "-0.65", "-0.85", "-1.05", "-1.25"],
                       ["-0.2", "-0.3", "-0.9", "-1.45", "-0.2"]]),
    "gvg.asc": Raster([["0.31", "0.22", "0.13", "0.04", "-0.05"],
                       ["-0.14", "-0.23", "0.12", "0.5", "0.77"],
                       ["1.01", "-9999", "0.66", "0.3", "0.01"],
                       ["0.2", "0.29", "0.38", "0.47", "0.56"]], nodata=-9999),
    "gxg.asc": Raster([["0.16", "0.07", "-0.02", "-0.11", "-0.2"],
                       ["-0.29", "0.6", "0.4", "-1", "0.09"],
                       ["0.11", "0.21", "0.31", "0.41", "0.51"],
                       ["-0.6", "-0.5", "-0.4", "-0.3", "-0.1"]]),
}
# A gxg of twice the cell size, one column past the mask: each of its cells lands on the mask
# cell that holds its lower-left corner; the other active cells get no level.
MISFIT = Raster([["0.6", "-9999", "0.05", "9"],
                 ["0.4", "-0.7", "0.2", "5"]], cellsize=20)
DELTA = "0.3"


def project(delta=DELTA, misfit=False, **entries):
    """The files of a project: steering file, mask and four level grids."""
    levels = dict(FITTING, **({"gxg.asc": MISFIT} if misfit else {}))
    files = {"Tarvelin.str": steering(delta=delta.encode(), **entries), "mask.asc": MASK.data()}
    files.update({name: raster.data() for name, raster in levels.items()})
    return files, levels


# The model.

def f32(value):
    return struct.unpack("<f", struct.pack("<f", float(value)))[0]


FLOOR = f32(-0.2)
TOLERANCE = f32(0.001)


def lowered(level, delta):
    return min(level, max(FLOOR, f32(level - delta)))


def as_written(value):
    """A level as a rewritten grid holds it: its exact value rounded to 7 decimals."""
    return f32(decimal.Decimal(value).quantize(decimal.Decimal("1e-7"),
                                               rounding=decimal.ROUND_HALF_EVEN))


def level_range(values):
    if not values:
        return None
    return {"min": min(values), "max": max(values), "mean": f32(math.fsum(values) / len(values))}


def geometry(raster):
    return {"ncols": raster.ncols, "nrows": raster.nrows, "xllcorner": raster.xll,
            "yllcorner": raster.yll, "cellsize": raster.cellsize}


def active_cells(mask):
    return {(r, c) for r, row in enumerate(mask.rows) for c, v in enumerate(row)
            if int(v) != mask.nodata}


def placed_levels(mask, level):
    """The level that each model-area cell gets from the level grid: the last of the grid's cells
    whose lower-left corner it holds, of those with a level."""
    nodata = f32(level.nodata)
    active = active_cells(mask)
    placed = {}
    for r, row in enumerate(level.rows):
        for c, text in enumerate(row):
            value = f32(text)
            column = (level.xll + level.cellsize * c - mask.xll) // mask.cellsize
            up = (level.yll + level.cellsize * (level.nrows - 1 - r) - mask.yll) // mask.cellsize
            cell = (mask.nrows - 1 - up, column)
            if 0 <= column < mask.ncols and 0 <= up < mask.nrows and cell in active \
                    and abs(f32(value - nodata)) > TOLERANCE:
                placed[cell] = value
    return placed


def expected_figures(mask, level, delta):
    """What a run makes of the level grid over the model area."""
    delta = f32(delta)
    active = active_cells(mask)
    placed = placed_levels(mask, level)
    cells = {"lowered": 0, "clamped": 0, "unchanged": 0,
             "without_level": len(active) - len(placed)}
    for value in placed.values():
        if value > FLOOR and f32(value - delta) < FLOOR:
            cells["clamped"] += 1
        elif lowered(value, delta) < value:
            cells["lowered"] += 1
        else:
            cells["unchanged"] += 1
    fits = (level.cellsize == mask.cellsize and level.xll <= mask.xll and level.yll <= mask.yll
            and level.xll + level.ncols * level.cellsize >= mask.xll + mask.ncols * mask.cellsize
            and level.yll + level.nrows * level.cellsize >= mask.yll + mask.nrows * mask.cellsize)
    return {"geometry": geometry(level), "fits": fits, "cells": cells,
            "before": level_range(list(placed.values())),
            "after": written_range(level_range([lowered(v, delta) for v in placed.values()]))}


def written_range(levels):
    """The range of the levels after a run, as the new grid holds them."""
    return levels and {k: as_written(v) for k, v in levels.items()}


def as_reals(figures):
    """The figures with every level taken as the 32-bit real it reads as."""
    for key in ("before", "after"):
        if figures[key] is not None:
            figures[key] = {k: f32(v) for k, v in figures[key].items()}
    return figures


# Reading what the program reports.

def report_figures(stdout):
    """The check report: its first line, the delta, the mask, each level grid's figures and the
    console questions a run would meet."""
    lines = stdout.decode().split("\r\n")
    assert lines[-1] == "", stdout
    import re
    questions = [line for line in lines if line.startswith("Console question: ")]
    lines = [line for line in lines if line not in questions]
    number = r"(-?[0-9.e+-]+)"
    geometry_re = r"(\d+) x (\d+) cells of (\d+) from \((-?\d+), (-?\d+)\)"
    report = {"first": lines[0], "levels": [], "questions": questions}
    report["delta"] = f32(re.fullmatch(r"Delta: " + number + r".*", lines[1]).group(1))
    if len(lines) == 3:
        return report
    m = re.fullmatch(r"Mask grid: " + geometry_re + r", (\d+) active", lines[2])
    report["mask"] = dict(zip(("ncols", "nrows", "cellsize", "xllcorner", "yllcorner"),
                              map(int, m.groups()[:5])))
    report["active"] = int(m.group(6))
    body = lines[3:-1]
    assert len(body) == 20, stdout
    for n in range(4):
        name, geo, written_to, cells, levels = body[5 * n:5 * n + 5]
        m = re.fullmatch(r"Level grid %d: (.*)" % (n + 1), name)
        item = {"input": m.group(1)}
        m = re.fullmatch("  " + geometry_re + r", (fits the mask|does not fit the mask "
                         r"\(a warning\))", geo)
        item["geometry"] = dict(zip(("ncols", "nrows", "cellsize", "xllcorner", "yllcorner"),
                                    map(int, m.groups()[:5])))
        item["fits"] = m.group(6) == "fits the mask"
        item["output"] = re.fullmatch(r"  written to (.*)", written_to).group(1)
        m = re.fullmatch(r"  cells lowered (\d+), held at -0.2 (\d+), unchanged (\d+), "
                         r"without a level (\d+)", cells)
        item["cells"] = dict(zip(("lowered", "clamped", "unchanged", "without_level"),
                                 map(int, m.groups())))
        m = re.fullmatch(r"  levels before (.*); after (.*)", levels)
        for key, text in zip(("before", "after"), m.groups()):
            if text == "none":
                item[key] = None
            else:
                r = re.fullmatch(number + " to " + number + ", mean " + number, text)
                item[key] = {k: f32(v) for k, v in zip(("min", "max", "mean"), r.groups())}
        report["levels"].append(item)
    return report


def summary_figures(level):
    """A level grid of the summary in the shape of expected_figures()."""
    item = {"geometry": {k: level["geometry"][k] for k in
                         ("ncols", "nrows", "xllcorner", "yllcorner", "cellsize")},
            "fits": level["fits_mask"], "cells": level["cells"],
            "before": level["before"], "after": level["after"]}
    return as_reals(item)


# Running.

class Ran:
    def __init__(self, proc, folder):
        self.code = proc.returncode
        self.stdout = with_placeholders(proc.stdout, str(folder).encode())
        self.stderr = with_placeholders(proc.stderr, str(folder).encode())


def run(folder, *arguments, stdin=b"", prefix=(), base=None):
    """Runs the program with the arguments in the folder; `base` (by default the folder) is
    written as {DIR} in its output."""
    proc = subprocess.run([*prefix, *command(*arguments)], cwd=folder, input=stdin,
                          capture_output=True, env=environment(), timeout=TIMEOUT_SECONDS,
                          check=False)
    return Ran(proc, base or folder)


def snapshot(folder):
    """Every entry of the folder, the folder included: bytes, mode, inode, modification and
    change times. Equal before and after a run that made, removed, replaced, wrote and
    changed the mode of nothing."""
    state = {}
    for path in [folder, *sorted(folder.rglob("*"))]:
        info = path.lstat()
        data = path.read_bytes() if path.is_file() and not path.is_symlink() else None
        state[str(path.relative_to(folder))] = (data, info.st_mode, info.st_ino,
                                                info.st_mtime_ns, info.st_ctime_ns)
    return state


def write_files(folder, files):
    for name, data in files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


class ScenarioTestCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tmp = pathlib.Path(os.path.realpath(tempfile.mkdtemp(prefix="tarvelin-scenario-")))
        self.addCleanup(self._remove)

    def _remove(self):
        for path in [self.tmp, *self.tmp.rglob("*")]:
            if path.is_dir() and not path.is_symlink():
                path.chmod(0o700)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def folder(self, name, files=None):
        """A new folder under the test's, with the files written into it."""
        folder = self.tmp / name.replace(":", "")  # a name that Windows takes as well
        folder.mkdir(parents=True)
        write_files(folder, files or {})
        return folder

    def assert_figures(self, actual, levels, delta):
        """Each level grid's figures (in the shape of expected_figures) match the model."""
        self.assertEqual(len(actual), 4)
        for name, item in zip(LEVELS, actual):
            with self.subTest(grid=name):
                expected = as_reals(expected_figures(MASK, levels[name], delta))
                self.assertEqual({k: item[k] for k in expected}, expected)


class CheckTest(ScenarioTestCase):
    """--check reads and checks everything a run would, writes nothing and reports what the run
    would do; its exit code is the one the run would end with."""

    def test_projects_a_run_would_take(self):
        rows = [
            # name, project entries, extra files, options
            ("fitting grids", {}, {}, ()),
            ("a negative delta: nothing lowered", {"delta": "-0.25"}, {}, ()),
            ("a level grid of another geometry", {"misfit": True}, {}, ()),
            # A run would ask whether to delete the log; the check asks nothing.
            ("an existing log, no console input", {}, {"run.log": b"an old log\r\n"}, ()),
            ("new grids into another folder", {}, {"out/keep.txt": b"kept\n"}, ("-o", "out")),
            # Quiet leaves out banners and marks; the report is what a check is asked for.
            ("quiet", {}, {}, ("-q",)),
        ]
        for name, entries, extra, options in rows:
            with self.subTest(name):
                files, levels = project(**entries)
                folder = self.folder(name, {**files, **extra})
                before = snapshot(folder)
                result = run(folder, "--check", *options)
                self.assertEqual((result.code, result.stderr), (0, b""), result.stdout)
                self.assertEqual(snapshot(folder), before, "the check changed the folder")

                report = report_figures(result.stdout)
                self.assertEqual(report["first"],
                                 "Check of {DIR}/Tarvelin.str: a run would succeed")
                delta = entries.get("delta", DELTA)
                self.assertEqual(report["delta"], f32(delta))
                self.assertEqual(report["mask"], geometry(MASK))
                self.assertEqual(report["active"], len(active_cells(MASK)))
                self.assert_figures(report["levels"], levels, delta)
                out = "{DIR}/" + (options[1] + "/" if options[:1] == ("-o",) else "")
                self.assertEqual([(i["input"], i["output"]) for i in report["levels"]],
                                 [("{DIR}/" + n, out + n) for n in LEVELS])
                self.assertEqual(report["questions"], [
                    'Console question: "Already exists. Delete? (Y/N): " about {DIR}/run.log; '
                    'a run without console input ends there with exit code 24'
                ] if "run.log" in extra else [])

    def test_a_delta_that_changes_nothing(self):
        files, _ = project(delta="0.0009")
        folder = self.folder("no change", files)
        before = snapshot(folder)
        result = run(folder, "--check")
        self.assertEqual((result.code, result.stderr), (0, b""))
        report = report_figures(result.stdout)
        self.assertEqual(report["delta"], f32("0.0009"))
        self.assertIn("no grid would change", result.stdout.decode())
        self.assertEqual(report["levels"], [])
        self.assertEqual(snapshot(folder), before)

    def test_projects_a_run_would_stop_on(self):
        """Each case is run twice on copies: as a check, which must change nothing, show no
        report and end as the run ends: with its exit code and its message on standard error."""

        def replace(name, old, new):
            def change(folder):
                path = folder / name
                data = path.read_bytes()
                self.assertIn(old, data)
                path.write_bytes(data.replace(old, new, 1))
            return change

        def remove(name):
            return lambda folder: (folder / name).unlink()

        rows = [
            # name, change to the project, options
            ("third level grid missing", remove("gvg.asc"), ()),
            ("mask named as the second level grid",
             replace("Tarvelin.str", b"A  glg.asc", b"A  mask.asc"), ()),
            ("log named as a level grid", replace("Tarvelin.str", b"A  run.log", b"A  gxg.asc"),
             ()),
            ("steering file ends before the author",
             replace("Tarvelin.str", b"Q Author?\r\nA  tester\r\n", b""), ()),
            ("delta not a number", replace("Tarvelin.str", b"A  " + DELTA.encode(), b"A  0.3 m"),
             ()),
            ("no end of the steering file's header", replace("Tarvelin.str", b"\r\n=", b"\r\n-"),
             ()),
            ("second grid's corner not a number", replace("glg.asc", b"100\r\n", b"abc\r\n"), ()),
            ("fourth grid's yllcorner line twice", replace("gxg.asc", b"xllcorner", b"yllcorner"),
             ()),
            ("a bad value in the middle of the third grid", replace("gvg.asc", b"0.66", b"O.66"),
             ()),
            ("third grid's body short", replace("gvg.asc", b" 0.56\r\n", b"\r\n"), ()),
            ("output folder missing", lambda folder: None, ("-o", "out")),
            ("output folder the grids' folder", lambda folder: None, ("-o", ".")),
        ]
        for name, change, options in rows:
            with self.subTest(name):
                files, _ = project()
                checked = self.folder(name + "/check", files)
                ran = self.folder(name + "/run", files)
                change(checked)
                change(ran)
                before = snapshot(checked)
                check = run(checked, "--check", *options)
                self.assertEqual(snapshot(checked), before, "the check changed the folder")
                # Enter for a question or pause of the run, which the check never asks.
                result = run(ran, *options, stdin=b"\n")
                self.assertNotEqual(result.code, 0, "the case would not stop a run")
                self.assertEqual(check.stdout, b"", "a report for a run that would stop")
                self.assertEqual(check.code, result.code, check.stderr)
                # The run's message: its first line on standard error; a pause shows it as the
                # last line on standard output, which a check moves to standard error.
                message = (result.stderr.partition(b"\r\n")[0] if result.stderr
                           else result.stdout.rstrip().rpartition(b"\n")[2])
                self.assertTrue(message.strip(), result.stdout)
                self.assertIn(message, check.stderr)

    @only_on_linux("the other run's lock is taken with flock, which a Windows program does not see")
    def test_a_file_another_run_holds(self):
        """A check takes the locks a run would: it is refused while another run holds a grid."""
        files, _ = project()
        folder = self.folder("held", files)
        before = snapshot(folder)
        with flocked(folder / "gvg.asc", fcntl.LOCK_EX):
            result = run(folder, "--check")
        self.assertEqual((result.code, result.stdout), (1, b""))
        self.assertEqual(result.stderr, refusal("level grid 3", b"{DIR}/gvg.asc: in use by "
                                                b"another run of tarvelin"))
        self.assertEqual(snapshot(folder), before)


class OutputFolderTest(ScenarioTestCase):
    """--output-dir writes the four new grids into another folder, under their own names, as an
    in-place run would write them; the inputs are only read."""

    def in_place(self, name, files, stdin=b""):
        """The grids an in-place run makes of the project, on a copy."""
        folder = self.folder(name, files)
        result = run(folder, stdin=stdin)
        self.assertEqual(result.code, 0, result.stderr)
        return {level: (folder / level).read_bytes() for level in LEVELS}

    def test_outputs_as_an_in_place_run_writes_them(self):
        files, _ = project(misfit=True)
        expected = self.in_place("in place", files)
        rows = [
            # name, options (the folder "out" holds the new grids)
            ("-o DIR", ("-o", "out")),
            ("-oDIR", ("-oout",)),
            ("--output-dir DIR", ("--output-dir", "out")),
            ("--output-dir=DIR", ("--output-dir=out",)),
            ("full path, before --summary", ("--output-dir", "{DIR}/out", "--summary", "s.json")),
            # Grids from an earlier run are replaced, not lowered again.
            ("over the grids of an earlier run", ("-o", "out")),
        ]
        for name, options in rows:
            with self.subTest(name):
                folder = self.folder(name, files)
                (folder / "out").mkdir()
                if name.startswith("over"):
                    for level in LEVELS:
                        (folder / "out" / level).write_bytes(files[level])
                inputs = snapshot(folder)
                options = [o.replace("{DIR}", str(folder)) for o in options]
                result = run(folder, *options)
                self.assertEqual(result.code, 0, result.stderr)
                for level in LEVELS:
                    self.assertEqual((folder / "out" / level).read_bytes(), expected[level],
                                     level)
                self.assertEqual(sorted(p.name for p in (folder / "out").iterdir()),
                                 sorted(LEVELS), "only the four grids in the output folder")
                # The inputs as they were; the log where the steering file names it.
                after = snapshot(folder)
                for name_ in files:
                    self.assertEqual(after[name_], inputs[name_], name_)
                self.assertTrue((folder / "run.log").is_file())

    def test_a_second_run_gives_the_same_grids(self):
        """Run again into the same folder (the log question answered), the grids are the same:
        the inputs were not lowered by the first run."""
        files, _ = project()
        folder = self.folder("twice", files)
        (folder / "out").mkdir()
        grids = []
        for stdin in (b"", b"y\n"):
            result = run(folder, "-o", "out", stdin=stdin)
            self.assertEqual(result.code, 0, result.stderr)
            grids.append({level: (folder / "out" / level).read_bytes() for level in LEVELS})
        self.assertEqual(grids[0], grids[1])
        self.assertEqual(grids[0], self.in_place("in place", files))

    def test_refusals(self):
        """The output folder is checked with the rest before anything changes: refused runs
        write one line on standard error, exit with code 1 and leave every file as it was."""

        def folder_line(folder, problem):
            return b"tarvelin: output folder: " + folder + b": " + problem + \
                b"; nothing was changed\r\n"

        def same_name(folder):
            for sub, level in (("a", "ghg.asc"), ("b", "glg.asc")):
                (folder / sub).mkdir()
                (folder / level).rename(folder / sub / "ghg.asc")

        def linked_output(folder):
            (folder / "out" / "gvg.asc").symlink_to("../gvg.asc")

        def grids_in(sub):
            def change(folder):
                (folder / sub).mkdir(exist_ok=True)
                for level in LEVELS:
                    (folder / level).rename(folder / sub / level)
            return change

        nothing = None
        rows = [
            # name, steering entries, change to the folder, output folder, refusal
            ("folder missing", {}, nothing, "gone",
             folder_line(b"{DIR}/gone", b"not found")),
            # A run that changes no grid is refused too: a mistyped folder is found at once.
            ("folder missing, a delta that changes nothing", {"delta": "0.0009"}, nothing,
             "gone", folder_line(b"{DIR}/gone", b"not found")),
            ("the folder of the level grids", {"levels": ["in/" + n for n in LEVELS]},
             grids_in("in"), "in", folder_line(b"{DIR}/in", b"the folder of the level grid 1 "
                                                             b"entry")),
            ("the folder of the mask", {"levels": ["in/" + n for n in LEVELS]}, grids_in("in"),
             ".", None),
            ("two level grids of one file name", {"levels": ["a/ghg.asc", "b/ghg.asc",
                                                             "gvg.asc", "gxg.asc"]},
             same_name, "out",
             refusal("level grid 2", b"{DIR}/b/ghg.asc: the same file name as the level "
                                     b"grid 1 entry, in the output folder")),
            ("an output that is a link to an input", {}, linked_output, "out",
             refusal("level grid 3 output", b"{DIR}/out/gvg.asc: the same file as the level "
                                            b"grid 3 entry", line=15)),
        ]
        for name, entries, change, output, line in rows:
            with self.subTest(name):
                files, _ = project(**entries)
                folder = self.folder(name, files)
                (folder / "out").mkdir()
                if change:
                    change(folder)
                before = snapshot(folder)
                result = run(folder, "-o", output)
                self.assertEqual(result.code, 1, result.stderr)
                if line is None:
                    self.assertRegex(result.stderr, rb"^tarvelin: output folder: .*; nothing "
                                                    rb"was changed\r\n$")
                else:
                    self.assertEqual(result.stderr, line)
                self.assertEqual(snapshot(folder), before, "the folder was changed")

    @only_on_linux(FILE_MODES)
    def test_a_folder_that_cannot_be_written(self):
        prefix = without_permission_override(self)
        files, _ = project()
        folder = self.folder("read-only", files)
        (folder / "out").mkdir(mode=0o500)
        before = snapshot(folder)
        result = run(folder, "-o", "out", prefix=prefix)
        self.assertEqual((result.code, result.stderr),
                         (1, b"tarvelin: output folder: {DIR}/out: cannot be written; nothing "
                             b"was changed\r\n"))
        self.assertEqual(snapshot(folder), before)

    def test_scenarios_that_share_their_inputs_run_at_once(self):
        """Two scenarios read one set of grids and write into folders of their own: the second
        runs while the first holds its files (held at the question about its old log). A run
        that would rewrite those grids in place is refused meanwhile."""
        files, _ = project(**{"levels": ["../in/" + n for n in LEVELS],
                              "mask": b"../in/mask.asc"})
        inputs = self.folder("in", {n: d for n, d in files.items() if n != "Tarvelin.str"})
        first = self.folder("first", {"Tarvelin.str": files["Tarvelin.str"],
                                      "run.log": b"an old log\r\n"})
        second = self.folder("second", {"Tarvelin.str": files["Tarvelin.str"]})
        in_place = self.folder("in place", {"Tarvelin.str": files["Tarvelin.str"]})
        for folder in (first, second):
            (folder / "out").mkdir()
        before = snapshot(inputs)
        held = subprocess.Popen(command("-o", "out"), cwd=first, env=environment(),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(lambda: held.poll() is None and held.kill())
        try:
            read_until(held.stdout, DELETE_QUESTION)
            second_run = run(second, "-o", "out")
            in_place_run = run(in_place, base=self.tmp)
        finally:
            _, held_stderr = held.communicate(b"y\n", timeout=TIMEOUT_SECONDS)
        self.assertEqual((held.returncode, held_stderr), (0, SUCCESS))
        self.assertEqual((second_run.code, second_run.stderr), (0, SUCCESS))
        self.assertEqual(in_place_run.code, 1)
        self.assertIn(b"in use by another run of tarvelin", in_place_run.stderr)
        self.assertEqual(snapshot(inputs), before)
        for level in LEVELS:
            self.assertEqual((first / "out" / level).read_bytes(),
                             (second / "out" / level).read_bytes())


class DirectoryTest(ScenarioTestCase):
    """-C DIR works in DIR, as make -C does: the steering file, its relative names and the
    relative paths of --output-dir and --summary are taken from there, in any order."""

    def test_forms(self):
        rows = [
            ("-C DIR first", ("-C", "{P}", "-o", "out", "--summary", "s.json")),
            ("-C DIR last", ("-o", "out", "--summary=s.json", "-C", "{P}")),
            ("-CDIR", ("-C{P}", "--output-dir=out", "--summary", "s.json")),
            ("--directory DIR", ("--directory", "{P}", "-oout", "--summary", "s.json")),
            ("--directory=DIR, a full path", ("--directory={F}", "-o", "out", "--summary",
                                              "s.json")),
        ]
        files, levels = project()
        for name, options in rows:
            with self.subTest(name):
                start = self.folder(name)
                folder = self.folder(name + "/project", files)
                (folder / "out").mkdir()
                inputs = snapshot(folder)
                options = [o.replace("{P}", "project").replace("{F}", str(folder))
                           for o in options]
                result = run(start, *options, base=folder)
                self.assertEqual((result.code, result.stderr), (0, SUCCESS))
                self.assertEqual(sorted(p.name for p in start.iterdir()), ["project"],
                                 "a file made where the program was started")
                self.assertEqual(sorted(p.name for p in (folder / "out").iterdir()),
                                 sorted(LEVELS))
                summary = posix_paths(json.loads((folder / "s.json").read_text()))
                self.assertEqual(summary["working_folder"], str(folder))
                self.assertEqual(summary["steering_file"], str(folder / "Tarvelin.str"))
                self.assertTrue((folder / "run.log").is_file())
                after = snapshot(folder)
                for level in files:
                    self.assertEqual(after[level], inputs[level], level)
                self.assert_figures([summary_figures(g) for g in summary["level_grids"]],
                                    levels, DELTA)

    def test_usage_errors(self):
        """A folder that cannot be worked in, and an option without its argument: exit code 2,
        the usage on standard error, nothing read or written."""
        rows = [
            ("-C to a missing folder", ("-C", "gone"), b"cannot work in folder 'gone'"),
            ("-C to a file", ("-C", "Tarvelin.str"), b"cannot work in folder 'Tarvelin.str'"),
            ("-o without its folder", ("-o",), b"option '-o' needs an argument"),
            ("--summary without its file", ("--check", "--summary"),
             b"option '--summary' needs an argument"),
            ("--output-dir= empty", ("--output-dir=",),
             b"option '--output-dir' needs an argument"),
            ("-C followed by an empty argument", ("-C", "", "--check"),
             b"option '-C' needs an argument"),
            ("an argument to --check", ("--check=yes",), b"unexpected argument '--check=yes'"),
        ]
        files, _ = project()
        for name, options, problem in rows:
            with self.subTest(name):
                folder = self.folder(name, files)
                before = snapshot(folder)
                result = run(folder, *options)
                self.assertEqual(result.code, 2)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.split(b"\r\n")[0], b"tarvelin: " + problem)
                self.assertIn(b"\r\nUsage: tarvelin ", result.stderr)
                self.assertEqual(snapshot(folder), before)


def version():
    proc = subprocess.run(command("--version"), capture_output=True, check=True,
                          timeout=TIMEOUT_SECONDS)
    return proc.stdout.decode().split()[1]


SCHEMA = json.loads((SOURCE / "docs" / "summary.schema.json").read_text())


def load_summary(path):
    """The summary, parsed as strict JSON (no NaN or infinities) and valid by its schema."""
    def refuse(name):
        raise ValueError(f"{name} in the summary")
    summary = json.loads(path.read_text(encoding="utf-8"), parse_constant=refuse)
    jsonschema.validate(summary, SCHEMA)
    return posix_paths(summary)


def summary_time(text):
    """A summary's time (ISO 8601 with the offset) as a moment."""
    return datetime.datetime.fromisoformat(text).timestamp()


class SummaryTest(ScenarioTestCase):
    """--summary FILE: a JSON record of the run, written at its end, success or failure."""

    def test_a_run_that_succeeds(self):
        rows = [
            # name, options, folder of the new grids
            ("in place", (), "."),
            ("into another folder", ("-o", "out"), "out"),
            ("a check", ("--check",), "."),
        ]
        files, levels = project(misfit=True)
        for name, options, out in rows:
            with self.subTest(name):
                folder = self.folder(name, files)
                (folder / "out").mkdir()
                started = datetime.datetime.now().timestamp()
                result = run(folder, *options, "--summary", "s.json")
                ended = datetime.datetime.now().timestamp()
                self.assertEqual(result.code, 0, result.stderr)
                summary = load_summary(folder / "s.json")
                self.assertEqual({k: summary[k] for k in (
                    "schema_version", "program", "version", "mode", "working_folder",
                    "steering_file", "log_file", "mask_file", "author", "full_run")},
                                 {"schema_version": 1, "program": "tarvelin",
                                  "version": version(),
                                  "mode": "check" if "--check" in options else "run",
                                  "working_folder": str(folder),
                                  "steering_file": str(folder / "Tarvelin.str"),
                                  "log_file": str(folder / "run.log"),
                                  "mask_file": str(folder / "mask.asc"),
                                  "author": "tester", "full_run": True})
                # Times on the local clock with their offset, within the run, in order.
                times = [summary_time(summary[k]) for k in ("started", "ended")]
                self.assertTrue(started - 0.001 <= times[0] <= times[1] <= ended + 0.001, times)
                self.assertAlmostEqual(summary["duration_seconds"], times[1] - times[0],
                                       delta=0.01)
                self.assertEqual(f32(summary["delta"]), f32(DELTA))
                self.assertEqual(summary["mask"], {**geometry(MASK), "nodata_value": MASK.nodata,
                                                   "active_cells": len(active_cells(MASK))})
                grids = summary["level_grids"]
                self.assert_figures([summary_figures(g) for g in grids], levels, DELTA)
                self.assertEqual([(g["input"], os.path.normpath(g["output"])) for g in grids],
                                 [(str(folder / n), str((folder / out / n).resolve()))
                                  for n in LEVELS])
                self.assertEqual([g["complete"] for g in grids], [True] * 4)
                self.assertEqual([g["replaced"] for g in grids], ["--check" not in options] * 4)
                self.assertEqual((summary["questions"], summary["unconfirmed_folders"]), ([], []))
                self.assertEqual([g["geometry"]["nodata_value"] for g in grids],
                                 [levels[n].nodata for n in LEVELS])
                for g in grids:
                    self.assertEqual(g["warning"] is None, g["fits_mask"], g["warning"])
                # A check ends without a word on standard error.
                message = b"" if "--check" in options else result.stderr
                self.assertEqual(summary["outcome"],
                                 {"exit_code": 0, "message": message.decode().rstrip("\r\n"),
                                  "trace": None})

    def test_a_failure_in_the_middle_of_the_third_grid(self):
        """A bad value in the third grid's body: the first two grids are written and recorded
        whole, the third is recorded as not complete, the outcome is the failure's; the grids
        are replaced all or none, so all four stay as they were."""
        files, levels = project()
        files["gvg.asc"] = files["gvg.asc"].replace(b"0.66", b"O.66", 1)
        folder = self.folder("third", files)
        result = run(folder, "--summary", "s.json")
        self.assertEqual(result.code, 59, result.stderr)
        summary = load_summary(folder / "s.json")
        first_line, trace, place, end = result.stderr.replace(
            b"{DIR}", str(folder).encode()).split(b"\r\n")
        self.assertEqual((trace, end), (b"  in routine Tarvelin", b""))
        self.assertRegex(place, rb"^  at row \d+, column \d+ of %s/gvg.asc: O.66$" % (
            re.escape(str(folder).encode())))
        # The message as its plain text on one line, the routines of the trace in a field of
        # their own.
        self.assertEqual(posix_paths(summary["outcome"]), {
            "exit_code": 59, "message": (first_line + b" " + place.lstrip()).decode(),
            "trace": ["Tarvelin"]})
        grids = summary["level_grids"]
        self.assertEqual([g["complete"] for g in grids[:3]], [True, True, False])
        self.assertFalse(any(g["complete"] for g in grids[3:]))
        # Grids are put in place together, at the end: none was.
        self.assertFalse(any(g["replaced"] for g in grids))
        for name, g in zip(LEVELS[:2], grids):
            self.assertEqual(summary_figures(g),
                             as_reals(expected_figures(MASK, levels[name], DELTA)), name)
        for name in LEVELS:
            self.assertEqual((folder / name).read_bytes(), files[name], name)

    def test_a_check_names_the_question_a_run_meets(self):
        """An existing log: the check's summary names the question and how a run without console
        input ends there."""
        files, _ = project()
        files["run.log"] = b"an earlier log\r\n"
        folder = self.folder("question", files)
        result = run(folder, "--check", "--summary", "s.json")
        self.assertEqual(result.code, 0, result.stderr)
        self.assertEqual(posix_paths(load_summary(folder / "s.json")["questions"]), [
            {"question": "Already exists. Delete? (Y/N): ", "file": str(folder / "run.log"),
             "exit_code_without_input": 24}])

    def test_a_refused_run(self):
        files, _ = project()
        del files["gxg.asc"]
        folder = self.folder("refused", files)
        before = snapshot(folder)
        result = run(folder, "--summary", "s.json")
        line = refusal("level grid 4", b"{DIR}/gxg.asc: file not found")
        self.assertEqual((result.code, result.stderr), (1, line))
        summary = load_summary(folder / "s.json")
        self.assertEqual(summary["outcome"], {"exit_code": 1, "message": line.replace(
            b"{DIR}", str(folder).encode()).decode().rstrip("\r\n"), "trace": None})
        self.assertEqual(summary["level_grids"], [])
        after = snapshot(folder)
        del after["s.json"]
        del after["."]  # the folder's times: the summary was made in it
        del before["."]
        self.assertEqual(after, before)

    def test_runs_that_end_before_their_files_are_checked(self):
        """A run that ends before the checks of its files still leaves its summary, in place of
        an earlier one, never of another file."""
        def no_header_end(folder):
            steering_file = folder / "Tarvelin.str"
            steering_file.write_bytes(steering_file.read_bytes().replace(b"=" * 30, b"-" * 30))

        def no_author(folder):
            steering_file = folder / "Tarvelin.str"
            steering_file.write_bytes(steering_file.read_bytes().split(b"Q Author?")[0])

        rows = [
            # name, change, a summary there from an earlier run, exit code
            ("no header end", no_header_end, True, 24),
            ("no header end, the first run", no_header_end, False, 24),
            ("no steering file", lambda folder: (folder / "Tarvelin.str").unlink(), True, 29),
            ("a missing entry", no_author, True, 1),
        ]
        if not WINDOWS:  # a Windows program does not see the lock that flock takes
            rows.append(("the steering file locked", None, True, 1))
        files, _ = project()
        for name, change, earlier, code in rows:
            with self.subTest(name):
                folder = self.folder(name, files)
                if earlier:
                    self.assertEqual(run(folder, "--summary", "s.json").code, 0)
                    (folder / "run.log").unlink()
                if change:
                    change(folder)
                before = snapshot(folder)
                if change:
                    result = run(folder, "--summary", "s.json")
                else:
                    with flocked(folder / "Tarvelin.str", fcntl.LOCK_EX):
                        result = run(folder, "--summary", "s.json")
                self.assertEqual(result.code, code, result.stderr)
                summary = load_summary(folder / "s.json")
                stderr = result.stderr.replace(b"{DIR}", str(folder).encode()).decode()
                message, _, trace = stderr.rstrip("\r\n").partition("\r\n  in routine ")
                self.assertEqual(summary["outcome"], {
                    "exit_code": code, "message": message,
                    "trace": trace.split(", called from ") if trace else None})
                self.assertEqual((summary["mode"], summary["level_grids"]), ("run", []))
                after = snapshot(folder)
                for state in (before, after):
                    state.pop("s.json", None)
                    del state["."]
                self.assertEqual(after, before)

    def test_an_early_end_leaves_other_files_alone(self):
        """A summary named as a file of the project is not written by a run that ends before its
        files are checked: that file may be one the run reads or writes."""
        files, _ = project()
        files["Tarvelin.str"] = files["Tarvelin.str"].replace(b"=" * 30, b"-" * 30)
        for summary in ("ghg.asc", "Tarvelin.str", "notes.txt"):
            with self.subTest(summary):
                folder = self.folder(summary, {**files, "notes.txt": b"{}\n"})
                before = snapshot(folder)
                result = run(folder, "--summary", summary)
                self.assertEqual(result.code, 24, result.stderr)
                self.assertEqual(snapshot(folder), before, "the folder was changed")

    @only_on_linux("file names are bytes; Windows names are UTF-16")
    def test_names_that_are_not_utf8(self):
        """A byte that is not UTF-8 in a path is escaped in the summary as \\udcXX, the escape
        that reads back as the same byte."""
        files, _ = project(levels=(b"gh\xe9.asc", "glg.asc", "gvg.asc", "gxg.asc"))
        files[os.fsdecode(b"gh\xe9.asc")] = files.pop("ghg.asc")
        folder = self.folder("latin-1", files)
        path = os.fsdecode(str(folder).encode() + b"/gh\xe9.asc")
        result = run(folder, "--summary", "s.json")
        self.assertEqual(result.code, 0, result.stderr)
        self.assertIn(b'"input": "' + str(folder).encode() + b'/gh\\udce9.asc"',
                      (folder / "s.json").read_bytes())
        self.assertEqual(load_summary(folder / "s.json")["level_grids"][0]["input"], path)
        self.assertNotEqual(pathlib.Path(path).read_bytes(), files[os.fsdecode(b"gh\xe9.asc")])

        pathlib.Path(path).unlink()
        (folder / "run.log").unlink()
        result = run(folder, "--summary", "s.json")
        self.assertEqual(result.code, 1, result.stderr)
        self.assertIn(path, load_summary(folder / "s.json")["outcome"]["message"])

    def test_a_summary_that_cannot_take_its_place(self):
        """A summary named as a file the run reads or writes, or in a folder that does not
        exist, would destroy that file or fail after the grids were rewritten: such a run is
        refused before anything changes."""
        rows = [
            ("a level grid", ("--summary", "ghg.asc")),
            ("the mask", ("--summary", "mask.asc")),
            ("the steering file", ("--summary", "Tarvelin.str")),
            ("the log", ("--summary", "run.log")),
            ("the steering file, in a check", ("--check", "--summary", "Tarvelin.str")),
            ("a new grid in the output folder", ("-o", "out", "--summary", "out/gvg.asc")),
            ("a folder that does not exist", ("--summary", "gone/s.json")),
        ]
        files, _ = project()
        for name, options in rows:
            with self.subTest(name):
                folder = self.folder(name, files)
                (folder / "out").mkdir()
                before = snapshot(folder)
                result = run(folder, *options)
                self.assertEqual(result.code, 1, result.stderr)
                self.assertEqual(snapshot(folder), before, "the folder was changed")


# The colours of the preview maps: each class's, and the ramp of the lowered cells from lowered
# by a little (light) to lowered by the whole delta (dark).
OUTSIDE, WITHOUT_LEVEL, LEFT_ALONE, HELD = (200, 200, 200), (255, 255, 255), (240, 228, 180), \
    (215, 48, 31)
LIGHTEST, DARKEST = (198, 219, 239), (8, 48, 107)


def pixel_class(colour):
    """The class that a map pixel's colour shows, and for a lowered cell its shade from 0
    (lightest) to 1 (darkest)."""
    named = {OUTSIDE: "outside", WITHOUT_LEVEL: "without a level", LEFT_ALONE: "left alone",
             HELD: "held at -0.2"}
    if colour in named:
        return named[colour], None
    parts = [(light - c) / (light - dark) for c, light, dark in zip(colour, LIGHTEST, DARKEST)]
    assert max(parts) - min(parts) < 0.02 and -0.01 <= parts[0] <= 1.01, colour
    return "lowered", parts[0]


def expected_classes(mask, level, delta):
    """What a run does to each cell of the mask's extent: the class, and for a lowered cell the
    part of the delta it is lowered by."""
    delta = f32(delta)
    active, placed = active_cells(mask), placed_levels(mask, level)
    classes = {}
    for r in range(mask.nrows):
        for c in range(mask.ncols):
            value = placed.get((r, c))
            if (r, c) not in active:
                classes[r, c] = ("outside", None)
            elif value is None:
                classes[r, c] = ("without a level", None)
            elif value > FLOOR and f32(value - delta) < FLOOR:
                classes[r, c] = ("held at -0.2", None)
            elif lowered(value, delta) < value:
                classes[r, c] = ("lowered", (value - lowered(value, delta)) / abs(delta))
            else:
                classes[r, c] = ("left alone", None)
    return classes


class PreviewTest(ScenarioTestCase):
    """--preview DIR: for each level grid a PNG map of what the run does to each cell of the
    mask's extent, a whole number of pixels a cell, and a legend beside it."""

    def assert_map(self, path, mask, level, delta, scale):
        """The map's pixels show each cell's class; every cell is a square of scale x scale
        pixels of one colour, as the map's Scale text says."""
        image = Image.open(path)
        self.assertEqual((image.format, image.mode, image.size),
                         ("PNG", "RGB", (mask.ncols * scale, mask.nrows * scale)))
        self.assertEqual(image.text["Scale"], f"{scale} pixels per cell")
        expected = expected_classes(mask, level, delta)
        for (r, c), (kind, part) in expected.items():
            block = image.crop((c * scale, r * scale, (c + 1) * scale, (r + 1) * scale))
            colours = block.getcolors()
            self.assertEqual(len(colours), 1, (path, r, c, colours[:3]))
            shown, shade = pixel_class(colours[0][1])
            self.assertEqual(shown, kind, (path, r, c))
            if part is not None:
                self.assertAlmostEqual(shade, part, delta=0.01, msg=(path, r, c))

    def assert_legend(self, path):
        """The legend decodes, and shows the swatch of each class."""
        colours = {colour for _, colour in Image.open(path).convert("RGB").getcolors(1 << 20)}
        self.assertLessEqual({OUTSIDE, WITHOUT_LEVEL, LEFT_ALONE, HELD, DARKEST}, colours)

    def test_runs_and_a_check(self):
        rows = [
            # name, options, folder of the pictures
            ("in place", ("--preview", "pv"), "pv"),
            ("into another folder, quiet", ("-q", "-o", "out", "--preview", "out"), "out"),
            ("a check", ("--check", "--preview", "pv"), "pv"),
        ]
        files, levels = project(misfit=True)
        for name, options, pictures in rows:
            with self.subTest(name):
                folder = self.folder(name, files)
                for sub in ("pv", "out"):
                    (folder / sub).mkdir()
                result = run(folder, *options)
                self.assertEqual(result.code, 0, result.stderr)
                if "-q" in options:  # the warning of gxg, which does not fit, alone
                    self.assertEqual((result.stdout, result.stderr),
                                     (b"Dimensions map do not fit mask\r\n", b""))
                made = sorted(p.name for p in (folder / pictures).glob("*.png"))
                self.assertEqual(made, sorted(f"{n}-{g[:3]}{end}" for n, g in
                                              enumerate(LEVELS, 1)
                                              for end in (".png", "-legend.png")))
                for n, grid_name in enumerate(LEVELS, 1):
                    self.assert_map(folder / pictures / f"{n}-{grid_name[:3]}.png", MASK,
                                    levels[grid_name], DELTA, 120)
                    self.assert_legend(folder / pictures / f"{n}-{grid_name[:3]}-legend.png")
                if "--check" in options:  # the pictures alone: no grid changed
                    for grid_name in LEVELS:
                        self.assertEqual((folder / grid_name).read_bytes(), files[grid_name])

    def test_the_guides_picture(self):
        """The user guide shows the bundled example's preview as the program makes it."""
        folder = self.tmp / "polder"
        shutil.copytree(SOURCE / "examples" / "polder", folder)
        (folder / "pv").mkdir()
        result = run(folder, "--check", "--preview", "pv")
        self.assertEqual(result.code, 0, result.stderr)
        for made, shown in (("1-ghg.png", "preview-ghg.png"),
                            ("1-ghg-legend.png", "preview-ghg-legend.png")):
            self.assertEqual((folder / "pv" / made).read_bytes(),
                             (SOURCE / "docs" / shown).read_bytes(),
                             f"docs/{shown} is not what the program makes now")
        self.assertIn(f"]({shown})", (SOURCE / "docs" / "USER_GUIDE.md").read_text())

    def test_a_grid_wider_than_4000_cells(self):
        """Each pixel shows the cell at the top left of its 2 x 2 cells."""
        ncols = 4001
        mask = Raster([[1] * ncols, [1] * ncols])
        # Classes change every second column: lowered, left alone, lowered...
        level = Raster([["0.9" if c // 2 % 2 == 0 else "-0.5" for c in range(ncols)]] * 2)
        files = {"Tarvelin.str": steering(), "mask.asc": mask.data(),
                 **{name: level.data() for name in LEVELS}}
        folder = self.folder("wide", files)
        (folder / "pv").mkdir()
        result = run(folder, "--check", "--preview", "pv")
        self.assertEqual(result.code, 0, result.stderr)
        image = Image.open(folder / "pv" / "1-ghg.png")
        self.assertEqual((image.size, image.text["Scale"]), ((2001, 1), "1 pixel per 2 cells"))
        shown = [pixel_class(image.getpixel((x, 0)))[0] for x in range(2001)]
        self.assertEqual(shown, ["lowered" if x % 2 == 0 else "left alone" for x in range(2001)])

    def test_a_folder_that_is_not_there(self):
        files, _ = project()
        for name, options in [("missing", ("--preview", "gone")),
                              ("a file", ("--preview", "mask.asc")),
                              ("a check", ("--check", "--preview", "gone"))]:
            with self.subTest(name):
                folder = self.folder(name, files)
                before = snapshot(folder)
                result = run(folder, *options)
                what = options[-1]
                problem = b"not a folder" if what == "mask.asc" else b"not found"
                self.assertEqual((result.code, result.stdout, result.stderr),
                                 (1, b"", b"tarvelin: preview folder: {DIR}/" + what.encode() +
                                  b": " + problem + b"; nothing was changed\r\n"))
                self.assertEqual(snapshot(folder), before)


def read_raster(path):
    """A grid file as read: its header values and its rows of value texts."""
    lines = [line.split() for line in path.read_text().splitlines() if line.strip()]
    head = [float(line[1]) for line in lines[:6]]
    ncols = int(head[0])
    values = [v for line in lines[6:] for v in line]
    raster = Raster([values[at:at + ncols] for at in range(0, len(values), ncols)],
                    xll=int(head[2]), yll=int(head[3]), cellsize=int(head[4]), nodata=head[5])
    return raster


@unittest.skipIf(EMULATED, "the batch example is a shell script that starts the program itself, "
                 "without the emulator")
class BatchExampleTest(ScenarioTestCase):
    """examples/batch-scenarios.sh: three scenarios from one set of grids, run at once."""

    def test_three_scenarios_at_once(self):
        inputs = self.tmp / "polder"
        shutil.copytree(SOURCE / "examples" / "polder", inputs)
        (inputs / "tarvelin.log").unlink(missing_ok=True)
        before = snapshot(inputs)
        work = self.tmp / "work"
        env = {**environment(), "TARVELIN": binary()}
        proc = subprocess.run(["/bin/sh", str(SOURCE / "examples" / "batch-scenarios.sh"),
                               str(work), str(inputs)], capture_output=True, env=env,
                              timeout=TIMEOUT_SECONDS, check=False)
        scenarios = sorted(p.name for p in work.iterdir())
        self.assertEqual(len(scenarios), 3)
        consoles = b"".join(c.read_bytes()[-300:] for c in sorted(work.glob("*/console.txt")))
        self.assertEqual((proc.returncode, proc.stderr), (0, b""), proc.stdout + consoles)
        self.assertEqual(sorted(proc.stdout.decode().splitlines()),
                         [s + ": exit 0" for s in scenarios])
        self.assertEqual(snapshot(inputs), before, "the input grids were changed")

        mask = read_raster(inputs / "mask.asc")
        mask.nodata = int(mask.nodata)
        active = active_cells(mask)
        deltas, outputs = set(), set()  # each scenario's delta and its four new grids
        for scenario in scenarios:
            with self.subTest(scenario):
                summary = load_summary(work / scenario / "summary.json")
                self.assertEqual(summary["outcome"]["exit_code"], 0)
                delta = summary["delta"]
                deltas.add(delta)
                outputs.add(tuple(pathlib.Path(g["output"]).read_bytes()
                                  for g in summary["level_grids"]))
                for g in summary["level_grids"]:
                    level = read_raster(pathlib.Path(g["input"]))
                    self.assertEqual(pathlib.Path(g["input"]).parent, inputs)
                    self.assertEqual(summary_figures(g),
                                     as_reals(expected_figures(mask, level, delta)))
                    written = read_raster(pathlib.Path(g["output"]))
                    self.assertEqual(pathlib.Path(g["output"]).parent,
                                     work / scenario / "grids")
                    for r, row in enumerate(level.rows):
                        for c, text in enumerate(row):
                            value = f32(text)
                            has_level = abs(f32(value - f32(level.nodata))) > TOLERANCE
                            expected = (lowered(value, f32(delta))
                                        if (r, c) in active and has_level else level.nodata)
                            self.assertAlmostEqual(float(written.rows[r][c]), expected,
                                                   delta=5e-8, msg=(g["output"], r, c))
        self.assertEqual(len(deltas), 3)
        self.assertEqual(len(outputs), 3, "two scenarios wrote the same grids")


def guide_block(title, language):
    """The first code block of the language after the paragraph title in the user guide."""
    guide = (SOURCE / "docs" / "USER_GUIDE.md").read_text()
    after = guide[guide.index(title):]
    start = after.index("```" + language + "\n") + len(language) + 4
    return after[start:after.index("```\n", start)]


@unittest.skipIf(EMULATED, "the guide's examples start the program themselves, without the "
                 "emulator")
class GuideBatchExamplesTest(ScenarioTestCase):
    """The user guide's batch examples, run as they stand there, twice: a second run of a
    scenario must go through as the first did."""

    SCENARIOS = {"drain-10cm": "0.10", "drain-25cm": "0.25", "drain-50cm": "0.50"}

    def setUp(self):
        super().setUp()
        self.inputs = self.tmp / "inputs"
        shutil.copytree(SOURCE / "examples" / "polder", self.inputs)
        (self.inputs / "tarvelin.log").unlink(missing_ok=True)
        self.work = self.tmp / "work"
        for name, delta in self.SCENARIOS.items():
            text = (SOURCE / "examples" / "polder" / "Tarvelin.str").read_text()
            text = text.replace("A  0.25", "A  " + delta)
            for grid_name in ("mask",) + tuple(n[:3] for n in LEVELS):
                text = text.replace(f"A  {grid_name}.asc", f"A  {self.inputs}/{grid_name}.asc")
            write_files(self.work / name, {"Tarvelin.str": text.encode()})
            (self.work / name / "grids").mkdir()
        self.bin = self.tmp / "bin"
        self.bin.mkdir()
        (self.bin / "tarvelin").symlink_to(binary())

    def shell(self, *arguments, env=None):
        return subprocess.run(arguments, cwd=self.work, capture_output=True,
                              env={**environment(), "PATH": f"{self.bin}:/usr/bin:/bin",
                                   **(env or {})}, timeout=TIMEOUT_SECONDS, check=False)

    def assert_scenarios_ran(self, runs):
        """Each scenario's summary tells a successful run, the grids of each are its own, and
        the inputs are as they were."""
        grids = set()
        for name, delta in self.SCENARIOS.items():
            summary = load_summary(self.work / name / "summary.json")
            self.assertEqual((summary["outcome"]["exit_code"], summary["delta"]),
                             (0, float(delta)), name)
            runs.setdefault(name, []).append(summary["started"])
            grids.add(tuple((self.work / name / "grids" / n).read_bytes() for n in LEVELS))
        self.assertEqual(len(grids), 3)
        self.assertEqual(snapshot(self.inputs), self.before, "the input grids were changed")
        return grids

    def test_xargs(self):
        script = guide_block("**Side by side with `xargs -P`.**", "sh")
        self.before = snapshot(self.inputs)
        runs, grids = {}, []
        for _ in range(2):
            proc = self.shell("/bin/sh", "-c", script, env={"WORK": str(self.work)})
            self.assertEqual((proc.returncode, proc.stderr), (0, b""), proc.stdout)
            self.assertEqual(sorted(proc.stdout.decode().splitlines()),
                             [f"{self.work}/{name}: exit 0" for name in self.SCENARIOS])
            grids.append(self.assert_scenarios_ran(runs))
        self.assertEqual(grids[0], grids[1], "the second run wrote other grids")
        self.assertTrue(all(first != second for first, second in runs.values()))

    def test_make(self):
        (self.work / "Makefile").write_text(guide_block("**With `make -j`.**", "make"))
        self.before = snapshot(self.inputs)
        runs, grids = {}, []
        for _ in range(2):
            proc = self.shell("make", "-j3", f"INPUTS={self.inputs}")
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            grids.append(self.assert_scenarios_ran(runs))
            # A changed steering file reruns its scenario.
            for name in self.SCENARIOS:
                os.utime(self.work / name / "Tarvelin.str",
                         ns=(time.time_ns() + 10**9, time.time_ns() + 10**9))
        self.assertEqual(grids[0], grids[1], "the second run wrote other grids")
        self.assertTrue(all(first != second for first, second in runs.values()))
