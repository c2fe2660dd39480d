"""Grids as GIS tools and scripts write them, read as GDAL reads them: GDAL's Float32 masks,
numpy's default savetxt, no-data values NaN and -3.4028234663852886e+38, corners and cell sizes
that are not whole (UTM cells centred on whole metres, geographic cells in degrees), dx/dy lines,
keywords in another order. Each run's new grids are checked against GDAL's reading of the inputs:
geotransform and cell by cell, where each level cell lands on the mask cell that holds its
lower-left corner, computed here in exact rational arithmetic from the headers' texts. Headers
that cannot be placed (a keyword missing or given twice) are refused with exit code 1 and every
file left as it was.

Runs under Debian's python with its GDAL bindings (python3-gdal) and numpy."""

import io
import json
import math
import pathlib
import re
import subprocess
import tempfile
import unittest
from fractions import Fraction

from harness import (BANNER, SUCCESS, TIMEOUT_SECONDS, Case, E2ETestCase, command, environment,
                     grid_refusal, run_case)
from test_gdal import adjusted, f32
from test_grids import LEVELS, steering

try:
    import numpy
    from osgeo import gdal
    gdal.UseExceptions()
    gdal.PushErrorHandler("CPLQuietErrorHandler")  # the notice on dx/dy lines
except ImportError:
    gdal = None

DELTA = 0.5
KEYWORDS = ("ncols", "nrows", "xllcorner", "yllcorner", "xllcenter", "yllcenter", "cellsize", "dx",
            "dy", "nodata_value")


# Fixtures as the tools write them.

def translated(values, geotransform, data_type, nodata=None, options=()):
    """An AAIGrid as GDAL writes a raster of this geotransform and type; values top row first,
    None for the no-data value (-9999 when the raster has none)."""
    fill = -9999 if nodata is None else nodata
    array = numpy.array([[fill if v is None else v for v in row] for row in values], "float64")
    memory = gdal.GetDriverByName("MEM").Create("", len(values[0]), len(values), 1, data_type)
    memory.SetGeoTransform(geotransform)
    band = memory.GetRasterBand(1)
    if nodata is not None:
        band.SetNoDataValue(nodata)
    band.WriteArray(array)
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "grid.asc"
        gdal.Translate(str(path), memory, format="AAIGrid", creationOptions=list(options))
        return path.read_bytes()


def savetxt(values, head, nodata=-9999, fmt="%.18e"):
    """A grid as a numpy script writes it: np.savetxt with the header lines given and its default
    number format."""
    array = numpy.array([[nodata if v is None else v for v in row] for row in values], "float64")
    text = io.StringIO()
    numpy.savetxt(text, array, fmt=fmt, header="\n".join(head), comments="")
    return text.getvalue().encode()


def geotransform(x0, y0, dx, dy, nrows):
    """GDAL's geotransform of a grid whose lower-left corner is (x0, y0)."""
    return (x0, dx, 0.0, y0 + dy * nrows, 0.0, -dy)


# The model: headers in exact arithmetic, grids as GDAL reads them.

def exact_header(data):
    """ncols, nrows, lower-left corner and cell sizes of a header read by keyword, as Fractions
    of the texts."""
    values = {}
    for line in data.decode().splitlines():
        words = line.split()
        if not words or words[0].lower() not in KEYWORDS:
            break
        values[words[0].lower()] = words[1]
    dx = Fraction(values.get("cellsize", values.get("dx")))
    dy = Fraction(values.get("cellsize", values.get("dy")))
    x = (Fraction(values["xllcorner"]) if "xllcorner" in values
         else Fraction(values["xllcenter"]) - dx / 2)
    y = (Fraction(values["yllcorner"]) if "yllcorner" in values
         else Fraction(values["yllcenter"]) - dy / 2)
    return int(values["ncols"]), int(values["nrows"]), x, y, dx, dy


def gdal_reading(data):
    """Geotransform, values (rows top first, as floats) and no-data value as GDAL reads them."""
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "grid.asc"
        path.write_bytes(data)
        dataset = gdal.Open(str(path))
        band = dataset.GetRasterBand(1)
        return (dataset.GetGeoTransform(), band.ReadAsArray().astype("float64").tolist(),
                band.GetNoDataValue())


