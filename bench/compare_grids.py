#!/usr/bin/env python3
"""Checks that two folders hold the same rewritten level grids.

    compare_grids.py FOLDER_A FOLDER_B [GRID ...]

The grids compared are the ones named (file names inside both folders) or, by
default, the four level grids named in FOLDER_A/Tarvelin.str. Each pair must
have the same column and row count, lower-left corner, cell size and no-data
value (compared as numbers, so 155000 and 155000.000 agree), and every body
value must be equal once both are taken as 32-bit reals. Layout (field widths,
line ends, line breaks inside a row) does not matter.

Exit status 0 when everything agrees, 1 with a message naming the first
difference otherwise, 2 when a file cannot be read as a grid. Uses numpy when
it can be imported (needed for large grids: /usr/bin/python3 on Debian).
"""

import os
import struct
import sys
import warnings

try:
    import numpy as np
except ImportError:
    np = None

HEADER_KEYS = ("ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value")
DEFAULT_GRIDS = ("ghg.asc", "glg.asc", "gvg.asc", "gxg.asc")


class GridError(Exception):
    pass


def level_grid_names(folder):
    """The four level-grid names of a steering file: answer lines 4 to 7."""
    path = os.path.join(folder, "Tarvelin.str")
    if not os.path.exists(path):
        return list(DEFAULT_GRIDS)
    with open(path, encoding="latin-1") as f:
        lines = f.read().splitlines()
    header_end = next((k for k, line in enumerate(lines) if line.startswith("=")), None)
    if header_end is None:
        return list(DEFAULT_GRIDS)
    answers = [line[3:].strip() for line in lines[header_end + 2:] if line.startswith("A")]
    return answers[3:7] if len(answers) >= 7 else list(DEFAULT_GRIDS)


def as_float32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def read_header(f, path):
    header = {}
    for key in HEADER_KEYS:
        line = f.readline()
        parts = line.split()
        if len(parts) < 2 or parts[0].decode("latin-1").lower() != key:
            raise GridError("%s: header line %r is not %s" % (path, line[:60], key))
        try:
            header[key] = float(parts[1])
        except ValueError:
            raise GridError("%s: %s value %r is not a number" % (path, key, parts[1]))
    return header


def read_grid(path):
    """Header dict and the body as a flat sequence of 32-bit reals."""
    with open(path, "rb") as f:
        header = read_header(f, path)
        count = int(header["ncols"]) * int(header["nrows"])
        if np is not None:
            with warnings.catch_warnings():
                # numpy stops quietly at text that is not a number, with a warning
                warnings.simplefilter("error")
                try:
                    values = np.fromstring(f.read(), dtype=np.float64, sep=" ")
                except (ValueError, DeprecationWarning):
                    raise GridError("%s: the body holds text that is not a number" % path)
            if values.size != count:
                raise GridError("%s: body has %d values, expected %d" % (path, values.size, count))
            values = values.astype(np.float32)
        else:
            tokens = f.read().split()
            if len(tokens) != count:
                raise GridError("%s: body has %d values, expected %d" % (path, len(tokens), count))
            try:
                values = [as_float32(float(t)) for t in tokens]
            except ValueError as e:
                raise GridError("%s: %s" % (path, e))
    return header, values


def compare(path_a, path_b):
    """None when the grids agree, else a message about the first difference."""
    header_a, values_a = read_grid(path_a)
    header_b, values_b = read_grid(path_b)
    for key in HEADER_KEYS:
        if header_a[key] != header_b[key]:
            return "%s: %s is %s in %s but %s in %s" % (
                os.path.basename(path_a), key, header_a[key], path_a, header_b[key], path_b)
    cols = int(header_a["ncols"])
    if np is not None:
        differ = np.flatnonzero(values_a != values_b)
        if differ.size == 0:
            return None
        first = int(differ[0])
        worst = float(np.max(np.abs(values_a[differ].astype(np.float64)
                                    - values_b[differ].astype(np.float64))))
        count = differ.size
    else:
        differ = [k for k, (a, b) in enumerate(zip(values_a, values_b)) if a != b]
        if not differ:
            return None
        first = differ[0]
        worst = max(abs(values_a[k] - values_b[k]) for k in differ)
        count = len(differ)
    return ("%s: %d of %d values differ; first at row %d, column %d (counted from 1, top row "
            "first): %.9g in %s, %.9g in %s; largest difference %.9g" % (
                os.path.basename(path_a), count, len(values_a), first // cols + 1, first % cols + 1,
                float(values_a[first]), path_a, float(values_b[first]), path_b, worst))


def main(argv):
    if len(argv) < 2 or argv[0] in ("-h", "--help"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    folder_a, folder_b = argv[0], argv[1]
    names = argv[2:] or level_grid_names(folder_a)
    failed = False
    for name in names:
        path_a, path_b = os.path.join(folder_a, name), os.path.join(folder_b, name)
        try:
            message = compare(path_a, path_b)
        except (OSError, GridError) as e:
            print("compare_grids: %s" % e, file=sys.stderr)
            return 2
        if message:
            print("compare_grids: DIFFERENT %s" % message, file=sys.stderr)
            failed = True
    if failed:
        return 1
    print("compare_grids: %d grids agree (%s)" % (len(names), ", ".join(names)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
