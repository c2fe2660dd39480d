"""The command line: --help and --version print and touch nothing; any other argument is a usage
error that touches nothing either, so that a stray argument can never start a run that
rewrites the grids of the folder it is given in."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "polder"
USAGE = (b"Usage: tarvelin [--check] [-q] [-C DIR] [-o DIR] [--summary FILE]\r\n"
         b"                [--preview DIR]\r\n"
         b"       tarvelin --help | --version\r\n")


def binary():
    return os.environ.get("TARVELIN_BIN") or str(
        pathlib.Path(__file__).resolve().parents[2] / "build" / "tarvelin")


def snapshot(folder):
    """Every entry of the folder with its bytes and modification time."""
    state = {}
    for path in sorted(folder.rglob("*")):
        info = path.lstat()
        data = path.read_bytes() if path.is_file() else None
        state[str(path.relative_to(folder))] = (data, info.st_mtime_ns, info.st_mode)
    return state


def run(folder, arguments, stdout=subprocess.PIPE):
    return subprocess.run([binary(), *arguments], cwd=folder, input=b"y\r\n", stdout=stdout,
                          stderr=subprocess.PIPE, timeout=30, check=False,
                          env={"PATH": "/usr/bin:/bin", "TZ": "Europe/Amsterdam"})


class CommandLineTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="tarvelin-cli-")
        self.addCleanup(tmp.cleanup)
        # A complete project without a log: a run would create the log and rewrite four grids.
        self.project = pathlib.Path(tmp.name) / "project"
        shutil.copytree(EXAMPLE, self.project)
        self.empty = pathlib.Path(tmp.name) / "empty"
        self.empty.mkdir()

    def run_untouched(self, arguments):
        """Runs in the project folder and in an empty one; neither may change."""
        results = []
        for folder in (self.project, self.empty):
            before = snapshot(folder)
            results.append(run(folder, arguments))
            after = snapshot(folder)
            changed = sorted(name for name in before.keys() | after.keys()
                             if before.get(name) != after.get(name))
            self.assertEqual(changed, [], f"{arguments} changed files in {folder.name}")
        return results

    def test_the_project_fixture_is_rewritten_by_a_run(self):
        # Shows that the folder used below would show a run: the log appears, the grids change.
        before = snapshot(self.project)
        result = run(self.project, [])
        self.assertEqual(result.returncode, 0, result.stderr)
        after = snapshot(self.project)
        self.assertIn("tarvelin.log", after)
        for grid in ("ghg.asc", "glg.asc", "gvg.asc", "gxg.asc"):
            self.assertNotEqual(after[grid][0], before[grid][0], grid)

    def test_help(self):
        for result in self.run_untouched(["--help"]):
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stderr, b"")
            self.assertTrue(result.stdout.startswith(USAGE), result.stdout)
            self.assertIn(b"Tarvelin.str", result.stdout)
            self.assertIn(b"  2  usage error", result.stdout)
            self.assertTrue(result.stdout.endswith(b"See man tarvelin.\r\n"), result.stdout)
            self.assertEqual(result.stdout.count(b"\n"), result.stdout.count(b"\r\n"),
                             "every line ends with CR LF")

    def test_version(self):
        expected = b"tarvelin " + os.environ["TARVELIN_VERSION"].encode() + b"\r\n"
        for result in self.run_untouched(["--version"]):
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, expected, b""))

    def test_other_arguments_are_usage_errors(self):
        cases = [
            (["run"], b"run"),
            (["Tarvelin.str"], b"Tarvelin.str"),  # the steering file given as if it were needed
            (["-h"], b"-h"),
            (["--HELP"], b"--HELP"),  # options are matched exactly
            (["--help=yes"], b"--help=yes"),
            ([""], b""),
            (["-"], b"-"),
            (["--"], b"--"),
            (["--help", "extra"], b"extra"),  # an option does not excuse what follows it
            (["extra", "--version"], b"extra"),
            (["--version", "--help"], b"--help"),  # one option at a time
        ]
        for arguments, named in cases:
            with self.subTest(arguments=arguments):
                for result in self.run_untouched(arguments):
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertEqual(result.stdout, b"")
                    lines = result.stderr.split(b"\r\n")
                    self.assertEqual(lines[0], b"tarvelin: unexpected argument '" + named + b"'")
                    self.assertEqual(b"\r\n".join(lines[1:4]) + b"\r\n", USAGE)
                    self.assertTrue(result.stderr.endswith(b"\r\n"))

    def test_version_to_a_full_device_fails(self):
        # Output that cannot be written is not a success: the write error ends the program.
        with open("/dev/full", "wb") as full:
            result = run(self.empty, ["--version"], stdout=full)
        self.assertEqual(result.returncode, 38)
        self.assertTrue(result.stderr.startswith(b"tarvelin: severe error 38: error during write"),
                        result.stderr)
        self.assertEqual(snapshot(self.empty), {})


if __name__ == "__main__":
    unittest.main()
