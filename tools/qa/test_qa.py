"""Tests of tembrix_qa: small outputs of known content, written here in the
suite's layouts, are turned into pictures, a report and a page; every
picture must be a PNG of sensible size showing the points the fixture
holds, the report's figures must be those worked out by hand, and the page
must name every picture.  Run headless (MPLBACKEND=Agg)."""

import contextlib
import io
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
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "testsupport"))

import qa_measures  # noqa: E402
import qa_verdicts  # noqa: E402
import tembrix_qa  # noqa: E402
from astropy_frames import write_frame  # noqa: E402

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
    fits.HDUList([fits.PrimaryHDU(), fits.BinTableHDU.from_columns(cols)]).writeto(path, overwrite=True)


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


def write_lamp_orders(d, orders=ORDERS):
    """An order table of the fixture's lamp: flat traces at trace_y(m), a
    slit of 9 rows (the lines fill |y - trace_y| < 5), usable over the
    whole width of 400 x 200 pixels."""
    n = len(orders)
    write_table(os.path.join(d, "lamp_orders.fits"), {
        "ORDER": orders, "XMIN": (1.0,) * n, "XMAX": (float(NPIX1),) * n, "EDGE_LO": (-4.5,) * n,
        "EDGE_HI": (4.5,) * n, "COEF_0": [trace_y(m) for m in orders], "COEF_1": (0.0,) * n, "RMS": (0.01,) * n,
        "NPIX1": (NPIX1,) * n, "NPIX2": (200,) * n, "START1": (1.0,) * n, "START2": (1.0,) * n,
        "STEP1": (1.0,) * n, "STEP2": (1.0,) * n})


# The fixture's spectra: two orders of 50 and 40 pixels, 0.5 A each.
WSTART, NPTOT, STEP, NPIX = (5000.0, 5020.0), (50, 40), 0.5, 50


def order_frame(d, name, rows_per_order, value, wstart=WSTART, nptot=NPTOT, orders=None, history=()):
    """An order frame whose pixel j of order o holds value(o, j, lambda);
    orders, when given, its ORDER descriptor (one per row)."""
    pixels = np.zeros((len(wstart) * rows_per_order, max(nptot)))
    for o in range(len(wstart)):
        for j in range(nptot[o]):
            pixels[o * rows_per_order:(o + 1) * rows_per_order, j] = value(o, j, wstart[o] + STEP * j)
    descriptors = {"WSTART": np.array(wstart, float), "NPTOT": np.array(nptot, np.int32)}
    if orders is not None:
        descriptors["ORDER"] = np.repeat(np.array(orders, np.int32), rows_per_order)
    write_frame(os.path.join(d, name), pixels, descriptors, start=(wstart[0], 1.0), step=(STEP, 1.0),
                history=history)


def flux_deviation(o, j):
    """The fixture's calibrated / true - 1: 0.5 within 10% of either end of
    an order (5 pixels of order 0, 4 of order 1), else 0.001, except two
    pixels of 0.05."""
    edge = 5 if o == 0 else 4
    if j < edge or j >= NPTOT[o] - edge:
        return 0.5
    return 0.05 if (o, j) in ((0, 20), (1, 10)) else 0.001


# The fixture's standard star, as fluxgain's keyword file fluxgain.keys
# names it: a flux table linear in wavelength and a constant extinction,
# so that the natural splines through them are exact; its counts are
# those the response gain_flux predicts, times 1 +- STAR_NOISE
# alternating from pixel to pixel.
STAR_AIRMASS, STAR_GAIN, STAR_EXPTIME, STAR_EXTINCTION, STAR_NOISE = 1.2, 2.0, 100.0, 0.2, 0.005
STAR_ORDERS = (90, 89)
FLUXGAIN_CARD = "tembrix fluxgain 0.1.0: keywords fluxgain.keys"


def star_flux(lam):
    return 1000.0 + 2.0 * (lam - 5000.0)


def response_value(o, j, lam):
    return 1e16 * (1.0 + 0.01 * j)


def star_counts(o, j, lam):
    e = 10.0 ** (STAR_AIRMASS * STAR_EXTINCTION / 2.5)
    rate = response_value(o, j, lam) * 1e-16 * star_flux(lam)
    return rate * STEP * STAR_EXPTIME / (e * STAR_GAIN) * (1.0 + STAR_NOISE * (-1) ** j)