def decimal_text(value):
    """The shortest decimal text of a Fraction whose denominator divides a power of ten."""
    scale = 0
    while (value * 10 ** scale).denominator != 1:
        scale += 1
    units = abs(value * 10 ** scale).numerator
    digits = str(units).rjust(scale + 1, "0")
    text = digits[:len(digits) - scale] + ("." + digits[len(digits) - scale:] if scale else "")
    return ("-" if value < 0 else "") + text


def written_header(mask):
    """The header lines of a new grid on this mask (its exact header), no-data value apart."""
    ncols, nrows, x, y, dx, dy = mask

    def line(keyword, text):
        return keyword.ljust(14) + text.rjust(12)

    sizes = ([line("cellsize", decimal_text(dx))] if dx == dy else
             [line("dx", decimal_text(dx)), line("dy", decimal_text(dy))])
    return [line("ncols", str(ncols)), line("nrows", str(nrows)),
            line("xllcorner", decimal_text(x)), line("yllcorner", decimal_text(y)), *sizes]


def whole_nodata(nodata):
    """The no-data value of a new grid: the level grid's rounded up, or -9999 when no 32-bit
    whole number holds it."""
    if nodata is None or math.isnan(nodata) or not -2**31 <= math.ceil(nodata) < 2**31:
        return -9999
    return math.ceil(nodata)


def expected_values(mask_data, level_data):
    """The new grid's values, rows top first: each level cell, in file order, lands on the mask
    cell that holds its lower-left corner (divisions truncated toward zero); a model-area cell
    then holds its last level, lowered and written to seven decimals; every other cell the whole
    no-data value."""
    mask_cols, mask_rows, mx, my, mdx, mdy = exact_header(mask_data)
    cols, rows, x0, y0, dx, dy = exact_header(level_data)
    _, mask_values, mask_nodata = gdal_reading(mask_data)
    _, levels, nodata = gdal_reading(level_data)
    mask_nodata = -9999 if mask_nodata is None else mask_nodata
    fill = float(whole_nodata(nodata))
    out = [[fill] * mask_cols for _ in range(mask_rows)]
    for top_row, row_values in enumerate(levels):
        y = y0 + dy * (rows - 1 - top_row)
        for column, level in enumerate(row_values):
            x = x0 + dx * column
            ix, iy = int((x - mx) / mdx), int((y - my) / mdy)  # int() truncates toward zero
            if not (0 <= ix < mask_cols and 0 <= iy < mask_rows):
                continue
            mask_value = mask_values[mask_rows - 1 - iy][ix]
            if math.isnan(mask_value) or mask_value == mask_nodata:
                continue
            no_level = (math.isnan(level) if nodata is None or math.isnan(nodata) else
                        math.isnan(level) or abs(f32(f32(level) - f32(nodata))) <= f32(0.001))
            if not no_level:
                out[mask_rows - 1 - iy][ix] = f32(float("%.7f" % adjusted(level, DELTA)))
    return out


# The cases: the mask and the level grid (all four alike) as a tool writes them.
UTM_X, UTM_Y = 167739.5, 462999.5
UTM_MASK = [[None, 1, 1, 1], [1, None, 1, 1], [1, 1, 1, None]]
LEVELS_4X3 = [[1.0373, 0.1, -0.2, 12.3456], [2.5, None, 0.25, -1.5], [0.0, 3.75, 1.0, None]]
# One cell more on every side of the mask.
LEVELS_6X5 = [[9.0] * 6, [9.0, 1.5, 0.1, 0.3, None, 9.0], [9.0, 0.1, 2.75, -0.2, -0.15, 9.0],
              [9.0, 0.05, None, 12.3456, -7.5, 9.0], [9.0] * 6]
# Geographic cells of 0.00083333335 degrees (3 arc-seconds as a 32-bit real).
DEGREE = 0.00083333335
GEO_X, GEO_Y = -0.960588, 51.5


