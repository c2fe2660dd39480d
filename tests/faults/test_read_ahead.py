"""Grid bodies read ahead on a second thread, with and without helpers that convert rows, against
the one-thread reference path (TARVELIN_THREADS=1): on the same projects, successes and failures
alike, all leave the same console bytes, the same log (time stamps aside), the same grids and the
same exit code."""

import os
import random
import re
import shutil
import subprocess
import unittest

from faults import (IS_ROOT, LEVELS, TIMEOUT_SECONDS, FaultTestCase, command, environment, grid,
                    header, mounted_tmpfs, steering, with_placeholders)

STAMP = re.compile(rb"[0-9]{8} [0-9]{6}\.[0-9]{3}")
NCOLS, NROWS = 257, 300  # rows of more than one 64-column word, in more rows than the reader holds
# The one-thread reference first; then the reading thread and the run's alone, and with three
# helpers, whatever the machine's processors.
THREADS = ("1", "2", "5")


def level_rows(seed, ncols=NCOLS, nrows=NROWS):
    rng = random.Random(seed)
    return [b" ".join(b"%.4f" % rng.uniform(-1.5, 2.5) for _ in range(ncols))
            for _ in range(nrows)]


def mask_rows():
    rng = random.Random(1)
    return [b" ".join(b"1" if rng.random() < 0.7 else b"-9999" for _ in range(NCOLS))
            for _ in range(NROWS)]


def project(**changes):
    """Level grids of the mask's geometry, the third one shifted by a cell (placed cell by cell),
    the fourth with unset cells; `changes` replaces whole files."""
    files = {"Tarvelin.str": steering(), "mask.asc": grid(header(NCOLS, NROWS), *mask_rows())}
    for n, name in enumerate(LEVELS):
        rows = level_rows(n)
        if name == "gxg.asc":
            rows = [row.replace(b" ", b",,", 3) + b" /" if i % 7 == 0 else row
                    for i, row in enumerate(rows)]
        xll = 90 if name == "gvg.asc" else 100
        files[name] = grid(header(NCOLS, NROWS, xll=xll), *rows)
    files.update(changes)
    return files


def wrapped(rows, per_line):
    """Each row on lines of per_line(i) values (i counted from 0 at the top row); the line ends
    within a row are bare line feeds."""
    out = []
    for i, row in enumerate(rows):
        values = row.split(b" ")
        n = per_line(i)
        out.append(b"\n".join(b" ".join(values[k:k + n]) for k in range(0, len(values), n)))
    return out


def level_grid(rows, **head):
    return grid(header(NCOLS, NROWS, **head), *rows)


def without_nodata_line(rows):
    """A grid as GDAL writes one without no-data: five header lines, the body right after."""
    return grid(header(NCOLS, NROWS)[:5], *rows)


def with_bad_value(row, value=b"abc"):
    rows = level_rows(1)
    rows[row] = rows[row].replace(b" ", b" " + value + b" ", 1)
    return grid(header(NCOLS, NROWS), *rows)