def write_flux_outputs(d):
    true_flux = lambda o, j, lam: 1e-14 * (5000.0 / lam)
    order_frame(d, "object_true.fits", 1, true_flux)
    calibrated = lambda o, j, lam: true_flux(o, j, lam) * (1.0 + flux_deviation(o, j))
    order_frame(d, "object_flux.fits", 1, calibrated)
    order_frame(d, "object_rows_flux.fits", 2, calibrated)
    order_frame(d, "gain_flux.fits", 1, response_value, history=[FLUXGAIN_CARD])
    order_frame(d, "response.fits", 1, response_value)
    order_frame(d, "gain_photon.fits", 1, lambda o, j, lam: 0.2 * (1.0 + 0.01 * j))
    order_frame(d, "star.fits", 1, star_counts, orders=STAR_ORDERS)
    table_lambda = np.arange(4900.0, 5101.0, 20.0)
    write_table(os.path.join(d, "star_flux.fits"), {"lambda": table_lambda, "flux": star_flux(table_lambda)})
    write_table(os.path.join(d, "extinction.fits"), {"lambda": [4000.0, 6000.0],
                                                     "EXTINCTION": [STAR_EXTINCTION] * 2})
    with open(os.path.join(d, "fluxgain.keys"), "w") as f:
        f.write("IN_S = star\nIN_F = star_flux\nIN_E = extinction   # the site's\nIN_COL = EXTINCTION\n"
                "OUT_F = gain_flux\nOUT_P = gain_photon\nINPUTI = 9\n"
                f"INPUTR = {STAR_AIRMASS}, {STAR_GAIN}, 0, {STAR_EXPTIME}\n")


# --------------------------------------------------------------- running --

def run_tool(args, cwd):
    env = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run([sys.executable, TOOL] + args, cwd=cwd, env=env, capture_output=True, text=True)


def judge_inline(args, cwd):
    """The tool run in this process without pictures (quick): its exit
    status, standard output and standard error, and the verdicts it wrote
    as {key: [checks]}."""
    out, err = io.StringIO(), io.StringIO()
    here = os.getcwd()
    os.chdir(cwd)
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = tembrix_qa.main(["--out", "qa_verdicts", "--no-pictures"] + args)
    finally:
        os.chdir(here)
    checks = {}
    path = os.path.join(cwd, "qa_verdicts", "verdicts.json")
    if status == 0:
        with open(path) as f:
            for step in json.load(f)["steps"].values():
                for c in step["checks"]:
                    checks.setdefault(c["key"], []).append(c)
    return status, out.getvalue(), err.getvalue(), checks


