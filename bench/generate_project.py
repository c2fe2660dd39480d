#!/usr/bin/env python3
"""Generates a Tarvelin benchmark project of a given size.

    generate_project.py COLUMNS ROWS FOLDER [--seed N] [--form FORM]

The folder receives Tarvelin.str, mask.asc and four groundwater-level grids
(ghg.asc, glg.asc, gvg.asc, gxg.asc), all with the same geometry:

- mask.asc: whole numbers (zone codes 0 to 9), about 30 % no-data (-9999) in
  contiguous irregular blobs;
- level grids: smooth fields between -3 and 5 in steps of 0.0001 and a few
  scattered no-data cells (-9999), written in one of the forms of FORMS.

The output depends on the size and the seed only. Runs under any Python 3;
when numpy can be imported the grids are computed and formatted with it, which
makes large projects (8000 x 8000) practical. Both code paths write the same
bytes: the random numbers come from Python's own generator, and the fields are
built with the same floating-point operations in the same order.
"""

import argparse
import math
import os
import random
import struct
import sys

try:
    import numpy as np
except ImportError:  # the plain-Python path below does the same job, slowly
    np = None

XLL = 155000
YLL = 463000
CELLSIZE = 25
NODATA = -9999
LEVEL_NAMES = ("ghg.asc", "glg.asc", "gvg.asc", "gxg.asc")
# Offset of each level grid from the common base field: highest, lowest,
# spring and mean groundwater level.
LEVEL_OFFSETS = (0.35, -0.55, 0.15, -0.1)
MASK_NODATA_SHARE = 0.30
LEVEL_NODATA_CELLS_PER = 2000  # one no-data cell per this many cells
LEVEL_MIN_Q = -30000  # levels are stored as whole units of 0.0001
LEVEL_MAX_Q = 50000
ROW_CHUNK = 128  # rows computed and written at a time by the numpy path
FIELDS_PER_LINE = 1000  # Tarvelin's own grid lines
THRESHOLD_SAMPLE = 250000  # cells at most used to place the mask threshold


def steering_text(cols, rows):
    lines = [
        "Benchmark project, %d x %d cells, made by bench/generate_project.py" % (cols, rows),
        "=" * 60,
        "",
        "Q Log file?",
        "A  tarvelin.log",
        "Q Delta?",
        "A  0.25",
        "Q Mask?",
        "A  mask.asc",
    ]
    for name in LEVEL_NAMES:
        lines += ["Q Groundwater level grid (%s)?" % name[:3].upper(), "A  " + name]
    lines += ["Q Author?", "A  benchmark"]
    return "\n".join(lines) + "\n"


def header_text(cols, rows):
    return (
        "ncols        %d\n"
        "nrows        %d\n"
        "xllcorner    %d\n"
        "yllcorner    %d\n"
        "cellsize     %d\n"
        "NODATA_value  %d\n" % (cols, rows, XLL, YLL, CELLSIZE, NODATA)
    )


def float32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


class Form:
    """How the level grids are written: the header, the text of a level of q ten-thousandths,
    the no-data text, and the line layout (values separated by one blank, a blank before each
    value as GDAL writes it, or 15-column fields 1000 to a line ended by CR LF)."""

    def __init__(self, header, level, nodata, layout="blanks"):
        self.header, self.level, self.nodata, self.layout = header, level, nodata, layout


