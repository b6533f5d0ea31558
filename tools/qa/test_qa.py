"""Tests of tembrix_qa: small outputs of known content, written here in the
suite's layouts, are turned into pictures, a report and a page; every
picture must be a PNG of sensible size showing the points the fixture
holds, the report's figures must be those worked out by hand, and the page
must name every picture.  Run headless (MPLBACKEND=Agg)."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from astropy.io import fits

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "tembrix_qa.py")

# The fixture's lamp: orders 50-52 with m lambda = 300000 + 3 x, so that
# lambda = (300000 + 3 x) / m and a pixel is 3 / m angstrom; a slit tilt
# of 0.05 pixel per row.
ORDERS = (50, 51, 52)
K, B, TILT = 300000.0, 3.0, 0.05
NPIX1 = 400
USED_X = (40.0, 90.0, 140.0, 190.0, 240.0, 290.0)  # six used lines per order
REJECTED_X, UNMEASURED_X = 330.0, 360.0             # one of each per order
DELTA = 0.003                                        # residual of every used line, alternating sign
OFFSETS = (-2.0, 0.0, 2.0)


def true_lambda(x, m):
    return (K + B * x) / m


def trace_y(m):
    return 40.0 + 50.0 * (m - ORDERS[0])


# --------------------------------------------------------------- writing --

def write_table(path, columns):
    """A table as the suite writes it: an empty primary HDU and a binary
    table of double columns (nulls NaN)."""
    cols = [fits.Column(name=n, format="D", array=np.asarray(v, float)) for n, v in columns.items()]
    fits.HDUList([fits.PrimaryHDU(), fits.BinTableHDU.from_columns(cols)]).writeto(path)


def write_frame(path, pixels, descriptors=None, start=(1.0, 1.0), step=(1.0, 1.0)):
    """A frame as the suite writes it: the pixels in the primary HDU and
    the descriptors in the DESCR extension (variable-length columns)."""
    header = fits.Header()
    for axis in (1, 2):
        header[f"CRPIX{axis}"], header[f"CRVAL{axis}"] = 1.0, start[axis - 1]
        header[f"CDELT{axis}"] = step[axis - 1]
    hdus = [fits.PrimaryHDU(np.asarray(pixels, np.float32), header)]
    if descriptors:
        names = list(descriptors)
        kinds = ["I" if np.asarray(v).dtype.kind == "i" else "D" for v in descriptors.values()]
        empty_i, empty_d = np.array([], np.int32), np.array([], float)
        values_i = [np.asarray(v, np.int32) if k == "I" else empty_i for k, v in zip(kinds, descriptors.values())]
        values_d = [np.asarray(v, float) if k == "D" else empty_d for k, v in zip(kinds, descriptors.values())]
        table = fits.BinTableHDU.from_columns([
            fits.Column(name="NAME", format="8A", array=names),
            fits.Column(name="TYPE", format="1A", array=kinds),
            fits.Column(name="IVAL", format="PJ()", array=np.array(values_i, dtype=object)),
            fits.Column(name="RVAL", format="PE()", array=np.array([np.array([], np.float32)] * len(names),
                                                                   dtype=object)),
            fits.Column(name="DVAL", format="PD()", array=np.array(values_d, dtype=object)),
            fits.Column(name="CVAL", format="8A", array=[""] * len(names)),
        ], name="DESCR")
        hdus.append(table)
    fits.HDUList(hdus).writeto(path)


def write_lamp_outputs(d, coef_shift):
    """arcsolve's outputs on the fixture's lamp: the line table with
    coef_2D (the truth with c1 raised by 50 coef_shift) and coef_3D (that,
    without slit terms), the two output tables, the lamp frame, the truth
    and the pass lines."""
    rows = {k: [] for k in ("order", "lambda", "X", "Y", "XC", "WAVE", "WAVEC", "RESIDUAL", "REJECT")}
    for m in ORDERS:
        for k, x in enumerate(USED_X + (REJECTED_X, UNMEASURED_X)):
            # Measured where predicted, WAVEC the true wavelength there;
            # the catalogue wavelength off it by the residual.
            residual = DELTA * (-1) ** k if k < len(USED_X) else (0.05 if x == REJECTED_X else np.nan)
            reject = 1 if k < len(USED_X) else (0 if x == REJECTED_X else -1)
            xc, wavec = (np.nan, np.nan) if x == UNMEASURED_X else (x, true_lambda(x, m))
            lam = true_lambda(x, m) + (0.0 if np.isnan(residual) else residual)
            for name, value in zip(rows, (m, lam, x, trace_y(m), xc, lam, wavec, residual, reject)):
                rows[name].append(value)
    write_table(os.path.join(d, "out.fits"), rows)

    accepted = [i for i, r in enumerate(rows["REJECT"]) if r == 1]
    slit = {k: [] for k in rows}
    for s in OFFSETS:
        for n, i in enumerate(accepted):
            # The first three entries of the last offset were not measured;
            # one more was measured but left out of the fit.
            unmeasured = s == OFFSETS[-1] and n < 3
            left_out = s == OFFSETS[0] and n == 0
            residual = np.nan if unmeasured else 0.004 * (-1) ** n
            values = dict((k, rows[k][i]) for k in rows)
            values.update(Y=rows["Y"][i] + s, XC=np.nan if unmeasured else rows["X"][i], RESIDUAL=residual,
                          WAVEC=rows["lambda"][i] - residual, REJECT=-1 if (unmeasured or left_out) else 1)
            for k in slit:
                slit[k].append(values[k])
    write_table(os.path.join(d, "out_3D.fits"), slit)

    truth = np.zeros(25)
    truth[0], truth[5] = K, B
    coef_2d = truth.copy()
    coef_2d[0] += 50.0 * coef_shift
    coef_3d = np.concatenate([coef_2d, np.zeros(10)])
    n = len(coef_3d)
    write_table(os.path.join(d, "lines.fits"),
                {"coef_2D": np.concatenate([coef_2d, np.full(n - 25, np.nan)]), "coef_3D": coef_3d})
    with open(os.path.join(d, "truth.txt"), "w") as f:
        f.write(f"# truth\ntilt {TILT}\nfirst_order {ORDERS[0]}\norders {len(ORDERS)}\nnpix {NPIX1} 200\n")
        f.write("".join(f"c{k + 1} {v!r}\n" for k, v in enumerate(truth)))

    pixels = np.full((200, NPIX1), 10.0)
    yy, xx = np.mgrid[1:201, 1:NPIX1 + 1]
    for m, x in zip(rows["order"], rows["X"]):
        pixels += 500.0 * np.exp(-0.5 * ((xx - x) / 1.2) ** 2) * (np.abs(yy - trace_y(m)) < 5)
    write_frame(os.path.join(d, "lamp.fits"), pixels)

    with open(os.path.join(d, "arcsolve.out"), "w") as f:
        f.write("arcsolve\n... guess: radius  7, stdev of 17 lines after cleaning = 0.003500\n\n"
                "...  slit: radius  6, stdev of 16 lines    no cleaning = 0.004000\n")
    with open(os.path.join(d, "arcsolve.log"), "w") as f:
        f.write("... final: radius  7, stdev of 18 lines after cleaning = 0.003100\n"
                "... final: radius  6, stdev of 18 lines after cleaning = 0.003000\n")


# The fixture's spectra: two orders of 50 and 40 pixels, 0.5 A each.
WSTART, NPTOT, STEP, NPIX = (5000.0, 5020.0), (50, 40), 0.5, 50


def order_frame(d, name, rows_per_order, value):
    """An order frame whose pixel j of order o holds value(o, j, lambda)."""
    pixels = np.zeros((2 * rows_per_order, NPIX))
    for o in range(2):
        for j in range(NPTOT[o]):
            pixels[o * rows_per_order:(o + 1) * rows_per_order, j] = value(o, j, WSTART[o] + STEP * j)
    write_frame(os.path.join(d, name), pixels, {"WSTART": np.array(WSTART), "NPTOT": np.array(NPTOT, np.int32)},
                start=(WSTART[0], 1.0), step=(STEP, 1.0))


def flux_deviation(o, j):
    """The fixture's calibrated / true - 1: 0.5 within 10% of either end of
    an order (5 pixels of order 0, 4 of order 1), else 0.001, except two
    pixels of 0.05."""
    edge = 5 if o == 0 else 4
    if j < edge or j >= NPTOT[o] - edge:
        return 0.5
    return 0.05 if (o, j) in ((0, 20), (1, 10)) else 0.001


def write_flux_outputs(d):
    true_flux = lambda o, j, lam: 1e-14 * (5000.0 / lam)
    order_frame(d, "object_true.fits", 1, true_flux)
    calibrated = lambda o, j, lam: true_flux(o, j, lam) * (1.0 + flux_deviation(o, j))
    order_frame(d, "object_flux.fits", 1, calibrated)
    order_frame(d, "object_rows_flux.fits", 2, calibrated)
    order_frame(d, "gain_flux.fits", 1, lambda o, j, lam: 1e16 * (1.0 + 0.01 * j))
    order_frame(d, "response.fits", 1, lambda o, j, lam: 1e16 * (1.0 + 0.01 * j))
    order_frame(d, "gain_photon.fits", 1, lambda o, j, lam: 0.2 * (1.0 + 0.01 * j))


# --------------------------------------------------------------- running --

def run_tool(args, cwd):
    env = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run([sys.executable, TOOL] + args, cwd=cwd, env=env, capture_output=True, text=True)


def png_size(path):
    """Width and height of a PNG, from its signature and IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