def png_size(path):
    """Width and height of a PNG, from its signature and IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


ALL_INPUTS = ["--orders", "lamp_orders", "--lines", "out", "--line-table", "lines", "--lamp", "lamp",
              "--truth", "truth.txt",
              "--arcsolve-log", "arcsolve.out", "arcsolve.log", "--response", "gain_flux", "--photon",
              "gain_photon", "--true-response", "response", "--spectrum", "object_flux", "object_rows_flux",
              "--true-flux", "object_true", "--margin", "0.1"]


class PassLines(unittest.TestCase):
    """arcsolve's standard output and its log hold the same pass lines:
    given both, each pass is listed once; files of other lines add them."""

    def test_a_file_repeating_anothers_lines_adds_nothing(self):
        import qa_inputs
        with tempfile.TemporaryDirectory() as d:
            lines = ("... guess: radius  7, stdev of 17 lines after cleaning = 0.003500\n"
                     "... final: radius  6, stdev of 18 lines after cleaning = 0.003000\n")
            for name, text in (("out", "arcsolve\n" + lines), ("log", "arcsolve: run\n" + lines),
                               ("slit", "...  slit: radius  6, stdev of 16 lines    no cleaning = 0.004000\n")):
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
            passes = qa_inputs.read_pass_lines([os.path.join(d, n) for n in ("out", "log", "slit")])
        self.assertEqual(passes, [("guess", 7, 17, 0.0035), ("final", 6, 18, 0.003), ("slit", 6, 16, 0.004)])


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
        write_lamp_orders(d)
        write_flux_outputs(d)
        cls.result = run_tool(ALL_INPUTS + ["--out", "qa", "--jobs", "2"], d)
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
            # The lines by order, and a panel per order: the lamp summed
            # along each trace (400 columns), the used lines ticked.
            "arc_orders.png": {"used": 18, "rejected": 3, "rms per order": 3},
            "arc_50-52.png": {"used": 18, "rejected": 3, "lamp": 1200, "lines": 18, "rejected lines": 3},
            # The standard star: 50 + 40 pixels, the 11 rows of its table.
            "standard.png": {"observed": 90, "table spline": 90, "table points": 11},
            "standard_89-90.png": {"ratio": 90, "response": 90, "deviation": 90},
            # The orders overlap in 10 bins (5020 to 5024.5 A), where the
            # calibrated values are off by 0.1% or 50% (flux_deviation):
            # too unlike from bin to bin to judge their ratio.
            "overlap_object_flux.png": {"ratio by bin": 10, "pair not judged": 1, "bins": 1},
            "overlap_object_rows_flux.png": {"ratio by bin": 10, "pair not judged": 1, "bins": 1},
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

    def test_pictures_drawn_one_at_a_time_are_the_same(self):
        # The class's pictures were drawn by two processes.
        result = run_tool(ALL_INPUTS + ["--out", "qa_one", "--jobs", "1"], self.dir.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        one = os.path.join(self.dir.name, "qa_one")
        names = sorted(n for n in os.listdir(self.qa) if n.endswith(".png")) + ["pictures.json"]
        self.assertEqual(sorted(n for n in os.listdir(one) if n.endswith(".png")) + ["pictures.json"], names)
        for name in names:
            with self.subTest(picture=name), open(os.path.join(self.qa, name), "rb") as a, \
                    open(os.path.join(one, name), "rb") as b:
                self.assertTrue(a.read() == b.read(), f"{name} differs")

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
        self.assertEqual(len(pictures), 12)
        for name in pictures:
            self.assertIn(f'<img src="{name}"', page)
        self.assertIn("rms 0.003000 A", page)

    def test_pass_lines_in_run_order(self):
        report = self.report.splitlines()
        first = report.index("arcsolve passes            radius   lines   rms (A)") + 1
        lines = [l.split() for l in report[first:first + 5]]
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


def write_chain_outputs(d):
    """tembrix_sample chain's outputs: its report, the line centres of six
    lines (one 2D fit failed, NaN) and the calibrated object with its truth,
    NaN in 10 bins of each order (the absorption lines)."""
    with open(os.path.join(d, "chain_report.txt"), "w") as f:
        f.write("the chain against the truth of the raw frames\n  every target met\n")
    lam = [5001.0, 5010.0, 5019.0, 5021.0, 5030.0, 5039.0]
    px3 = [0.01, -0.02, 0.0, 0.03, -0.01, 0.02]
    px2 = [0.11, 0.08, float("nan"), 0.13, 0.09, 0.12]
    write_table(os.path.join(d, "line_centres.fits"), {
        "ORDER": [85, 85, 85, 86, 86, 86], "LAMBDA": lam, "DPX_3D": px3, "DPX_2D": px2,
        "DKMS_3D": [2 * p for p in px3], "DKMS_2D": [2 * p for p in px2]})
    true_flux = lambda o, j, lam: 1e-14 * (5000.0 / lam)
    order_frame(d, "object_cal.fits", 1, lambda o, j, lam: true_flux(o, j, lam) * (1.0 + flux_deviation(o, j)))
    order_frame(d, "object_cal_true.fits", 1,
                lambda o, j, lam: float("nan") if 20 <= j < 30 else true_flux(o, j, lam))


class ChainOutputs(unittest.TestCase):
    """The chain's report, the line centres and the calibrated object
    against its truth away from the lines."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        write_chain_outputs(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def test_pictures_and_report(self):
        run = run_tool(["--out", "qa", "--chain-report", "chain_report.txt", "--line-centres", "line_centres",
                        "--spectrum-truth", "object_cal", "object_cal_true"], self.dir.name)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.dir.name, "qa", "pictures.json")) as f:
            shown = json.load(f)
        # Six lines with coef_3D, five with coef_2D; 90 bins drawn, 70 of
        # them compared.
        self.assertEqual(shown["line_centres.png"],
                         {"coef_3D": 6, "coef_3D km/s": 6, "coef_2D": 5, "coef_2D km/s": 5})
        self.assertEqual(shown["chain_spectrum.png"], {"calibrated": 90, "true flux": 90, "deviation": 70})
        for name in shown:
            self.assertIsNotNone(png_size(os.path.join(self.dir.name, "qa", name)), name)
        with open(os.path.join(self.dir.name, "qa", "report.txt")) as f:
            blocks = f.read().split("\n\n")
        # Nothing to judge without a truth: the truth's section first, then
        # the settings (no input carries a HISTORY card).
        self.assertEqual(blocks[0], "against the truth:\nthe chain against the truth of the raw frames\n"
                                    "  every target met")
        self.assertTrue(blocks[1].startswith("settings and versions:\ntembrix_qa of tembrix "), blocks[1])

    def test_a_line_table_without_both_solutions_writes_nothing(self):
        write_table(os.path.join(self.dir.name, "partial.fits"), {"LAMBDA": [5001.0], "DPX_3D": [0.0]})
        run = run_tool(["--out", "qa", "--line-centres", "partial"], self.dir.name)
        self.assertEqual(run.returncode, 2)
        self.assertEqual(run.stderr, 'tembrix_qa: partial.fits: no column labelled "DPX_2D"\n')
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "qa")))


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
            self.assertEqual(json.load(f), {"spectrum_object_flux.png": {"calibrated": 90},
                                            "overlap_object_flux.png": {"ratio by bin": 10, "pair not judged": 1,
                                                                        "bins": 1}})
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


