"""Grids exchanged with GDAL: grids that gdal_translate writes (its own header spacing, LF line
ends, values as short as they go) are read as meant, and every grid the program writes opens in
GDAL with the mask's geometry and exactly the expected values."""

import pathlib
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from harness import HEADER, LOG_ENTRY, MASK_ENTRY, SUCCESS, Case, delta_entry, lines, run_case

LEVELS = ("ghg.asc", "glg.asc", "gvg.asc", "gxg.asc")
DELTA = "0.25"
# The mask: 4 columns, 3 rows, corner (155000, 463000), cells of 25; None is no-data.
X0, Y0, SIZE, NCOLS, NROWS = 155000, 463000, 25, 4, 3
MASK = [[0, None, 1, 1],
        [1, -1, None, 7],
        [None, 1, 1, 1]]


def f32(value):
    """The nearest 32-bit real."""
    return struct.unpack("f", struct.pack("f", value))[0]


def adjusted(level, delta):
    """min(V, max(-0.2, V - delta)) in 32-bit reals."""
    level, delta = f32(level), f32(delta)
    return min(level, max(f32(-0.2), f32(level - delta)))


def gdal(*args, cwd):
    subprocess.run(args, cwd=cwd, check=True, capture_output=True, timeout=60)


def gdal_grid(folder, name, values, data_type, nodata, x0=X0, y0=Y0, options=()):
    """An AAIGrid written by gdal_translate from an XYZ list of cell centres; values holds the
    rows top row first, None for no-data."""
    nrows = len(values)
    points = []
    for row, row_values in enumerate(values):
        y = y0 + SIZE * (nrows - row) - SIZE / 2
        for column, value in enumerate(row_values):
            x = x0 + SIZE * column + SIZE / 2
            points.append(f"{x} {y} {nodata if value is None else value}\n")
    (folder / (name + ".xyz")).write_text("".join(points))
    gdal("gdal_translate", "-q", "-of", "AAIGrid", "-ot", data_type, "-a_nodata", str(nodata),
         *options, name + ".xyz", name, cwd=folder)
    return (folder / name).read_bytes()


def read_back(data):
    """A grid as GDAL reads it: its cell centres with their values, top row first, and its
    no-data value."""
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        (folder / "grid.asc").write_bytes(data)
        gdal("gdal_translate", "-q", "-of", "XYZ", "grid.asc", "grid.xyz", cwd=folder)
        cells = [(float(x), float(y), f32(float(v))) for x, y, v in
                 (line.split() for line in (folder / "grid.xyz").read_text().splitlines())]
        info = subprocess.run(["gdalinfo", "grid.asc"], cwd=folder, check=True,
                              capture_output=True, text=True, timeout=60).stdout
    nodata = re.search(r"NoData Value=(\S+)", info)
    return cells, float(nodata.group(1)) if nodata else None


class GdalTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        if shutil.which("gdal_translate") is None or shutil.which("gdalinfo") is None:
            raise unittest.SkipTest("gdal_translate is not on PATH: install Debian's gdal-bin "
                                    "to run the GDAL interoperability tests")

    def test_grids_from_gdal_in_and_out(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = pathlib.Path(tmp)
            # Int32: GDAL writes "NODATA_value -9999", the sign in the skipped column 14.
            mask = gdal_grid(folder, "mask.asc", [[-9999 if v is None else v for v in row]
                                                  for row in MASK], "Int32", -9999)
            self.assertIn(b"\nNODATA_value -9999\n", mask, "GDAL's Int32 header changed")
            levels = {
                # The mask's geometry, Float32: "NODATA_value  -9999" and values like
                # -0.10000000149011611938.
                "ghg.asc": ([[1.5, -0.1, 0.3, None], [0.1, 2.75, -0.2, -0.15],
                             [0.05, None, 12.3456, -7.5]], "Float32", -9999, X0, Y0, ()),
                # One cell more on every side, written with three decimals.
                "glg.asc": ([[9.0] * 6, [9.0, 0.45, 0.2, 0.25, 0.5, 9.0],
                             [9.0, 1.0, -1.0, None, 3.125, 9.0],
                             [9.0, 0.01, 100.5, 0.125, 0.0, 9.0], [9.0] * 6],
                            "Float32", -9999, X0 - SIZE, Y0 - SIZE,
                            ("-co", "DECIMAL_PRECISION=3")),
                # Another no-data value; a level near it (-999.0005) counts as no-data.
                "gvg.asc": ([[-999.0005, 0.6, 0.7, 0.8], [0.9, 1.1, 1.2, None],
                             [-998.99, 1.4, 1.5, 1.6]], "Float32", -999, X0, Y0, ()),
                # A fill value of seven digits and a level of eight: wider fields.
                "gxg.asc": ([[12345678.0, 1.0, 1.0, 1234567.0], [1.0, 1.0, 1.0, 1.0],
                             [1.0, 1.0, 1.0, None]], "Float32", -9999999, X0, Y0, ()),
            }
            files = {"mask.asc": mask}
            for name, (values, data_type, nodata, x0, y0, options) in levels.items():
                files[name] = gdal_grid(folder, name, values, data_type, nodata, x0, y0,
                                        options)
        steering = [*HEADER, *LOG_ENTRY, *delta_entry(DELTA.encode()), *MASK_ENTRY]
        for name in LEVELS:
            steering += [b"Q Groundwater level?", b"A  " + name.encode()]
        files["Tarvelin.str"] = lines(*steering, b"Q Author?", b"A  gdal")
        result = run_case(Case("GDAL grids", files))

        self.assertEqual((result.code, result.stderr), (0, SUCCESS))
        active = sum(v is not None for row in MASK for v in row)
        self.assertIn(b"Number of active grid cells: %12d\r\n" % active, result.files["run.log"])
        for name, (values, _, nodata, x0, y0, _) in levels.items():
            with self.subTest(name):
                cells, gdal_nodata = read_back(result.files[name])
                self.assertEqual(gdal_nodata, nodata)
                self.assertEqual(cells, self.expected(values, nodata, x0, y0))

    @staticmethod
    def expected(values, nodata, x0, y0):
        """The mask's cell centres, top row first, with the level of the cell there adjusted and
        written to 7 decimals, or the fill value; as GDAL reads them back, in 32-bit reals."""
        first_column, first_row = (X0 - x0) // SIZE, len(values) - NROWS - (Y0 - y0) // SIZE
        cells = []
        for row in range(NROWS):
            for column in range(NCOLS):
                level = values[first_row + row][first_column + column]
                level = nodata if level is None else level
                value = float(nodata)
                near_nodata = abs(f32(f32(level) - f32(nodata))) <= f32(0.001)
                if MASK[row][column] is not None and not near_nodata:
                    value = f32(float("%.7f" % adjusted(level, float(DELTA))))
                cells.append((X0 + SIZE * column + SIZE / 2,
                              Y0 + SIZE * (NROWS - row) - SIZE / 2, value))
        return [(x, y, f32(v)) for x, y, v in cells]


if __name__ == "__main__":
    unittest.main()