ALL_INPUTS = ["--lines", "out", "--line-table", "lines", "--lamp", "lamp", "--truth", "truth.txt",
              "--arcsolve-log", "arcsolve.out", "arcsolve.log", "--response", "gain_flux", "--photon",
              "gain_photon", "--true-response", "response", "--spectrum", "object_flux", "object_rows_flux",
              "--true-flux", "object_true", "--margin", "0.1"]


class SampleOutputs(unittest.TestCase):
    """Every picture, the report and the page from a full set of outputs
    with their truth."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        # coef_2D off the truth by 0.0006 * 50 / m angstrom: 0.01 pixel of
        # 3 / m angstrom in every order.
        write_lamp_outputs(d, 0.0006)
        write_flux_outputs(d)
        cls.result = run_tool(ALL_INPUTS + ["--out", "qa"], d)
        cls.qa = os.path.join(d, "qa")
        with open(os.path.join(cls.qa, "report.txt")) as f:
            cls.report = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_runs_cleanly(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertEqual(self.result.stderr, "")

    def test_every_picture_is_a_png_showing_the_fixtures_points(self):
        expected = {
            "residuals.png": {"used": 18, "rejected": 3},
            "residuals_3d.png": {"used": 50, "used by offset": 50, "not used": 1},
            "lamp.png": {"measured": 21, "not measured": 3},
            "response.png": {"flux response": 90, "photon response": 90, "true flux response": 90},
            "spectrum_object_flux.png": {"calibrated": 90, "true flux": 90, "deviation": 90},
            "spectrum_object_rows_flux.png": {"calibrated": 180, "true flux": 90, "deviation": 180},
        }
        with open(os.path.join(self.qa, "pictures.json")) as f:
            shown = json.load(f)
        self.assertEqual(sorted(shown), sorted(expected))
        for name, counts in expected.items():
            with self.subTest(picture=name):
                for group, count in counts.items():
                    self.assertEqual(shown[name][group], count, group)
                path = os.path.join(self.qa, name)
                size = png_size(path)
                self.assertIsNotNone(size, "not a PNG")
                width, height = size
                self.assertTrue(800 <= width <= 2500 and 300 <= height <= 1500, size)
                self.assertGreater(os.path.getsize(path), 20000)

    def test_the_lamp_region_shows_only_lines_inside_it(self):
        with open(os.path.join(self.qa, "pictures.json")) as f:
            lamp = json.load(f)["lamp.png"]
        # The region of 300 x 200 pixels at the centre of 400 x 200 holds
        # x = 50.5 to 350.5: five used lines and the rejected one per order.
        self.assertEqual(lamp["zoom: measured"], 18)
        self.assertEqual(lamp["zoom: not measured"], 0)

    def test_the_page_names_every_picture_and_holds_the_report(self):
        with open(os.path.join(self.qa, "index.html")) as f:
            page = f.read()
        pictures = [n for n in os.listdir(self.qa) if n.endswith(".png")]
        self.assertEqual(len(pictures), 6)
        for name in pictures:
            self.assertIn(f'<img src="{name}"', page)
        self.assertIn("rms 0.003000 A", page)

    def test_pass_lines_in_run_order(self):
        lines = [l.split() for l in self.report.splitlines()[1:6]]
        self.assertEqual([l[0] for l in lines], ["guess", "radius", "radius", "slit", "final"])
        self.assertEqual(lines[0][1:], ["7", "17", "0.003500"])
        self.assertEqual(lines[2][2:], ["6", "18", "0.003000"])
        self.assertEqual(lines[3][-3:], ["6", "16", "0.004000"])

    def test_rms_of_the_used_lines_in_angstrom_pixels_and_km_s(self):
        # Every used residual is +-0.003 A; a pixel is 3 / m A, so the
        # residual is 0.001 m pixel: rms 0.001 sqrt((50^2 + 51^2 + 52^2) / 3).
        pixels = 0.001 * np.sqrt((50 ** 2 + 51 ** 2 + 52 ** 2) / 3)
        lam = np.array([true_lambda(x, m) + DELTA * (-1) ** k for m in ORDERS for k, x in enumerate(USED_X)])
        km_s = np.sqrt(np.mean((299792.458 * DELTA / lam) ** 2))
        self.assertIn(f"18 lines, rms 0.003000 A = {pixels:.4f} pixel = {km_s:.4f} km/s", self.report)

    def test_errors_against_the_truth(self):
        # coef_2D is 0.01 pixel off everywhere.  coef_3D adds no slit term,
        # while the truth moves lines 0.05 s pixel along x at offset s, so
        # that the wavelength at x falls by 0.05 s pixel: 0.01 + 0.05 s.
        self.assertIn("coef_2D against the truth (orders 50-52, x = 1-400): largest error 0.010 pixel, "
                      "rms 0.010 pixel", self.report)
        for s, error in ((-2, 0.090), (0, 0.010), (2, 0.110)):
            self.assertIn(f"slit offset {s:+d}: largest error {error:.3f} pixel, rms {error:.3f} pixel",
                          self.report)

    def test_flux_deviation_away_from_the_order_ends(self):
        # Inner pixels: 40 + 32 per row; two of them 0.05 off, the rest
        # 0.001 (held as single floats): median 0.001, 99th percentile 0.05.
        for name, pixels in (("object_flux.fits", 72), ("object_rows_flux.fits", 144)):
            self.assertIn(f"flux {name} against the true flux ({pixels} pixels, 10% of each order left out at "
                          "both ends): |calibrated/true - 1| median 1.00e-03, 99th percentile 5.00e-02",
                          self.report)


# The fixture's orders: a flat of 120 x 90 pixels, three orders along
# y = c0 + 2 u, u = (2x - 121) / 119 (order 62 usable to x = 100 only),
# slits 3 rows on either side; a raw frame and a model of it that differ
# by +-2 counts, in a checkerboard, and leave out two pixels of order 61.
ORDER_CENTRES, ORDER_NUMBERS, ORDERS_NPIX = (20.0, 45.0, 70.0), (60, 61, 62), (120, 90)
LEFT_OUT = ((44, 30), (46, 91))  # (row, column) from 1


def write_order_outputs(d):
    write_table(os.path.join(d, "orders.fits"), {
        "ORDER": ORDER_NUMBERS, "XMIN": (1.0,) * 3, "XMAX": (120.0, 120.0, 100.0), "EDGE_LO": (-3.0,) * 3,
        "EDGE_HI": (3.0,) * 3, "COEF_0": ORDER_CENTRES, "COEF_1": (2.0,) * 3, "RMS": (0.01, 0.02, 0.04),
        "NPIX1": (120,) * 3, "NPIX2": (90,) * 3, "START1": (1.0,) * 3, "START2": (1.0,) * 3,
        "STEP1": (1.0,) * 3, "STEP2": (1.0,) * 3})
    yy, xx = np.mgrid[1:91, 1:121]
    u = (2.0 * xx - 121.0) / 119.0
    flat = np.full(yy.shape, 20.0)
    raw = np.full(yy.shape, 50.0)
    for c0 in ORDER_CENTRES:
        s = yy - (c0 + 2.0 * u)
        flat += 1000.0 * (np.abs(s) < 3.0)
        raw += 800.0 * np.exp(-0.5 * ((s - 1.0) / 1.2) ** 2)
    write_frame(os.path.join(d, "flat.fits"), flat)
    write_frame(os.path.join(d, "raw.fits"), raw)
    model = raw - np.where((yy + xx) % 2 == 0, 2.0, -2.0)
    for r, c in LEFT_OUT:
        model[r - 1, c - 1] = np.nan
    write_frame(os.path.join(d, "model.fits"), model)


class OrderOutputs(unittest.TestCase):
    """The traces over the flat and an order's residuals from ordertrace's
    and extract's outputs."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        write_order_outputs(cls.dir.name)
        cls.result = run_tool(["--out", "qa", "--orders", "orders", "--flat", "flat", "--raw", "raw", "--model",
                               "model"], cls.dir.name)
        cls.qa = os.path.join(cls.dir.name, "qa")

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_pictures_show_every_usable_column_and_the_window(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        with open(os.path.join(self.qa, "pictures.json")) as f:
            shown = json.load(f)
        # 120 + 120 + 100 usable columns; the zoom of 300 x 200 pixels
        # takes the whole frame.  The window of order 61: the slit's 6
        # rows and 1.5 beyond either edge, 9 rows.
        self.assertEqual(shown["traces.png"], {"centre": 340, "edges": 680, "zoom: centre": 340, "zoom: edges": 680})
        self.assertEqual(shown["extraction.png"], {"left out": 2, "data by row": 9, "model by row": 9})
        for name in ("traces.png", "extraction.png"):
            self.assertIsNotNone(png_size(os.path.join(self.qa, name)), name)

    def test_report_gives_the_table_and_the_residuals(self):
        # Half the window's pixels lie 2 counts above the model and half 2
        # below (one left out of each): a robust sigma of 1.4826 * 2.
        self.assertIn("order table (orders.fits): 3 orders, 60-62, slit 6.00 high, centre rms median 0.0200, "
                      "largest 0.0400 (world y)", self.result.stdout)
        self.assertIn("order 61 of raw.fits less the model model.fits over 120 columns: robust sigma 2.965 counts",
                      self.result.stdout)
        self.assertIn("2 pixels left out", self.result.stdout)

    def test_frames_of_another_size_are_refused(self):
        write_frame(os.path.join(self.dir.name, "small.fits"), np.zeros((50, 50)))
        run = run_tool(["--out", "qa2", "--orders", "orders", "--flat", "small"], self.dir.name)
        self.assertEqual(run.returncode, 2)
        self.assertEqual(run.stderr, "tembrix_qa: small.fits: 50 x 50 pixels, the order table orders.fits was traced "
                                     "on 120 x 90\n")
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "qa2")))