# ------------------------------------------------------------- verdicts --

class LimitsAndMeasures(unittest.TestCase):
    """The pieces the verdicts rest on, against hand-worked values."""

    def test_orders_are_cut_into_the_fewest_even_pictures(self):
        cases = [(3, [3]), (9, [9]), (10, [5, 5]), (36, [9, 9, 9, 9]), (70, [8, 9, 9, 9, 8, 9, 9, 9])]
        for count, sizes in cases:
            with self.subTest(count=count):
                groups = qa_measures.order_groups(count)
                self.assertEqual([e - f for f, e in groups], sizes)
                self.assertEqual(groups[0][0], 0)
                self.assertEqual(groups[-1][1], count)

    def test_a_limit_passes_warns_and_fails(self):
        above = qa_verdicts.Limit("s", "l", "pixel", "above", 0.1, 0.25)
        below = qa_verdicts.Limit("s", "l", "count", "below", 10, 5)
        cases = [(above, 0.1, "pass"), (above, 0.2, "warn"), (above, 0.25, "warn"), (above, 0.3, "fail"),
                 (above, float("nan"), "fail"), (below, 10, "pass"), (below, 7, "warn"), (below, 4, "fail")]
        for limit, value, status in cases:
            with self.subTest(worse=limit.worse, value=value):
                self.assertEqual(limit.status(value), status)
        self.assertEqual(above.rule(), "pass ≤ 0.100 pixel, warn ≤ 0.250 pixel, fail above")
        self.assertEqual(below.rule(), "pass ≥ 10, warn ≥ 5, fail below")
        self.assertEqual(qa_verdicts.default_limits()["versions"].rule(), "pass ≤ 1, warn above")

    def test_limits_given_on_the_command_line(self):
        limits = qa_verdicts.default_limits()
        qa_verdicts.apply_limit_options(limits, ["arc_rms=0.05,0.5", "arc_fewest=20,8"])
        self.assertEqual((limits["arc_rms"].pass_limit, limits["arc_rms"].warn_limit), (0.05, 0.5))
        self.assertEqual(limits["arc_fewest"].status(10), "warn")
        for option, message in (("nothing=1,2", "no check nothing"), ("arc_rms=0.1", "two numbers"),
                                ("arc_rms=0.3,0.1", "pass side"), ("arc_fewest=5,10", "pass side")):
            with self.subTest(option=option):
                with self.assertRaises(qa_measures.InputError) as e:
                    qa_verdicts.apply_limit_options(qa_verdicts.default_limits(), [option])
                self.assertIn(message, str(e.exception))

    def test_robust_rms_counts_an_offset_and_the_spread(self):
        # Ten values of +-1: no offset, a spread of 1.4826.  The same
        # shifted by 3: 3 and 1.4826 in quadrature.  One wild value among
        # nine of 0.5 leaves the offset 0.5 and no spread.
        pm = np.array([1.0, -1.0] * 5)
        self.assertAlmostEqual(qa_measures.robust_rms(pm), 1.4826, places=12)
        self.assertAlmostEqual(qa_measures.robust_rms(pm + 3.0), np.hypot(3.0, 1.4826), places=12)
        self.assertAlmostEqual(qa_measures.robust_rms([0.5] * 9 + [100.0]), 0.5, places=12)

    def test_natural_spline_and_its_extended_end_cubics(self):
        # Through (0, 0), (1, 1), (2, 0): the second derivative is 0 at the
        # ends and -3 at x = 1, so that on [0, 1] S(x) = 1.5 x - 0.5 x^3,
        # which also holds beyond x = 0.
        t = np.array([0.5, -1.0, 1.0, 1.5])
        expected = [0.6875, -1.0, 1.0, 0.6875]
        np.testing.assert_allclose(qa_measures.natural_spline([0.0, 1.0, 2.0], [0.0, 1.0, 0.0], t), expected,
                                   rtol=0, atol=1e-12)

    def test_a_gaussian_peak_is_centred_exactly(self):
        # The logarithm of a Gaussian is a parabola: its three highest
        # samples give the centre exactly once the floor is taken off.  The
        # floor, the least value within six columns, stands up to 4e-3
        # above the Gaussian's base of 50: a bias below 1e-7 column.
        x = np.arange(40.0)
        for centre in (20.0, 20.3, 19.5001):
            strip = 50.0 + 1000.0 * np.exp(-0.5 * ((x - centre) / 1.2) ** 2)
            with self.subTest(centre=centre):
                self.assertAlmostEqual(qa_measures.peak_centre(strip, 20), centre, delta=1e-7)
        self.assertTrue(np.isnan(qa_measures.peak_centre(np.arange(40.0), 20)), "a slope has no peak")


