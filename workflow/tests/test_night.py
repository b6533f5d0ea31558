"""The workflow's helpers: night.yaml checked with a message per problem
(night.py), FITS headers and order tables read without astropy, held to
what astropy wrote (fitsfile.py), and the keyword files written from a
night's settings (keyfiles.py)."""

import os
import shutil
import sys
import tempfile
import textwrap
import unittest

import numpy as np
from astropy.io import fits

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import fitsfile  # noqa: E402
import keyfiles  # noqa: E402
import night  # noqa: E402
import steps  # noqa: E402

GOOD = """\
instrument: {gain: 1.5, ron: 4.0, order1: 85, order_step: 1, mlambda: 5.6e5, dispersion: 3.3, wstep: 0.03}
catalogue: thar.fits
extinction: {table: extinct.fits, column: extinction}
flat: flat.fits
lamp: lamp.fits
standard: {frame: std.fits, flux: stdflux.fits, airmass: 1.1, exptime: 60}
objects:
  - {frame: obj.fits, airmass: 1.6, exptime: 300}
  - obj2.fits
"""


def write_frame(path, cards=(), shape=(8, 16)):
    h = fits.Header()
    for key, value in cards:
        h[key] = value
    fits.PrimaryHDU(np.zeros(shape, dtype=np.float32), header=h).writeto(path)