class IdentifiedLines(unittest.TestCase):
    """identify's line table drawn over the lamp frame."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        write_lamp_outputs(self.dir.name, 0.0)
        rows = {k: [] for k in ("order", "lambda", "X", "YCC", "PEAK", "RESIDUAL")}
        for m in ORDERS:
            for x in USED_X:
                for name, value in zip(rows, (m, true_lambda(x, m), x, trace_y(m), 500.0, 0.01)):
                    rows[name].append(value)
        write_table(os.path.join(self.dir.name, "identified.fits"), rows)

    def tearDown(self):
        self.dir.cleanup()

    def test_every_line_over_the_lamp_and_those_of_the_centre_in_the_region(self):
        run = run_tool(["--out", "qa", "--lamp", "lamp", "--identified", "identified"], self.dir.name)
        self.assertEqual(run.returncode, 0, run.stderr)
        qa = os.path.join(self.dir.name, "qa")
        with open(os.path.join(qa, "pictures.json")) as f:
            # The region at the centre of 400 x 200 holds x = 50.5 to
            # 350.5: five of the six lines of each of the three orders.
            self.assertEqual(json.load(f), {"identified.png": {"identified": 18, "zoom: identified": 15}})
        width, height = png_size(os.path.join(qa, "identified.png"))
        self.assertTrue(800 <= width <= 2500 and 300 <= height <= 1500, (width, height))
        with open(os.path.join(qa, "index.html")) as f:
            self.assertIn('<img src="identified.png"', f.read())

    def test_the_lines_need_the_lamp(self):
        run = run_tool(["--out", "qa", "--lines", "out", "--identified", "identified"], self.dir.name)
        self.assertEqual(run.returncode, 2)
        self.assertIn("--identified needs --lamp", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "qa")))


class UserOutputs(unittest.TestCase):
    """Outputs without a truth, and inputs the tool cannot use."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        write_flux_outputs(self.dir.name)
        write_lamp_outputs(self.dir.name, 0.0)

    def tearDown(self):
        self.dir.cleanup()

    def test_a_spectrum_alone(self):
        run = run_tool(["--out", "qa", "--spectrum", "object_flux"], self.dir.name)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.dir.name, "qa", "pictures.json")) as f:
            self.assertEqual(json.load(f), {"spectrum_object_flux.png": {"calibrated": 90}})
        self.assertIsNotNone(png_size(os.path.join(self.dir.name, "qa", "spectrum_object_flux.png")))

    def test_lines_without_the_coefficients_take_the_pixel_size_from_each_orders_lines(self):
        run = run_tool(["--out", "qa", "--lines", "out"], self.dir.name)
        self.assertEqual(run.returncode, 0, run.stderr)
        pixels = 0.001 * np.sqrt((50 ** 2 + 51 ** 2 + 52 ** 2) / 3)
        self.assertIn(f"rms 0.003000 A = {pixels:.4f} pixel", run.stdout)

    def test_an_input_that_cannot_be_used_writes_nothing(self):
        cases = [(["--lines", "none"], "tembrix_qa: none.fits: no such file\n"),
                 (["--lines", "out", "--line-table", "lamp"],
                  "tembrix_qa: lamp.fits: not a table (no binary table in the first extension)\n"),
                 (["--spectrum", "lamp"], "tembrix_qa: lamp.fits: no descriptor WSTART\n")]
        for args, message in cases:
            with self.subTest(args=args):
                run = run_tool(["--out", "qa"] + args, self.dir.name)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stderr, message)
                self.assertFalse(os.path.exists(os.path.join(self.dir.name, "qa")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