def check(checks, key):
    """The one check of that key."""
    found = checks.get(key, [])
    if len(found) != 1:
        raise AssertionError(f"{len(found)} checks {key}: {checks}")
    return found[0]


class ArcVerdicts(unittest.TestCase):
    """arcsolve's verdicts on the fixture's lamp, without its truth: as it
    is, with the line table's centres moved by a pixel, and with a
    solution off by a pixel."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        d = self.dir.name
        write_lamp_outputs(d, 0.0)
        write_lamp_orders(d)
        # Every used residual is +-0.003 A, 0.001 m pixel (a pixel is 3 / m
        # A): rms 0.001 sqrt((50^2 + 51^2 + 52^2) / 3).
        self.rms = 0.001 * np.sqrt((50 ** 2 + 51 ** 2 + 52 ** 2) / 3)

    def tearDown(self):
        self.dir.cleanup()

    def judge(self, lines="out", line_table="lines"):
        status, out, err, checks = judge_inline(["--orders", "lamp_orders", "--lamp", "lamp", "--lines", lines,
                                                 "--line-table", line_table], self.dir.name)
        self.assertEqual(status, 0, err)
        return out, checks

    def test_a_good_solution_passes_and_the_many_rejections_warn(self):
        out, checks = self.judge()
        self.assertAlmostEqual(check(checks, "arc_rms")["value"], self.rms, places=9)
        self.assertEqual(check(checks, "arc_rms")["status"], "pass")
        self.assertLess(check(checks, "arc_consistent")["value"], 1e-9)
        # One of seven measured lines rejected in every order (14%), six
        # used per order: warnings both.
        self.assertAlmostEqual(check(checks, "arc_rejected")["value"], 3 / 21, places=12)
        self.assertEqual(check(checks, "arc_rejected")["status"], "warn")
        self.assertEqual((check(checks, "arc_fewest")["value"], check(checks, "arc_fewest")["status"]), (6, "warn"))
        # The lamp's peaks stand where the truth puts the lines; coef_2D
        # places each catalogue wavelength 0.001 m pixel off (the residual).
        lamp = check(checks, "arc_lamp")
        self.assertAlmostEqual(lamp["value"], 0.051, delta=0.002)
        self.assertEqual(lamp["status"], "pass")
        self.assertIn("18 of 18 lines found", lamp["about"])
        self.assertEqual(check(checks, "arc_slit_rms")["status"], "pass")
        self.assertIn("arcsolve: warn", out)

    def test_centres_moved_by_a_pixel_fail(self):
        # The table's centres one pixel to the right of where its coef_2D
        # and RESIDUAL were made: coef_2D no longer reproduces RESIDUAL.
        with fits.open(os.path.join(self.dir.name, "out.fits")) as hdus:
            hdus[1].data["XC"] = hdus[1].data["XC"] + 1.0
            hdus.writeto(os.path.join(self.dir.name, "moved.fits"))
        out, checks = self.judge(lines="moved")
        moved = [np.sqrt(np.mean([(0.001 * m * (-1) ** k - 1.0) ** 2 for m in ORDERS for k in range(6)]))]
        self.assertAlmostEqual(check(checks, "arc_rms")["value"], moved[0], places=9)
        self.assertEqual(check(checks, "arc_rms")["status"], "fail")
        self.assertAlmostEqual(check(checks, "arc_consistent")["value"], 1.0, places=9)
        self.assertEqual(check(checks, "arc_consistent")["status"], "fail")
        self.assertEqual(check(checks, "arc_lamp")["status"], "pass", "the solution itself still fits the lamp")
        self.assertIn("verdict of the night from its outputs alone: fail", out)

    def test_a_solution_a_pixel_off_fails_against_the_lamp(self):
        # coef_2D with c1 raised by 0.06 * 50: m lambda up by 3 A, a pixel
        # in every order: the lamp's lines stand a pixel from their places.
        write_lamp_outputs(self.dir.name, 0.06)
        out, checks = self.judge()
        lamp = check(checks, "arc_lamp")
        self.assertAlmostEqual(lamp["value"], 1.0, delta=0.06)
        self.assertEqual(lamp["status"], "fail")
        self.assertEqual(check(checks, "arc_rms")["status"], "fail")


class IdentifyAndOrderVerdicts(unittest.TestCase):
    """identify's and ordertrace's verdicts, and the orders left out."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        d = self.dir.name
        write_lamp_outputs(d, 0.0)
        rows = {k: [] for k in ("order", "lambda", "X", "YCC", "PEAK", "RESIDUAL")}
        for m, count in ((50, 6), (51, 6), (52, 3)):
            for k, x in enumerate(USED_X[:count]):
                for name, value in zip(rows, (m, true_lambda(x, m), x, trace_y(m), 500.0, 0.02 * (-1) ** k)):
                    rows[name].append(value)
        write_table(os.path.join(d, "identified.fits"), rows)

    def tearDown(self):
        self.dir.cleanup()

    def test_identify(self):
        # Orders 49-53 traced; 49 and 53 have no line, 52 three.
        write_lamp_orders(self.dir.name, (49, 50, 51, 52, 53))
        status, out, err, checks = judge_inline(["--orders", "lamp_orders", "--lamp", "lamp", "--identified",
                                                 "identified"], self.dir.name)
        self.assertEqual(status, 0, err)
        left_out = check(checks, "identify_left_out")
        self.assertEqual((left_out["value"], left_out["status"]), (2, "warn"))
        self.assertIn("49, 53", left_out["about"])
        fewest = check(checks, "identify_fewest")
        self.assertEqual((fewest["value"], fewest["status"], fewest["about"]), (3, "fail", "order 52"))
        self.assertAlmostEqual(check(checks, "identify_rms")["value"], 0.02, places=12)
        self.assertIn("identify: fail", out)

    def test_ordertrace_against_the_expected_orders_and_a_limit_given(self):
        write_order_outputs(self.dir.name)
        cases = [(["--expected-orders", "3"], "pass", "pass"), (["--expected-orders", "5"], "warn", "pass"),
                 (["--expected-orders", "6", "--limit", "trace_rms=0.01,0.03"], "fail", "fail")]
        for extra, missing, rms in cases:
            with self.subTest(extra=extra):
                status, out, err, checks = judge_inline(["--orders", "orders"] + extra, self.dir.name)
                self.assertEqual(status, 0, err)
                self.assertEqual(check(checks, "orders_missing")["status"], missing)
                # The largest RMS, 0.04 world y, in rows of 1.
                trace = check(checks, "trace_rms")
                self.assertEqual((trace["value"], trace["status"], trace["about"]), (0.04, rms, "order 62"))


