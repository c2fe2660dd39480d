"""Resources follow the data: a grid header that promises far more rows than its body holds
costs no more memory than the rows read, and a replacement grid is begun only where the disk
has room for all of it."""

import os
import re
import subprocess
import tempfile
import unittest

from faults import (IS_ROOT, LEVELS, SafeRunTestCase, command, environment, grid, header,
                    mounted_tmpfs, report, small_files, with_placeholders, written)

MEGABYTE = 1 << 20


class HugeHeaderTest(SafeRunTestCase):
    def peak_memory(self):
        """Runs the binary in the folder; returns its exit code, standard error and its peak
        resident memory in bytes."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(command(), cwd=self.folder, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, env=environment())
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            err.seek(0)
            stderr = with_placeholders(err.read(), str(self.folder).encode())
        return proc.returncode, stderr, usage.ru_maxrss * 1024

    def test_short_body(self):
        """Each header promises 100 million cells; the body holds one row. The run fails on the
        end of the file as always, holding hardly more memory than a run on a grid of one
        cell."""
        self.fresh(small_files(1, 1))
        code, _, baseline = self.peak_memory()
        self.assertEqual(code, 0)
        rows = [
            # name, grid, its header and body, unit
            ("mask of one column", "mask.asc", header(1, 100_000_000), b"1", 23),
            ("mask of 10000 columns", "mask.asc", header(10_000, 10_000), b"10000*1", 23),
            ("level grid of one column", "ghg.asc", header(1, 100_000_000), b"1.0", 24),
        ]
        for name, grid_name, head, body, unit in rows:
            with self.subTest(name):
                self.fresh({**small_files(1, 1), grid_name: grid(head, body)})
                code, stderr, peak = self.peak_memory()
                self.assertEqual(stderr.partition(b"\r\n")[0] + b"\r\n",
                                 report(24, b"end-of-file during read", unit,
                                        b"{DIR}/" + grid_name.encode()))
                self.assertEqual(code, 24)
                self.assertLess(peak, baseline + 64 * MEGABYTE,
                                f"peak {peak >> 20} MB, {baseline >> 20} MB for one cell")
                self.assert_on_disk()


@unittest.skipUnless(IS_ROOT, "needs root: mounts a small memory file system (CI runs as root)")
class SmallDiskTest(SafeRunTestCase):
    """The project on a memory file system of 8 MB, filled up to leave a given room."""

    NCOLS, NROWS = 500, 400

    def test_cases(self):
        out = written(self.NCOLS, self.NROWS, b"0.5000000")
        rows = [
            # name, room left, unit and grid refused, grids rewritten before
            ("no room for the first replacement", len(out) // 3, (24, "ghg.asc"), ()),
            ("room for one replacement only", len(out) + 3 * MEGABYTE // 2, (25, "glg.asc"),
             ("ghg.asc",)),
        ]
        for name, room, (unit, refused), rewritten in rows:
            with self.subTest(name), mounted_tmpfs(8 * MEGABYTE) as folder:
                self.fresh(small_files(self.NCOLS, self.NROWS), folder)
                stats = os.statvfs(folder)
                (folder / "filler").write_bytes(b"\0" * (stats.f_bavail * stats.f_frsize - room))
                stats = os.statvfs(folder)
                free_at_start = stats.f_bavail * stats.f_frsize
                result = self.run_binary(folder=folder)
                self.assertEqual(result.code, 1, result.stderr)
                line = re.fullmatch(rb"Not enough free disk space for the new grid: ([0-9]+) "
                                    rb"bytes needed, ([0-9]+) free, unit %d, file \{DIR\}/%s\r\n"
                                    % (unit, refused.encode()), result.stderr)
                self.assertIsNotNone(line, result.stderr)
                needed, free = int(line.group(1)), int(line.group(2))
                self.assertGreaterEqual(needed, len(out))
                self.assertLess(free, needed)
                self.assertLessEqual(free, free_at_start)
                self.assert_on_disk(rewritten, out, folder=folder)
                self.assertEqual(sorted(p.name for p in folder.iterdir()),
                                 sorted(["Tarvelin.str", "mask.asc", *LEVELS, "run.log",
                                         "filler"]))


if __name__ == "__main__":
    unittest.main()