def cases():
    float32, int16 = gdal.GDT_Float32, gdal.GDT_Int16
    utm = geotransform(UTM_X, UTM_Y, 2, 2, 3)
    utm_head = ["ncols 4", "nrows 3", f"xllcorner {UTM_X}", f"yllcorner {UTM_Y}", "cellsize 2"]
    float_mask = translated(UTM_MASK, utm, float32, -9999)
    odd_head = ["ncols 4", "nrows 3", "xllcorner 1067266.8", "yllcorner 6543210.3",
                "cellsize 22.379654"]
    levels = translated(LEVELS_4X3, utm, float32, -9999)
    return [
        # name, mask, level grid
        ("GDAL -ot Float32 mask (-9999.0), corner 167739.5 with cells of 2",
         float_mask, levels),
        ("numpy savetxt mask (1.000000000000000000e+00), levels one cell larger on every side",
         savetxt(UTM_MASK, [*utm_head, "NODATA_value -9999"]),
         translated(LEVELS_6X5, geotransform(UTM_X - 2, UTM_Y - 2, 2, 2, 5), float32, -9999)),
        ("levels with no-data NaN (GDAL Float32)", float_mask,
         translated(LEVELS_4X3, utm, float32, float("nan"))),
        ("mask and levels with no-data -3.4028234663852886e+38 (numpy)",
         savetxt(UTM_MASK, [*utm_head, "NODATA_value -3.4028234663852886e+38"],
                 nodata=-3.4028234663852886e+38),
         savetxt(LEVELS_4X3, [*utm_head, "NODATA_value -3.4028234663852886e+38"],
                 nodata=-3.4028234663852886e+38)),
        ("mask with no-data NaN (GDAL Float32: nan, 1.0)",
         translated(UTM_MASK[::-1], utm, float32, float("nan")), levels),
        ("levels half a metre off the mask: placed by their lower-left corners",
         float_mask,
         translated(LEVELS_6X5, geotransform(UTM_X - 2.5, UTM_Y - 1.5, 2, 2, 5), float32, -9999)),
        ("geographic grid of 0.00083333335 degrees (GDAL)",
         translated(UTM_MASK, geotransform(GEO_X, GEO_Y, DEGREE, DEGREE, 3), int16, -9999),
         translated(LEVELS_4X3, geotransform(GEO_X, GEO_Y, DEGREE, DEGREE, 3), float32, -9999)),
        ("corner 1067266.8, cells of 22.379654, no-data 1.e30 (a script)",
         savetxt(UTM_MASK, [*odd_head, "NODATA_value 1.e30"], nodata=1e30),
         savetxt(LEVELS_4X3, [*odd_head, "NODATA_value 1.e30"], nodata=1e30)),
        ("dx and dy equal (a script)",
         savetxt(UTM_MASK, [*utm_head[:4], "dx 2", "dy 2", "NODATA_value -9999"], fmt="%d"),
         savetxt(LEVELS_4X3, [*utm_head[:4], "dx 2", "dy 2", "NODATA_value -9999"])),
        ("dx and dy different (GDAL)",
         translated(UTM_MASK, geotransform(UTM_X, UTM_Y, 2, 5, 3), int16, -9999),
         translated(LEVELS_4X3, geotransform(UTM_X, UTM_Y, 2, 5, 3), float32, -9999)),
        ("keywords in another order, centres (a landscape toolkit)",
         savetxt(UTM_MASK, ["NROWS 3", "NCOLS 4", "CELLSIZE 2", f"XLLCENTER {UTM_X + 1}",
                            f"YLLCENTER {UTM_Y + 1}", "NODATA_VALUE -9999"], fmt="%d"),
         levels),
    ]


