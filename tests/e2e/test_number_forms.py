"""Levels written in the short exponent forms of Python's str, R and C's %g and %.1e, and the
same with the D and Q exponent letters: each form repeated along long rows (one value over and
over, then values of the same shape), every cell of every rewritten grid checked against the
level computed here from the exact value of its text."""

import fractions
import random
import struct
import unittest

from harness import SUCCESS, Case, run_case
from test_grids import LEVELS, steering

DELTA = "0.25"
NCOLS = 40
GRID_HEADER = (b"ncols         %d\n" % NCOLS + b"nrows         2\n" +
               b"xllcorner     155000\nyllcorner     463000\ncellsize      25\n")

FORMS = ("1e-05", "4e+6", "2e+2", "2.10e+1", "7.7E-5", ".56e-2", "0.3E1", "1.25e3")
TABLE = [form.replace(letter, other) for form in FORMS
         for letter in "eE" if letter in form for other in (letter, "D", "q")]


def f32(value):
    """The 32-bit real nearest to a double."""
    return struct.unpack("f", struct.pack("f", value))[0]


def exact_f32(text):
    """The 32-bit real nearest to the exact value of a decimal text (any exponent letter),
    rounded once, half to even."""
    value = fractions.Fraction(text.upper().replace("D", "E").replace("Q", "E"))
    if value == 0:
        return 0.0
    sign, value = (-1 if value < 0 else 1), abs(value)
    exponent = value.numerator.bit_length() - value.denominator.bit_length()
    if value < fractions.Fraction(2) ** exponent:
        exponent -= 1
    unit = fractions.Fraction(2) ** (max(exponent, -126) - 23)
    steps = value / unit
    whole = steps.numerator // steps.denominator
    rest = steps - whole
    if rest > fractions.Fraction(1, 2) or (rest == fractions.Fraction(1, 2) and whole % 2):
        whole += 1
    return sign * float(whole * unit)


def adjusted(level):
    """min(V, max(-0.2, V - delta)) in 32-bit reals."""
    delta = f32(float(DELTA))
    return min(level, max(f32(-0.2), f32(level - delta)))


def same_shape(form, rng):
    """A value written as `form` is, with other digits."""
    return "".join(rng.choice("123456789") if c.isdigit() else c for c in form)


class NumberFormsTest(unittest.TestCase):
    maxDiff = None

    def test_short_exponent_forms_along_rows(self):
        rng = random.Random(20)
        mask = GRID_HEADER + b"NODATA_value  -9999\n" + (b" ".join([b"1"] * NCOLS) + b"\n") * 2
        for first in range(0, len(TABLE), len(LEVELS)):
            forms = TABLE[first:first + len(LEVELS)]
            with self.subTest(forms=forms):
                rows = {name: [[form] * NCOLS, [same_shape(form, rng) for _ in range(NCOLS)]]
                        for name, form in zip(LEVELS, forms)}
                files = {"mask.asc": mask}
                for name, values in rows.items():
                    files[name] = GRID_HEADER + b"NODATA_value  -9999\n" + b"".join(
                        " ".join(row).encode() + b"\n" for row in values)
                files["Tarvelin.str"] = steering(DELTA.encode())
                result = run_case(Case("short exponents", files))
                self.assertEqual((result.code, result.stderr), (0, SUCCESS))
                for name, values in rows.items():
                    body = result.files[name].split(b"\n")[6:8]
                    written = [[f32(float(token)) for token in line.split()] for line in body]
                    expected = [[f32(float("%.7f" % adjusted(exact_f32(text)))) for text in row]
                                for row in values]
                    self.assertEqual(written, expected, name)


if __name__ == "__main__":
    unittest.main()
