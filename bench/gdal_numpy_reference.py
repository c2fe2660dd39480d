#!/usr/bin/python3
"""Does Tarvelin's job the way a GIS user would script it with GDAL and numpy.

Run with Debian's interpreter (/usr/bin/python3, packages gdal-bin,
python3-gdal and python3-numpy) inside a project folder:

    cd PROJECT && /usr/bin/python3 .../gdal_numpy_reference.py

It reads the answer lines of Tarvelin.str in order (log file, delta, mask, four
level grids), lowers every level inside the mask's model area by the delta
(new = min(V, max(-0.2, V - delta)) in float32, never below -0.2, never
raising a value), puts the level grid's no-data value rounded up in every
other cell and rewrites each level grid under its own name as an ASCII grid
with 7 decimals. It serves as the speed yardstick and as an independent
check of Tarvelin's values in the benchmark. Only grids with the mask's
geometry are handled.
"""

import math
import sys
import time

import numpy as np
from osgeo import gdal

gdal.UseExceptions()

STEERING = "Tarvelin.str"


def steering_answers():
    """The values of the answer lines after the header, in file order."""
    with open(STEERING, encoding="latin-1") as f:
        lines = f.read().splitlines()
    header_end = next(k for k, line in enumerate(lines) if line.startswith("="))
    entries = lines[header_end + 2:]  # skip the header end line and the closing line
    return [line[3:].strip() if len(line) > 3 else "" for line in entries if line.startswith("A")]


def read_grid(name):
    ds = gdal.Open(name)
    band = ds.GetRasterBand(1)
    values = band.ReadAsArray()
    geometry = (ds.RasterXSize, ds.RasterYSize, ds.GetGeoTransform())
    nodata = band.GetNoDataValue()
    ds = None
    return values, geometry, nodata


def write_grid(name, values, geotransform, nodata):
    rows, cols = values.shape
    mem = gdal.GetDriverByName("MEM").Create("", cols, rows, 1, gdal.GDT_Float32)
    mem.SetGeoTransform(geotransform)
    band = mem.GetRasterBand(1)
    band.SetNoDataValue(nodata)
    band.WriteArray(values)
    gdal.GetDriverByName("AAIGrid").CreateCopy(name, mem, options=["DECIMAL_PRECISION=7"])
    mem = None


def main():
    answers = steering_answers()
    if len(answers) < 7:
        sys.exit("%s: expected at least 7 answer lines, found %d" % (STEERING, len(answers)))
    log_name, delta_text, mask_name = answers[0], answers[1], answers[2]
    level_names = answers[3:7]
    delta = np.float32(float(delta_text.replace(",", " ").split()[0]))
    with open(log_name, "w") as log:
        log.write("%s delta %s\n" % (time.strftime("%Y%m%d %H%M%S"), delta))
        if abs(delta) < np.float32(0.001):
            log.write("GXG values not changed\n")
            return 0
        mask, mask_geometry, mask_nodata = read_grid(mask_name)
        active = mask != mask_nodata if mask_nodata is not None else np.ones(mask.shape, bool)
        del mask
        floor = np.float32(-0.2)
        tolerance = np.float32(0.001)
        for name in level_names:
            level, geometry, nodata = read_grid(name)
            if geometry != mask_geometry:
                sys.exit("%s: geometry %s differs from the mask's %s" % (name, geometry, mask_geometry))
            level = level.astype(np.float32, copy=False)
            nd = np.float32(nodata if nodata is not None else -9999.0)
            fill = np.float32(math.ceil(nd))
            valid = active & (np.abs(level - nd) > tolerance)
            new = np.where(valid, np.minimum(level, np.maximum(floor, level - delta)), fill)
            write_grid(name, new.astype(np.float32, copy=False), geometry[2], float(fill))
            log.write("%s rewritten %s\n" % (time.strftime("%Y%m%d %H%M%S"), name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