@unittest.skipIf(gdal is None, "needs Debian's python3-gdal and python3-numpy")
class GisGridTest(E2ETestCase):
    def test_runs(self):
        for name, mask, level in cases():
            with self.subTest(name):
                files = {"Tarvelin.str": steering(b"%g" % DELTA), "mask.asc": mask,
                         **{grid: level for grid in LEVELS}}
                result = run_case(Case(name, files))
                self.assertEqual((result.code, result.stderr), (0, SUCCESS))
                mask_transform, _, _ = gdal_reading(mask)
                nodata = gdal_reading(level)[2]
                for grid in LEVELS:
                    written = result.files[grid]
                    transform, values, written_nodata = gdal_reading(written)
                    for got, want in zip(transform, mask_transform):
                        self.assertTrue(math.isclose(got, want, rel_tol=1e-15, abs_tol=1e-15),
                                        (transform, mask_transform))
                    self.assertEqual(written_nodata, whole_nodata(nodata))
                    self.assertEqual(values, expected_values(mask, level))
                    # The mask's place exactly, as its shortest decimal text.
                    head = written.decode().split("\r\n")[:len(written_header(exact_header(mask)))]
                    self.assertEqual(head, written_header(exact_header(mask)))

    def test_refusals(self):
        """The header cannot be placed: refused before anything changes (exit code 1, one line
        naming the grid and the keyword, no log), every grid as it was."""
        utm = geotransform(UTM_X, UTM_Y, 2, 2, 3)
        mask = translated(UTM_MASK, utm, gdal.GDT_Int16, -9999)
        level = translated(LEVELS_4X3, utm, gdal.GDT_Float32, -9999)
        # Read by position, this header gave cells of 9999 and lost the first row.
        no_y = b"nCols 2\nnRows 4\nxllcorner 0.00\ncellsize 1\nnodata_value 9999.00\n" + \
            b"1 1\n" * 4
        twice = level.replace(b"\nNODATA_value", b"\ncellsize 2\nNODATA_value")
        rows = [
            # name, mask, level grid, message, the grid refused
            ("a missing yllcorner line", no_y, level,
             b"Grid header keyword missing: yllcorner (or yllcenter)", "mask.asc"),
            ("cellsize twice", mask, twice, b"Grid header keyword given twice: cellsize",
             "ghg.asc"),
            ("xllcenter after xllcorner", mask,
             level.replace(b"yllcorner", b"xllcenter"),
             b"Grid header keyword given twice: xllcenter (after xllcorner)", "ghg.asc"),
            ("dx without dy", mask, re.sub(rb"cellsize( +)", rb"dx\1      ", level),
             b"Grid header keyword missing: dy", "ghg.asc"),
        ]
        for name, mask_bytes, level_bytes, message, refused in rows:
            with self.subTest(name):
                files = {"Tarvelin.str": steering(b"%g" % DELTA), "mask.asc": mask_bytes,
                         **{grid: level_bytes for grid in LEVELS}}
                self.check(Case(name, files, code=1, stdout=BANNER,
                                stderr=grid_refusal(refused, message)))


def run_in(folder, files, *options):
    """A run with the options in a folder of these files; its exit code and standard streams."""
    for name, data in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(data)
    return subprocess.run(command(*options), cwd=folder, input=b"", capture_output=True,
                          env=environment(), timeout=TIMEOUT_SECONDS, check=False)


