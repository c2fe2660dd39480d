"""Grid headers as GIS tools and scripts write them: gdal_translate's AAIGrid (a blank or none
between keyword and value, no no-data line when the raster has none, dx/dy for non-square
cells) and numpy savetxt headers with one blank, centre corners included. Each run is checked
cell by cell, as GDAL reads the written grids back, against the rule computed here. The cases
read through GDAL's Python bindings are in test_gis_grids."""

import pathlib
import shutil
import tempfile
import unittest

from harness import BANNER, SUCCESS, Case, E2ETestCase, grid_refusal, run_case
from test_gdal import adjusted, f32, gdal, read_back
from test_grids import LEVELS, steering

DELTA = 0.5
# The mask's cells, top row first: a whole number, or None for no-data.
MASK = [[1, None, 2], [3, 4, None]]
LEVEL = [[1.0373, 0.1, -0.2], [None, 2.5, 12.3456]]


def xyz_grid(folder, name, values, data_type, nodata, x0, y0, size, dy=None, options=()):
    """An AAIGrid written by gdal_translate from an XYZ list of cell centres, top row first;
    None stands for the no-data value, or for -9999 when the raster has none (nodata None)."""
    dy = dy or size
    fill = -9999 if nodata is None else nodata
    points = []
    for row, row_values in enumerate(values):
        y = y0 + dy * (len(values) - row) - dy / 2
        points += [f"{x0 + size * column + size / 2} {y} {fill if v is None else v}\n"
                   for column, v in enumerate(row_values)]
    (folder / (name + ".xyz")).write_text("".join(points))
    no_data = () if nodata is None else ("-a_nodata", str(nodata))
    gdal("gdal_translate", "-q", "-of", "AAIGrid", "-ot", data_type, *no_data, *options,
         name + ".xyz", name, cwd=folder)
    return (folder / name).read_bytes()


def savetxt_grid(values, corner_lines, size, nodata=-9999, body="%.18e"):
    """A grid as a numpy script writes it: np.savetxt with a header of keyword, one blank and
    value, and the default format."""
    head = [f"ncols {len(values[0])}", f"nrows {len(values)}", *corner_lines, f"cellsize {size}",
            f"NODATA_value {nodata}"]
    rows = [" ".join(body % (nodata if v is None else v) for v in row) for row in values]
    return ("\n".join(head + rows) + "\n").encode()


def expected_cells(x0, y0, size, mask, level, nodata):
    """The mask's cell centres, top row first, each with its level adjusted and written to seven
    decimals, or the fill value; in 32-bit reals as GDAL reads them."""
    cells = []
    for row, mask_row in enumerate(mask):
        for column, active in enumerate(mask_row):
            value = level[row][column]
            keep = active is not None and value is not None
            written = f32(float("%.7f" % adjusted(value, DELTA))) if keep else float(nodata)
            cells.append((x0 + size * column + size / 2,
                          y0 + size * (len(mask) - row) - size / 2, f32(written)))
    return cells


class GisHeaderTest(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("gdal_translate") is None:
            raise unittest.SkipTest("gdal_translate is not on PATH: install Debian's gdal-bin")

    def setUp(self):
        self.folder = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))

    def run_grids(self, mask, level):
        files = {"Tarvelin.str": steering(b"%g" % DELTA), "mask.asc": mask,
                 **{name: level for name in LEVELS}}
        return run_case(Case("", files))

    def test_runs(self):
        x0, y0 = 155000, 463000
        float32 = xyz_grid(self.folder, "f.asc", LEVEL, "Float32", -9999, x0, y0, 25)
        rows = [
            # name, mask, level grid, its no-data value; all of corner (x0, y0) and cells of 25
            ("Byte mask with no-data 0 ('NODATA_value 0')",
             xyz_grid(self.folder, "m.asc", MASK, "Byte", 0, x0, y0, 25), float32, -9999),
            ("Int16 mask and Float32 levels without a no-data line",
             xyz_grid(self.folder, "m.asc", MASK, "Int16", None, x0, y0, 25),
             xyz_grid(self.folder, "l.asc", LEVEL, "Float32", None, x0, y0, 25), -9999),
            ("FORCE_CELLSIZE=YES",
             xyz_grid(self.folder, "m.asc", MASK, "Int32", -9999, x0, y0, 25,
                      options=("-co", "FORCE_CELLSIZE=YES")), float32, -9999),
            ("numpy savetxt headers with one blank, levels in %.18e",
             savetxt_grid(MASK, [f"xllcorner {x0}", f"yllcorner {y0}"], 25, body="%d"),
             savetxt_grid(LEVEL, [f"xllcorner {x0}", f"yllcorner {y0}"], 25, nodata=-99), -99),
            ("centre corners, any case",
             savetxt_grid(MASK, [f"xllcenter {x0 + 12.5}", f"YLLCENTER {y0 + 12.5}"], 25,
                          body="%d"),
             savetxt_grid(LEVEL, [f"XllCenter {x0 + 12.5}", f"yllcenter {y0 + 12.5}"], 25), -9999),
            # GDAL's text of a corner computed in doubles: 155000 as a 32-bit real.
            ("corner 154999.999999999971",
             savetxt_grid(MASK, ["xllcorner 154999.999999999971", f"yllcorner {y0}"], 25,
                          body="%d"), float32, -9999),
        ]
        for name, mask, level, nodata in rows:
            with self.subTest(name):
                result = self.run_grids(mask, level)
                self.assertEqual((result.code, result.stderr), (0, SUCCESS))
                for grid in LEVELS:
                    cells, written_nodata = read_back(result.files[grid])
                    self.assertEqual(written_nodata, nodata)
                    self.assertEqual(cells, expected_cells(x0, y0, 25, MASK, LEVEL, nodata))


if __name__ == "__main__":
    unittest.main()
