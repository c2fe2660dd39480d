"""Grid bodies read ahead on a second thread against the one-thread reference path
(TARVELIN_THREADS=1): on the same projects, successes and failures alike, both leave the same
console bytes, the same log (time stamps aside), the same grids and the same exit code."""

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


def with_bad_value(row, value=b"abc"):
    rows = level_rows(1)
    rows[row] = rows[row].replace(b" ", b" " + value + b" ", 1)
    return grid(header(NCOLS, NROWS), *rows)


class ReadAheadTest(FaultTestCase):
    def run_both(self, files, make_folder=None):
        """Runs the project in two fresh folders, with and without the second thread, and
        returns what each left: exit code, console, error stream and every file."""
        outcomes = []
        for threads in ("0", "1"):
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
        self.assertEqual(outcomes[0], outcomes[1])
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
        ]
        for name, files, code, first in rows:
            with self.subTest(name):
                for child in self.folder.iterdir():
                    shutil.rmtree(child)
                for threads in ("0", "1"):
                    (self.folder / ("threads-" + threads)).mkdir()
                exit_code, _, stderr, _ = self.run_both(files)
                self.assertEqual(exit_code, code, stderr)
                self.assertTrue(stderr.startswith(first), stderr)

    @unittest.skipUnless(IS_ROOT, "needs root: mounts a small memory file system")
    def test_disk_full_in_the_middle_of_a_grid(self):
        """Levels wider than their 15 columns fill the disk while the first grid is written."""
        files = project(**{name: grid(header(NCOLS, NROWS), *[b"%d*1e30" % NCOLS] * NROWS)
                           for name in LEVELS})
        least = 6 * 28 + NROWS * (NCOLS * 15 + 2)
        mounts = []

        def small_disk(folder):
            mount = mounted_tmpfs(least + (1 << 20))
            mounts.append(mount)
            return mount.__enter__()

        try:
            exit_code, _, stderr, left = self.run_both(files, small_disk)
        finally:
            for mount in mounts:
                mount.__exit__(None, None, None)
        self.assertEqual(exit_code, 38, stderr)
        self.assertEqual(left["ghg.asc"], files["ghg.asc"])


if __name__ == "__main__":
    unittest.main()