@unittest.skipIf(gdal is None, "needs Debian's python3-gdal and python3-numpy")
class ExactPlaceTest(E2ETestCase):
    def setUp(self):
        self.folder = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        utm = geotransform(UTM_X, UTM_Y, 2, 2, 3)
        self.files = {"Tarvelin.str": steering(b"%g" % DELTA),
                      "mask.asc": translated(UTM_MASK, utm, gdal.GDT_Int16, -9999),
                      **{grid: translated(LEVELS_4X3, utm, gdal.GDT_Float32, -9999)
                         for grid in LEVELS}}

    def test_warning_block(self):
        """A level grid of cells of 2.5 and 0.000045: the warning block shows the exact values,
        right-aligned in their 12 columns, or after a blank where they are longer."""
        rows = [
            ("cells of 2.5", geotransform(UTM_X, UTM_Y - 0.25, 2.5, 2.5, 3),
             [b"XLLCORNER    167739.5    167739.5", b"YLLCORNER    462999.5   462999.25",
              b"CELLSIZE            2         2.5"]),
            ("cells of 0.000045 and 0.00005", geotransform(-0.960588, 51.5, 0.000045, 0.00005, 3),
             [b"XLLCORNER    167739.5   -0.960588", b"YLLCORNER    462999.5        51.5",
              b"DX                  2    0.000045", b"DY                  2     0.00005"]),
        ]
        for name, transform, lines in rows:
            with self.subTest(name):
                files = dict(self.files, **{"ghg.asc": translated(LEVELS_4X3, transform,
                                                                  gdal.GDT_Float32, -9999)})
                result = run_case(Case(name, files))
                self.assertEqual((result.code, result.stderr), (0, SUCCESS))
                block = (b"WARNING: Dimensions map do not fit mask:\r\n"
                         b"NCOLS               4           4\r\n"
                         b"ROWS                3           3\r\n"
                         + b"".join(line + b"\r\n" for line in lines))
                self.assertIn(block, result.files["run.log"])

    def test_check_report_and_summary(self):
        """--check and --summary show the geometry exactly: the geographic grid's cells of
        0.00083333335 degrees, from (-0.960588, 51.5)."""
        geo = geotransform(GEO_X, GEO_Y, DEGREE, DEGREE, 3)
        files = dict(self.files, **{"mask.asc": translated(UTM_MASK, geo, gdal.GDT_Int16, -9999)})
        files.update({grid: translated(LEVELS_4X3, geo, gdal.GDT_Float32, -9999)
                      for grid in LEVELS})
        result = run_in(self.folder, files, "--check", "--summary", "s.json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"Mask grid: 4 x 3 cells of 0.00083333335 from (-0.960588, 51.5), 9 active",
                      result.stdout)
        mask = json.loads((self.folder / "s.json").read_text())["mask"]
        self.assertEqual((mask["cellsize"], mask["xllcorner"], mask["yllcorner"]),
                         (0.00083333335, -0.960588, 51.5))

    def test_projection_travels_with_the_grids(self):
        """With -o, the .prj beside each input grid is copied beside its new grid (over an older
        one there); a grid without one gets none. In place, every .prj stays as it was."""
        prj = b'PROJCS["Amersfoort / RD New",GEOGCS["Amersfoort"]]'
        files = dict(self.files, **{"in/ghg.asc": self.files["ghg.asc"], "in/ghg.prj": prj,
                                    "glg.prj": b"GEOGCS new", "out/glg.prj": b"old"})
        files["Tarvelin.str"] = steering(b"%g" % DELTA).replace(b"ghg.asc", b"in/ghg.asc")
        result = run_in(self.folder, files, "-o", "out")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual((self.folder / "out/ghg.prj").read_bytes(), prj)
        self.assertEqual((self.folder / "out/glg.prj").read_bytes(), b"GEOGCS new")
        self.assertEqual(sorted(p.name for p in (self.folder / "out").iterdir()),
                         sorted([*LEVELS, "ghg.prj", "glg.prj"]))
        files = dict(self.files, **{"ghg.prj": prj})
        with tempfile.TemporaryDirectory() as tmp:
            result = run_in(pathlib.Path(tmp), files)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual((pathlib.Path(tmp) / "ghg.prj").read_bytes(), prj)
            self.assertEqual(sorted(p.name for p in pathlib.Path(tmp).iterdir()),
                             sorted([*files, "run.log"]))

    def test_projection_copy_over_another_file_of_the_run(self):
        """A .prj copy that would land on the log or the summary is refused before anything
        changes: the run plan knows it."""
        files = dict(self.files, **{"ghg.prj": b"GEOGCS", "out/.keep": b""})
        rows = [
            ("the log", [], steering(b"%g" % DELTA).replace(b"run.log", b"out/ghg.prj"),
             b"log file"),
            ("the summary", ["--summary", "out/ghg.prj"], files["Tarvelin.str"], b"summary"),
        ]
        for name, options, steering_file, refused in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                folder = pathlib.Path(tmp)
                given = dict(files, **{"Tarvelin.str": steering_file})
                result = run_in(folder, given, "-o", "out", *options)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(b"nothing was changed", result.stderr)
                self.assertIn(refused, result.stderr)
                self.assertEqual(sorted(p.name for p in (folder / "out").iterdir()), [".keep"])
                for given_name, data in given.items():
                    self.assertEqual((folder / given_name).read_bytes(), data, given_name)


if __name__ == "__main__":
    unittest.main()