class NightFolder(unittest.TestCase):
    """A night folder with GOOD's files; obj2.fits carries its air mass and
    exposure time in its header only."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        for name in ("thar.fits", "extinct.fits", "stdflux.fits", "flat.fits", "std.fits", "obj.fits"):
            write_frame(self.path(name))
        write_frame(self.path("lamp.fits"), shape=(40, 64))
        write_frame(self.path("obj2.fits"), [("AIRMASS", 1.25), ("EXPTIME", 1200.0)])

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_yaml(self, text):
        with open(self.path("night.yaml"), "w") as f:
            f.write(text)

    def problems(self, text):
        self.write_yaml(text)
        with self.assertRaises(night.NightError) as caught:
            night.load(self.dir)
        return str(caught.exception).splitlines()


class Settings(NightFolder):
    def test_good_night(self):
        self.write_yaml(GOOD)
        n = night.load(self.dir)
        # 5.6e5 is a string to YAML 1.1 (no sign in the exponent): read as a number.
        self.assertEqual(n.instrument["mlambda"], 560000.0)
        self.assertEqual(n.instrument["area"], 0)
        self.assertEqual(n.lamp_size, (64, 40))
        self.assertEqual([(f.stem, f.airmass, f.exptime) for f in n.frames()],
                         [("std", 1.1, 60), ("obj", 1.6, 300), ("obj2", 1.25, 1200.0)])

    def test_each_problem_is_named(self):
        # (change to GOOD, the lines expected)
        cases = [
            (("wstep: 0.03", "wsteps: 0.03"),
             ["night.yaml: instrument.wsteps: unknown setting (known: gain, ron, order1, order_step, mlambda, "
              "dispersion, wstep, area, orders)",
              "night.yaml: instrument.wstep: missing"]),
            (("gain: 1.5", "gain: -1.5"), ["night.yaml: instrument.gain: -1.5 is not above 0"]),
            (("ron: 4.0", "ron: fast"), ["night.yaml: instrument.ron: 'fast' is not a number"]),
            (("order1: 85", "order1: 85.5"), ["night.yaml: instrument.order1: 85.5 is not an integer"]),
            (("order_step: 1", "order_step: 2"), ["night.yaml: instrument.order_step: 2 is neither 1 nor -1"]),
            (("lamp: lamp.fits\n", ""), ["night.yaml: lamp: missing"]),
            (("flat: flat.fits", "flat: flat.fit"),
             ["night.yaml: flat: flat.fit: a frame is a file NAME.fits in the night's folder"]),
            (("catalogue: thar.fits", "catalogue: thor.fits"),
             [f"night.yaml: catalogue: thor.fits: no such file in {self.dir}"]),
            (("column: extinction", "column: 2"), ["night.yaml: extinction.column: 2 is not a column label"]),
            (("  - obj2.fits", "  - obj.fits"), ["night.yaml: objects[2].frame: obj.fits is also objects[1]"]),
            (("  - obj2.fits", "  - std.fits"), ["night.yaml: objects[2].frame: std.fits is also standard.frame"]),
            (("airmass: 1.6, ", ""),
             ["night.yaml: objects[1].airmass: missing, and obj.fits has no AIRMASS card to take it from"]),
            (("flux: stdflux.fits, ", ""), ["night.yaml: standard.flux: missing"]),
            (("catalogue: thar.fits", "catalogue: my thar.fits"),
             ["night.yaml: catalogue: 'my thar.fits': a file name with blanks, '#', ',', '=' or '\"' cannot be "
              "a keyword"]),
            (("objects:\n  - {frame: obj.fits, airmass: 1.6, exptime: 300}\n  - obj2.fits\n", "objects: []\n"),
             ["night.yaml: objects: expected a list of frames (- {frame: obj.fits} or - obj.fits), found an empty "
              "list"]),
            (("flat: flat.fits", "flat: flat.fits\nkeywords: {extract: {METHOD: sum}, rebinn: {WSTEP: 1}}"),
             ["night.yaml: keywords.rebinn: unknown setting (known: ordertrace, identify, arcsolve, extract, "
              "rebin, fluxgain, fluxapply)"]),
        ]
        for (old, new), expected in cases:
            with self.subTest(change=new or old):
                self.assertIn(old, GOOD)
                self.assertEqual(self.problems(GOOD.replace(old, new, 1)), expected)

    def test_whole_file_problems(self):
        cases = [
            ("instrument: {gain: 2\nflat: flat.fits\n",
             ["night.yaml: does not parse: line 2, column 5: expected ',' or '}', but got ':'"]),
            ("- a\n- b\n", ["night.yaml: expected settings (instrument:, flat:, lamp:, ...), found a list"]),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.problems(text), expected)
        os.remove(self.path("night.yaml"))
        with self.assertRaises(night.NightError) as caught:
            night.load(self.dir)
        self.assertEqual(str(caught.exception), f"night.yaml: not found in {self.dir}")

    @unittest.skipUnless(os.environ.get("TEMBRIX_BIN"), "TEMBRIX_BIN names no build's bin/")
    def test_keywords_held_to_the_programs_own(self):
        self.write_yaml(GOOD + "keywords: {extract: {METHOD: sum}, rebin: {SOLUTION: 2D}}\n")
        n = night.load(self.dir, os.environ["TEMBRIX_BIN"])
        self.assertEqual(n.keywords, {"extract": {"METHOD": "sum"}, "rebin": {"SOLUTION": "2D"}})
        self.write_yaml(GOOD + "keywords: {extract: {METHD: sum}}\n")
        with self.assertRaises(night.NightError) as caught:
            night.load(self.dir, os.environ["TEMBRIX_BIN"])
        self.assertEqual(str(caught.exception),
                         "night.yaml: keywords.extract.METHD: extract reads no keyword METHD (tembrix help extract)")

    def test_every_missing_setting_at_once(self):
        self.assertEqual(self.problems("flat: flat.fits\n"),
                         [f"night.yaml: {key}: missing" for key in
                          ("instrument", "catalogue", "extinction", "lamp", "standard", "objects")])

    def test_settings_follow_what_a_step_uses(self):
        self.write_yaml(GOOD)
        before = night.load(self.dir)
        self.write_yaml(GOOD.replace("wstep: 0.03", "wstep: 0.02"))
        after = night.load(self.dir)
        self.assertNotEqual(before.settings("rebin", "obj"), after.settings("rebin", "obj"))
        for step, stem in (("ordertrace", None), ("identify", None), ("extract", "obj"), ("fluxapply", "obj")):
            self.assertEqual(before.settings(step, stem), after.settings(step, stem), step)

    def test_expected_orders_reach_only_the_quality_page(self):
        self.write_yaml(GOOD)
        without = night.load(self.dir)
        self.assertNotIn("--expected-orders", steps.qa_arguments(without))
        self.write_yaml(GOOD.replace("wstep: 0.03", "wstep: 0.03, orders: 36"))
        given = night.load(self.dir)
        args = steps.qa_arguments(given)
        self.assertEqual(args[args.index("--expected-orders") + 1], "36")
        self.assertNotEqual(without.settings("qa"), given.settings("qa"))
        for step, stem in (("ordertrace", None), ("arcsolve", None), ("extract", "obj"), ("rebin", "obj")):
            self.assertEqual(without.settings(step, stem), given.settings(step, stem), step)
        for value, line in (("0", "0 is not above 0"), ("36.5", "36.5 is not an integer")):
            with self.subTest(orders=value):
                self.assertEqual(self.problems(GOOD.replace("wstep: 0.03", f"wstep: 0.03, orders: {value}")),
                                 [f"night.yaml: instrument.orders: {line}"])


class KeywordFiles(NightFolder):
    def test_extract_and_fluxapply(self):
        self.write_yaml(GOOD)
        n = night.load(self.dir)
        self.assertEqual(keyfiles.keyword_pairs(n, "extract", "obj2"),
                         [("IN_S", "../obj2.fits"), ("IN_O", "orders.fits"), ("OUT_S", "obj2_ext.fits"),
                          ("OUT_V", "obj2_ext_var.fits"), ("GAIN", 1.5), ("RON", 4.0)])
        text = keyfiles.keyword_file(n, "fluxapply", "obj2")
        self.assertIn("#   tembrix run fluxapply --keys keys/fluxapply_obj2.keys\n", text)
        self.assertTrue(text.endswith(textwrap.dedent("""\
            IN_S   = obj2_rebin.fits
            IN_V   = obj2_rebin_var.fits
            IN_F   = response.fits
            IN_E   = ../extinct.fits
            IN_COL = extinction
            OUT_S  = obj2_cal.fits
            OUT_V  = obj2_cal_var.fits
            INPUTR = 1.25, 1.5, 0.0, 1200.0
            """)), text)

    def test_arcsolve_from_the_order_table(self):
        self.write_yaml(GOOD)
        n = night.load(self.dir)
        # 36 orders from 85: the middle order is 102.5, and two of its pixels
        # span 2 x 3.3 / 102.5 = 0.0643902 A.  A slit 13 rows high leaves
        # offsets -4..4 for a window of 3 rows kept 1.5 rows inside it.
        pairs = dict(keyfiles.keyword_pairs(n, "arcsolve", layout=(36, 6.5)))
        self.assertEqual(pairs["TOL"], 0.0643902)
        self.assertEqual(pairs["INPUTI"], (1, 2, -4, 4, 0, 3, 7, 0))
        self.assertEqual(pairs["NPIX"], (64, 40))
        self.assertEqual(pairs["CENTER"], (-9999, -9999, 32, 0, 0))
        self.assertEqual(pairs["NORDER"], 36)

    def test_slit_offsets(self):
        # (half-height of the slit, the offsets): the window's rows stay
        # 1.5 rows inside, in steps of 2, with three offsets besides 0.
        for half, expected in ((6.5, (-4, 4)), (8.0, (-4, 4)), (9.5, (-6, 6)), (5.4, (0, 0)), (1.0, (0, 0))):
            with self.subTest(half=half):
                self.assertEqual(keyfiles.arcsolve_slit(half), expected)

    def test_keywords_given_in_the_night(self):
        self.write_yaml(GOOD + "keywords: {extract: {method: sum, DEBUG: 1}, arcsolve: {INPUTI: [1, 2, -6, 6]}}\n")
        n = night.load(self.dir)
        pairs = keyfiles.keyword_pairs(n, "extract", "obj")
        self.assertIn(("METHOD", "sum"), pairs)
        self.assertEqual(pairs[-1], ("DEBUG", "1"))
        self.assertIn(("INPUTI", "1, 2, -6, 6"), keyfiles.keyword_pairs(n, "arcsolve", layout=(36, 6.5)))
        # Keywords given in the night are settings of their step: changing
        # them runs it again.
        self.write_yaml(GOOD)
        self.assertNotEqual(n.settings("extract", "obj"), night.load(self.dir).settings("extract", "obj"))
        self.assertEqual(n.settings("rebin", "obj"), night.load(self.dir).settings("rebin", "obj"))


class Headers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def test_cards_as_astropy_wrote_them(self):
        path = os.path.join(self.dir, "frame.fits")
        cards = [("EXPTIME", 1200.5), ("NCOMBINE", 7), ("OBJECT", "Feige 34 's"), ("FLIPPED", True),
                 ("AIRMASS", 1.2e-3)]
        write_frame(path, cards, shape=(3, 5))
        h = fitsfile.read_header(path)
        for key, value in cards:
            self.assertEqual(h[key], value, key)
        self.assertEqual((h["NAXIS1"], h["NAXIS2"]), (5, 3))

    def test_order_table_columns_after_a_primary_with_data(self):
        path = os.path.join(self.dir, "orders.fits")
        lo = np.array([-6.5, -6.25, -7.0])
        columns = [fits.Column("ORDER", "J", array=np.array([85, 86, 87])),
                   fits.Column("NAME", "5A", array=np.array(["a", "bb", "ccc"])),
                   fits.Column("EDGE_LO", "D", array=lo),
                   fits.Column("FLAG", "L", array=np.array([True, False, True])),
                   fits.Column("EDGE_HI", "E", array=np.array([6.5, 6.0, 7.25], dtype=np.float32))]
        fits.HDUList([fits.PrimaryHDU(np.ones((7, 9), dtype=np.int16)),
                      fits.BinTableHDU.from_columns(columns)]).writeto(path)
        got = fitsfile.read_table_columns(path, ["EDGE_LO", ":edge_hi", "ORDER"])
        self.assertEqual(got, {"EDGE_LO": [-6.5, -6.25, -7.0], ":edge_hi": [6.5, 6.0, 7.25],
                               "ORDER": [85.0, 86.0, 87.0]})
        with self.assertRaisesRegex(OSError, 'no column of numbers labelled "NAME"'):
            fitsfile.read_table_columns(path, ["NAME"])


if __name__ == "__main__":
    unittest.main()