class ReadAheadTest(FaultTestCase):
    def run_each_count(self, files, make_folder=None):
        """Runs the project in a fresh folder for each count of THREADS, checks that each left
        what the one-thread run left, and returns that: exit code, console, error stream and
        every file."""
        outcomes = []
        for threads in THREADS:
            folder = self.folder / ("threads-" + threads)
            if make_folder:
                folder = make_folder(folder)
            for name, data in files.items():
                (folder / name).write_bytes(data)
            env = dict(environment(), TARVELIN_THREADS=threads)
            proc = subprocess.run(command(), cwd=folder, input=b"",
                                  capture_output=True, env=env, timeout=TIMEOUT_SECONDS,
                                  check=False)
            left = {p.name: STAMP.sub(b"{STAMP}", p.read_bytes())
                    for p in sorted(folder.iterdir()) if p.is_file()}
            outcomes.append((proc.returncode, proc.stdout,
                             with_placeholders(proc.stderr, str(folder).encode()), left))
        # Compared part by part: a diff of whole grids would take unittest hours to print.
        (code_1, out_1, err_1, left_1), *threaded = outcomes
        for threads, (code, out, err, left) in zip(THREADS[1:], threaded):
            self.assertEqual((code, out, err), (code_1, out_1, err_1), threads + " threads")
            self.assertEqual(left.keys(), left_1.keys(), threads + " threads")
            for name in left:
                self.assertTrue(left[name] == left_1[name],
                                "%s differs on %s threads from one" % (name, threads))
        return outcomes[0]

    def test_same_bytes(self):
        rows = [
            # name, project, exit code, start of the error stream
            ("success", project(), 0, b"Successful end of tarvelin"),
            ("a bad value in row 200 of the second grid", project(**{"glg.asc": with_bad_value(200)}),
             59, b"tarvelin: severe error 59"),
            ("a bad value in the first row", project(**{"glg.asc": with_bad_value(0)}),
             59, b"tarvelin: severe error 59"),
            ("a value beyond the range of a real", project(**{"glg.asc": with_bad_value(5, b"9" * 41)}),
             64, b"tarvelin: severe error 64"),
            ("the mask ends early", project(**{"mask.asc": grid(header(NCOLS, NROWS),
                                                                *mask_rows()[:150])}),
             24, b"tarvelin: severe error 24"),
            ("the shifted grid ends early", project(**{"gvg.asc": grid(
                header(NCOLS, NROWS, xll=90), *level_rows(2)[:10])}),
             24, b"tarvelin: severe error 24"),
            # A row's lines are taken as many at a time as the top row took; rows that take
            # another number are read again on one thread, from there to the end.
            ("every row on three lines", project(
                **{"ghg.asc": level_grid(wrapped(level_rows(0), lambda i: 100)),
                   "glg.asc": without_nodata_line(wrapped(level_rows(1), lambda i: 100))}),
             0, b"Successful end of tarvelin"),
            ("rows on one to three lines", project(
                **{"ghg.asc": level_grid(wrapped(level_rows(0), lambda i: 100 + 100 * (i % 3))),
                   "glg.asc": level_grid(wrapped(level_rows(1), lambda i: 257 if i < 150 else 90)),
                   "gxg.asc": level_grid(wrapped(level_rows(3), lambda i: 60 if i == 0 else 257)),
                   "mask.asc": grid(header(NCOLS, NROWS),
                                    *wrapped(mask_rows(), lambda i: 50 if i % 11 else 257))}),
             0, b"Successful end of tarvelin"),
            ("a row's values run on into the next row's line", project(
                **{"ghg.asc": level_grid([*level_rows(0)[:40], level_rows(0)[40] + b" 1.5 2.5",
                                          *level_rows(0)[41:]])}),
             0, b"Successful end of tarvelin"),
            ("a slash ends a row on the first of its two lines", project(
                **{"ghg.asc": level_grid(wrapped(
                    [row[:800] + b" /" if i == 120 else row
                     for i, row in enumerate(level_rows(0))], lambda i: 150))}),
             0, b"Successful end of tarvelin"),
            ("a bad value after the rows change their lines", project(
                **{"glg.asc": level_grid(wrapped(
                    [row.replace(b" ", b" abc ", 1) if i == 250 else row
                     for i, row in enumerate(level_rows(1))],
                    lambda i: 200 if i < 100 else 257))}),
             59, b"tarvelin: severe error 59"),
            ("a grid ends inside a row of two lines", project(
                **{"ghg.asc": level_grid([*wrapped(level_rows(0), lambda i: 200)[:-3],
                                          level_rows(0)[-3].split(b" ", 100)[0]])}),
             24, b"tarvelin: severe error 24"),
        ]
        # The line after the report of a value that does not convert: its row counted from the
        # top, its column and its text.
        located = {
            "a bad value in row 200 of the second grid": b"  at row 201, column 2 of ",
            "a bad value in the first row": b"  at row 1, column 2 of ",
            "a value beyond the range of a real": b"  at row 6, column 2 of ",
            "a bad value after the rows change their lines": b"  at row 251, column 2 of ",
        }
        for name, files, code, first in rows:
            with self.subTest(name):
                for child in self.folder.iterdir():
                    shutil.rmtree(child)
                for threads in THREADS:
                    (self.folder / ("threads-" + threads)).mkdir()
                exit_code, _, stderr, _ = self.run_each_count(files)
                self.assertEqual(exit_code, code, stderr)
                self.assertTrue(stderr.startswith(first), stderr)
                if name in located:
                    value = b"9" * 41 if "range" in name else b"abc"
                    self.assertTrue(stderr.endswith(located[name] + b"{DIR}/glg.asc: "
                                                    + value + b"\r\n"), stderr)

    @unittest.skipUnless(IS_ROOT, "needs root: mounts a small memory file system")
    def test_disk_full_in_the_middle_of_a_grid(self):
        """Levels wider than their 15 columns fill the disk while the new grids are written,
        though the room for all four, at the least, was there."""
        files = project(**{name: grid(header(NCOLS, NROWS), *[b"%d*1e30" % NCOLS] * NROWS)
                           for name in LEVELS})
        least = 6 * 28 + NROWS * (NCOLS * 15 + 2)
        mounts = []

        def small_disk(folder):
            mount = mounted_tmpfs(4 * least + (1 << 20))
            mounts.append(mount)
            return mount.__enter__()

        try:
            exit_code, _, stderr, left = self.run_each_count(files, small_disk)
        finally:
            for mount in mounts:
                mount.__exit__(None, None, None)
        self.assertEqual(exit_code, 38, stderr)
        for name in LEVELS:
            self.assertEqual(left[name], files[name], name)


if __name__ == "__main__":
    unittest.main()