class ExtractVerdicts(unittest.TestCase):
    """Orders without signal in extracted frames, and the pixels the
    model left out."""

    def test_orders_without_signal(self):
        with tempfile.TemporaryDirectory() as d:
            cases = [(0, "pass"), (1, "warn"), (2, "fail")]
            for empty, _ in cases:
                pixels = np.ones((10, 20))
                pixels[:empty] = 0.0
                write_frame(os.path.join(d, f"ext{empty}.fits"), pixels,
                            {"ORDER": np.arange(70, 80, dtype=np.int32)})
            status, out, err, checks = judge_inline(["--extracted", "ext0", "ext1", "ext2"], d)
            self.assertEqual(status, 0, err)
            found = checks["no_signal"]
            self.assertEqual([(c["value"], c["status"]) for c in found], [(0.0, "pass"), (0.1, "warn"), (0.2, "fail")])
            self.assertIn("(orders 70, 71)", found[2]["about"])

    def test_pixels_left_out_of_the_model(self):
        with tempfile.TemporaryDirectory() as d:
            write_order_outputs(d)
            status, out, err, checks = judge_inline(["--orders", "orders", "--raw", "raw", "--model", "model"], d)
            self.assertEqual(status, 0, err)
            # Two of the model's 120 x 90 pixels, all in some window.
            rejected = check(checks, "rejected_pixels")
            self.assertAlmostEqual(rejected["value"], 2 / 10800, places=15)
            self.assertEqual(rejected["about"], "2 of 10800 in model.fits")