def decimals4_text(q):
    sign = "-" if q < 0 else ""
    return "%s%d.%04d" % (sign, abs(q) // 10000, abs(q) % 10000)


FORMS = {
    # The levels as a modeller types or exports them.
    "decimals4": Form(header_text, decimals4_text, str(NODATA)),
    # gdal_translate -of AAIGrid of a Float32 raster: every value the exact expansion of its
    # 32-bit real, up to 20 significant digits.
    "gdal": Form(lambda cols, rows: (
        "ncols        %d\nnrows        %d\nxllcorner    %.12f\nyllcorner    %.12f\n"
        "cellsize     %.12f\nNODATA_value  %d\n" % (cols, rows, XLL, YLL, CELLSIZE, NODATA)),
        lambda q: "%.20g" % float32(q / 10000.0), str(NODATA), layout="gdal"),
    # numpy.savetxt with its default format and a header of keyword, blank and value.
    "numpy": Form(lambda cols, rows: (
        "ncols %d\nnrows %d\nxllcorner %d\nyllcorner %d\ncellsize %d\nNODATA_value %d\n"
        % (cols, rows, XLL, YLL, CELLSIZE, NODATA)),
        lambda q: "%.18e" % (q / 10000.0), "%.18e" % NODATA),
    # Tarvelin's own output, read by the next scenario.
    "fields15": Form(lambda cols, rows: "".join(
        "%-14s%12d\r\n" % (k, v) for k, v in (
            ("ncols", cols), ("nrows", rows), ("xllcorner", XLL), ("yllcorner", YLL),
            ("cellsize", CELLSIZE), ("NODATA_value", NODATA))),
        lambda q: "%15.7f" % float32(q / 10000.0), "%15.7f" % NODATA, layout="fields"),
    # Whole centimetres, as levels are often kept.
    "integers": Form(header_text, lambda q: "%d" % round(q / 100.0), str(NODATA)),
    # Short exponents, as C's %.1e and %g, R and Python's str write small or rounded values.
    "exponents": Form(header_text, lambda q: "%.1e" % (q / 10000.0), str(NODATA)),
}


def join_row(texts, layout):
    """One grid row as the form writes it."""
    if layout == "fields":
        return "".join("".join(texts[at:at + FIELDS_PER_LINE]) + "\r\n"
                       for at in range(0, len(texts), FIELDS_PER_LINE))
    lead = " " if layout == "gdal" else ""
    return lead + " ".join(texts) + "\n"


class Octave:
    """One octave of value noise: random lattice values every `spacing` cells,
    blended with a smoothstep weight between lattice points."""

    def __init__(self, rng, cols, rows, spacing, amplitude):
        self.spacing = spacing
        self.amplitude = amplitude
        nx = cols // spacing + 2
        ny = rows // spacing + 2
        self.lattice = [[rng.random() for _ in range(nx)] for _ in range(ny)]

    def weight(self, index):
        """Lattice cell and smoothstep weight of a row or column index."""
        cell = index // self.spacing
        t = (index - cell * self.spacing) / self.spacing
        return cell, t * t * (3.0 - 2.0 * t)


def octaves(rng, cols, rows, spacings_amplitudes):
    return [Octave(rng, cols, rows, s, a) for s, a in spacings_amplitudes]


def scaled_spacings(cols, rows, largest, count, amplitudes):
    """Spacings of `count` octaves, each a quarter of the one before; the
    largest is `largest` cells but at most a third of the grid's longer side."""
    top = max(8, min(largest, max(cols, rows) // 3))
    return [(max(2, top >> (2 * k)), amplitudes[k]) for k in range(count)]


class Fields:
    """The noise fields of one project, shared by both code paths."""

    def __init__(self, cols, rows, seed):
        self.cols = cols
        self.rows = rows
        rng = random.Random("tarvelin-bench-%d" % seed)
        self.mask_octaves = octaves(
            rng, cols, rows, scaled_spacings(cols, rows, 320, 3, (0.6, 0.3, 0.1)))
        self.base_octaves = octaves(
            rng, cols, rows, scaled_spacings(cols, rows, 640, 3, (0.65, 0.25, 0.1)))
        self.grid_octaves = [
            octaves(rng, cols, rows, scaled_spacings(cols, rows, 48, 1, (1.0,)))
            for _ in LEVEL_NAMES
        ]
        cells = cols * rows
        self.level_nodata = []
        for _ in LEVEL_NAMES:
            count = max(1, cells // LEVEL_NODATA_CELLS_PER)
            self.level_nodata.append(sorted({int(rng.random() * cells) for _ in range(count)}))
        self.mask_threshold = None

    @staticmethod
    def zone(row, col):
        return (col // 409 + 3 * (row // 397)) % 10

    @staticmethod
    def level(base, grid_noise, offset):
        """A groundwater level in metres (the same expression is used on
        numpy arrays)."""
        return 1.3 + 9.0 * (base - 0.5) + offset + 0.25 * (grid_noise - 0.5)


# --- Plain-Python path -----------------------------------------------------

def noise_at(octs, row, col):
    total = 0.0
    for o in octs:
        j, sy = o.weight(row)
        i, sx = o.weight(col)
        g0 = o.lattice[j]
        g1 = o.lattice[j + 1]
        top = g0[i] + (g0[i + 1] - g0[i]) * sx
        bottom = g1[i] + (g1[i + 1] - g1[i]) * sx
        total += o.amplitude * (top + (bottom - top) * sy)
    return total


def sample_step(cols, rows):
    return max(1, math.ceil(math.sqrt(cols * rows / THRESHOLD_SAMPLE)))


def threshold_from(values):
    values = sorted(values)
    return values[int(MASK_NODATA_SHARE * len(values))]


def level_texts(form):
    texts = [form.level(q) for q in range(LEVEL_MIN_Q, LEVEL_MAX_Q + 1)]
    texts.append(form.nodata)  # index LEVEL_MAX_Q - LEVEL_MIN_Q + 1: no-data
    return texts


def clamp_q(value):
    q = math.floor(value * 10000.0 + 0.5)
    return min(LEVEL_MAX_Q, max(LEVEL_MIN_Q, q))


def write_plain(fields, folder, form):
    cols, rows = fields.cols, fields.rows
    step = sample_step(cols, rows)
    fields.mask_threshold = threshold_from(
        noise_at(fields.mask_octaves, r, c)
        for r in range(0, rows, step) for c in range(0, cols, step))
    texts = level_texts(form)
    nodata_index = len(texts) - 1
    nodata_sets = [set(cells) for cells in fields.level_nodata]
    files = [open(os.path.join(folder, n), "w", newline="\n") for n in ("mask.asc",) + LEVEL_NAMES]
    try:
        mask_file, level_files = files[0], files[1:]
        mask_file.write(header_text(cols, rows))
        for f in level_files:
            f.write(form.header(cols, rows))
        for r in range(rows):
            mask_row = []
            for c in range(cols):
                if noise_at(fields.mask_octaves, r, c) < fields.mask_threshold:
                    mask_row.append(str(NODATA))
                else:
                    mask_row.append(str(Fields.zone(r, c)))
            mask_file.write(" ".join(mask_row) + "\n")
            base = [noise_at(fields.base_octaves, r, c) for c in range(cols)]
            for g, f in enumerate(level_files):
                row_text = []
                for c in range(cols):
                    if r * cols + c in nodata_sets[g]:
                        row_text.append(texts[nodata_index])
                        continue
                    v = Fields.level(base[c], noise_at(fields.grid_octaves[g], r, c),
                                       LEVEL_OFFSETS[g])
                    row_text.append(texts[clamp_q(v) - LEVEL_MIN_Q])
                f.write(join_row(row_text, form.layout))
    finally:
        for f in files:
            f.close()


# --- numpy path --------------------------------------------------------------

class TextTable:
    """Texts of small whole numbers as a byte table, so that a block of
    indices becomes a block of text without a Python loop per value."""

    def __init__(self, texts):
        width = max(len(t) for t in texts)
        self.width = width
        self.bytes = np.zeros((len(texts), width), dtype=np.uint8)
        self.used = np.zeros((len(texts), width), dtype=bool)
        for k, t in enumerate(texts):
            b = t.encode("ascii")
            self.bytes[k, :len(b)] = np.frombuffer(b, dtype=np.uint8)
            self.used[k, :len(b)] = True

    def render(self, index, layout="blanks"):
        """Rows of `index` (2-D) as lines, as join_row lays them out."""
        nr, nc = index.shape
        w = self.width
        if layout == "fields":  # every text is a 15-column field
            cells = self.bytes[index]
            end = np.frombuffer(b"\r\n", dtype=np.uint8)
            pieces = []
            for at in range(0, nc, FIELDS_PER_LINE):
                pieces += [cells[:, at:at + FIELDS_PER_LINE].reshape(nr, -1), np.tile(end, (nr, 1))]
            return np.concatenate(pieces, axis=1).tobytes()
        # A blank after each value, the last one's a line end; with the layout "gdal" a blank
        # before each value instead, and the line end after the last.
        lead = layout == "gdal"
        text = slice(1, w + 1) if lead else slice(0, w)
        buf = np.empty((nr, nc * (w + 1) + lead), dtype=np.uint8)
        keep = np.empty(buf.shape, dtype=bool)
        values = slice(0, nc * (w + 1))
        cells = buf[:, values].reshape(nr, nc, w + 1)
        kept = keep[:, values].reshape(nr, nc, w + 1)
        cells[:, :, text] = self.bytes[index]
        kept[:, :, text] = self.used[index]
        blank = 0 if lead else w
        cells[:, :, blank] = ord(" ")
        kept[:, :, blank] = True
        buf[:, -1] = ord("\n")
        keep[:, -1] = True
        return buf[keep].tobytes()


def noise_block(octs, row_index, col_index):
    """The noise of every (row, col) pair of two index vectors, as a 2-D array
    computed with the same operations as noise_at. The blend along a row
    depends on the lattice row only, so it is done once per lattice row and
    column vector and kept on the octave."""
    total = np.zeros((len(row_index), len(col_index)))
    for o in octs:
        key = (len(col_index), int(col_index[0]), int(col_index[-1]))
        if getattr(o, "blend_key", None) != key:
            lat = np.asarray(o.lattice)
            i = col_index // o.spacing
            tx = (col_index - i * o.spacing) / o.spacing
            sx = tx * tx * (3.0 - 2.0 * tx)
            a = lat[:, i]
            o.blend = a + (lat[:, i + 1] - a) * sx
            o.blend_key = key
        j = row_index // o.spacing
        ty = (row_index - j * o.spacing) / o.spacing
        sy = ty * ty * (3.0 - 2.0 * ty)
        top = o.blend[j]
        bottom = o.blend[j + 1]
        bottom -= top
        bottom *= sy[:, None]
        top += bottom
        top *= o.amplitude
        total += top
    return total


def write_numpy(fields, folder, form):
    cols, rows = fields.cols, fields.rows
    step = sample_step(cols, rows)
    sample = noise_block(fields.mask_octaves, np.arange(0, rows, step, dtype=np.int64),
                         np.arange(0, cols, step, dtype=np.int64))
    fields.mask_threshold = threshold_from(sample.ravel().tolist())
    level_table = TextTable(level_texts(form))
    level_nodata_index = LEVEL_MAX_Q - LEVEL_MIN_Q + 1
    mask_table = TextTable([str(z) for z in range(10)] + [str(NODATA)])
    nodata_cells = [np.asarray(cells, dtype=np.int64) for cells in fields.level_nodata]
    col_index = np.arange(cols, dtype=np.int64)
    files = [open(os.path.join(folder, n), "wb") for n in ("mask.asc",) + LEVEL_NAMES]
    try:
        mask_file, level_files = files[0], files[1:]
        mask_file.write(header_text(cols, rows).encode("ascii"))
        for f in level_files:
            f.write(form.header(cols, rows).encode("ascii"))
        for r0 in range(0, rows, ROW_CHUNK):
            row_index = np.arange(r0, min(rows, r0 + ROW_CHUNK), dtype=np.int64)
            inactive = noise_block(fields.mask_octaves, row_index, col_index) < fields.mask_threshold
            zones = (col_index[None, :] // 409 + 3 * (row_index[:, None] // 397)) % 10
            mask_file.write(mask_table.render(np.where(inactive, 10, zones)))
            base = noise_block(fields.base_octaves, row_index, col_index)
            first_cell, end_cell = r0 * cols, (r0 + len(row_index)) * cols
            for g, f in enumerate(level_files):
                v = Fields.level(base, noise_block(fields.grid_octaves[g], row_index, col_index),
                                   LEVEL_OFFSETS[g])
                q = np.floor(v * 10000.0 + 0.5)
                np.clip(q, LEVEL_MIN_Q, LEVEL_MAX_Q, out=q)
                index = q.astype(np.int64) - LEVEL_MIN_Q
                cells = nodata_cells[g]
                lo, hi = np.searchsorted(cells, [first_cell, end_cell])
                index.ravel()[cells[lo:hi] - first_cell] = level_nodata_index
                f.write(level_table.render(index, form.layout))
    finally:
        for f in files:
            f.close()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("cols", type=int, help="number of columns")
    parser.add_argument("rows", type=int, help="number of rows")
    parser.add_argument("folder", help="project folder (created if missing)")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    parser.add_argument("--form", choices=FORMS, default="decimals4",
                        help="how the level grids write their values (default decimals4)")
    parser.add_argument("--plain", action="store_true",
                        help="do not use numpy even if it is available")
    args = parser.parse_args(argv)
    if args.cols < 1 or args.rows < 1:
        parser.error("columns and rows must be at least 1")
    os.makedirs(args.folder, exist_ok=True)
    with open(os.path.join(args.folder, "Tarvelin.str"), "w", newline="\n") as f:
        f.write(steering_text(args.cols, args.rows))
    fields = Fields(args.cols, args.rows, args.seed)
    if np is not None and not args.plain:
        write_numpy(fields, args.folder, FORMS[args.form])
    else:
        if args.cols * args.rows > 4000000:
            print("generate_project.py: numpy not found, the plain-Python path is slow "
                  "for %d cells (run with /usr/bin/python3)" % (args.cols * args.rows),
                  file=sys.stderr)
        write_plain(fields, args.folder, FORMS[args.form])
    return 0


if __name__ == "__main__":
    sys.exit(main())
