"""Resources follow the data: a grid header that promises far more rows than its body holds
costs no more memory than the rows read."""

import os
import subprocess
import tempfile
import unittest

from faults import (SafeRunTestCase, command, environment, grid, grid_refusal, header, report,
                    small_files, with_placeholders)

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
        """Each header promises 100 million cells, in one column or in one row; the body holds
        one or two values. The run fails on the end of the file as always (a mask whose first row
        ends early before anything changes), holding hardly more memory than a run on a grid of
        one cell."""
        self.fresh(small_files(1, 1))
        code, _, baseline = self.peak_memory()
        self.assertEqual(code, 0)

        def end_of_file(unit, name):
            return report(24, b"end-of-file during read", unit, b"{DIR}/" + name)

        rows = [
            # name, grid, its header and body, exit code and first line on standard error
            ("mask of one column", "mask.asc", header(1, 100_000_000), b"1",
             (24, end_of_file(23, b"mask.asc"))),
            ("mask of one row", "mask.asc", header(100_000_000, 1), b"1 1",
             (1, grid_refusal("mask.asc", b"severe error 24: end-of-file during read"))),
            ("level grid of one column", "ghg.asc", header(1, 100_000_000), b"1.0",
             (24, end_of_file(24, b"ghg.asc"))),
            ("level grid of one row", "ghg.asc", header(100_000_000, 1), b"1.0",
             (24, end_of_file(24, b"ghg.asc"))),
        ]
        for name, grid_name, head, body, ends in rows:
            with self.subTest(name):
                self.fresh({**small_files(1, 1), grid_name: grid(head, body)})
                code, stderr, peak = self.peak_memory()
                self.assertEqual((code, stderr.partition(b"\r\n")[0] + b"\r\n"), ends)
                self.assertLess(peak, baseline + 64 * MEGABYTE,
                                f"peak {peak >> 20} MB, {baseline >> 20} MB for one cell")
                self.assert_on_disk()


if __name__ == "__main__":
    unittest.main()