class FluxVerdicts(unittest.TestCase):
    """The response against the standard star it came from, found through
    its HISTORY card's keyword file, and the overlap of calibrated orders."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        write_flux_outputs(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def test_the_response_of_its_own_star_passes(self):
        status, out, err, checks = judge_inline(["--response", "gain_flux"], self.dir.name)
        self.assertEqual(status, 0, err)
        # ratio / response - 1 = +-0.005 alternating: no offset, a robust
        # spread of 1.4826 * 0.005 (counts and response held as floats).
        scatter = check(checks, "response_scatter")
        self.assertAlmostEqual(scatter["value"], 1.4826 * STAR_NOISE, places=6)
        self.assertEqual(scatter["status"], "pass")
        self.assertIn("against the standard star.fits from fluxgain.keys", scatter["about"])
        self.assertEqual(check(checks, "response_missing")["value"], 0)

    def test_a_response_from_another_star_fails(self):
        # Made from a star 25% brighter than the table the keyword file
        # names: ratio / response - 1 = 0.25 +- 0.00625.
        order_frame(self.dir.name, "other_flux.fits", 1, lambda o, j, lam: 0.8 * response_value(o, j, lam),
                    history=[FLUXGAIN_CARD])
        status, out, err, checks = judge_inline(["--response", "other_flux"], self.dir.name)
        scatter = check(checks, "response_scatter")
        self.assertAlmostEqual(scatter["value"], np.hypot(0.25, 1.4826 * 0.00625), places=6)
        self.assertEqual(scatter["status"], "fail")
        self.assertIn("fluxgain: fail", out)

    def test_a_response_of_another_grid_fails_and_one_without_its_keywords_is_not_judged(self):
        order_frame(self.dir.name, "shifted.fits", 1, response_value, wstart=(5000.5, 5020.0),
                    history=[FLUXGAIN_CARD])
        status, out, err, checks = judge_inline(["--response", "shifted"], self.dir.name)
        scatter = check(checks, "response_scatter")
        self.assertEqual((scatter["status"], scatter["about"]),
                         ("fail", "shifted.fits: order 90 is not on the star's grid"))
        status, out, err, checks = judge_inline(["--response", "response"], self.dir.name)
        self.assertEqual(check(checks, "response_scatter")["status"], "info")
        self.assertIn("no fluxgain keyword file", check(checks, "response_scatter")["about"])
        # Given on the command line, the keyword file serves.
        status, out, err, checks = judge_inline(["--response", "response", "--keys", "fluxgain.keys"], self.dir.name)
        self.assertEqual(check(checks, "response_scatter")["status"], "pass")

    def overlap(self, scales, noise):
        """Three orders (100, 99, 98) of 40 bins, 10 A apart: neighbours
        share 20 bins.  Order o holds scales[o] (1 + noise (-1)^k) on bin k
        of the common grid, the sign turned in every other order."""
        def value(o, j, lam):
            k = int(round(lam / STEP))
            return 1e-14 * scales[o] * (1.0 + noise * (-1) ** (k + o))
        order_frame(self.dir.name, "calibrated.fits", 1, value, wstart=(5000.0, 5010.0, 5020.0),
                    nptot=(40, 40, 40), orders=(100, 99, 98))
        status, out, err, checks = judge_inline(["--spectrum", "calibrated"], self.dir.name)
        self.assertEqual(status, 0, err)
        return check(checks, "overlap")

    def test_overlap_of_neighbouring_orders(self):
        # Each order's median over 20 bins alternating 1 +- noise is 1: the
        # pair's ratio is that of the scales.
        cases = [((1.0, 1.0, 1.0), 0.0, "pass", "orders 100/99"), ((1.0, 1.0, 1.045), 1 - 1 / 1.045, "warn",
                 "orders 99/98"), ((1.0, 1.1, 1.1), 1 - 1 / 1.1, "fail", "orders 100/99")]
        for scales, value, status, pair in cases:
            with self.subTest(scales=scales):
                found = self.overlap(scales, 0.002)
                self.assertAlmostEqual(found["value"], value, places=6)
                self.assertEqual(found["status"], status)
                self.assertTrue(found["about"].startswith(pair), found["about"])
        # Noise of 30% a bin: the ratio's standard error, some 23%, is far
        # above a third of the 3% limit: shown, not judged.
        faint = self.overlap((1.0, 1.1, 1.1), 0.3)
        self.assertEqual(faint["status"], "info")
        self.assertIn("2 pairs, none measured to 1.0%", faint["about"])

    def test_the_overlap_picture(self):
        self.overlap((1.0, 1.0, 1.045), 0.002)
        run = run_tool(["--out", "qa", "--spectrum", "calibrated"], self.dir.name)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.dir.name, "qa", "pictures.json")) as f:
            shown = json.load(f)
        self.assertEqual(shown["overlap_calibrated.png"], {"ratio by bin": 40, "pair judged": 2, "bins": 2})
        self.assertIsNotNone(png_size(os.path.join(self.dir.name, "qa", "overlap_calibrated.png")))


class SettingsAndVersions(unittest.TestCase):
    """The runs the outputs' HISTORY cards record, the keyword files they
    name, and outputs of two versions."""

    def test_runs_keyword_files_and_versions(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "extract.keys"), "w") as f:
                f.write('IN_S = raw   # the frame\nOUT_S = "a # b"\n')
            write_frame(os.path.join(d, "a.fits"), np.ones((2, 5)),
                        history=["tembrix extract 0.1.0: keywords extract.keys and the command line"])
            write_frame(os.path.join(d, "b.fits"), np.ones((2, 5)),
                        history=["tembrix extract 0.2.0: keywords extract.keys", "not a run of ours"])
            status, out, err, checks = judge_inline(["--extracted", "a", "b"], d)
            self.assertEqual(status, 0, err)
            versions = check(checks, "versions")
            self.assertEqual((versions["value"], versions["status"], versions["about"]), (2, "warn", "0.1.0, 0.2.0"))
            self.assertIn("a.fits: extract 0.1.0 (extract.keys and the command line)", out)
            self.assertIn("b.fits: extract 0.2.0 (extract.keys)", out)
            self.assertIn("keyword file extract.keys (extract): IN_S = raw, OUT_S = a # b", out)
            with open(os.path.join(d, "qa_verdicts", "index.html")) as f:
                page = f.read()
            self.assertIn("<summary>keyword file extract.keys (extract)</summary>", page)
            self.assertIn("<td>0.2.0</td>", page)


if __name__ == "__main__":
    unittest.main(verbosity=2)
