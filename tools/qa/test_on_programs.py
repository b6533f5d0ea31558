"""tembrix_qa on what the C++ programs wrote: the sample is generated, the
night's chain runs on its raw frames (tools/chain.sh) and the flux
programs on its flux sample, and the quality tool must read every output,
draw every picture, judge every step "pass" from the outputs alone, and
report figures against the sample's truth that say the chain worked.  A
change in how the programs write their frames and tables that the tool no
longer reads fails here; so does a verdict that a good night fails, or
that passes the night's outputs spoilt (a line table's centres moved by a
pixel, a response from another star).

Usage: test_on_programs.py BIN_DIR (the build's bin folder)."""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

from astropy.io import fits

HERE = os.path.dirname(os.path.abspath(__file__))
CHAIN = os.path.join(HERE, "..", "chain.sh")
BIN = None
PNG = b"\x89PNG\r\n\x1a\n"


def run(argv, cwd):
    r = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(argv)}: status {r.returncode}\n{r.stdout}{r.stderr}")
    return r.stdout


def qa(cwd, *args):
    return run([sys.executable, os.path.join(HERE, "tembrix_qa.py")] + list(args), cwd)


def verdicts(cwd, out):
    with open(os.path.join(cwd, out, "verdicts.json")) as f:
        return json.load(f)


# The night's outputs as the demo gives them, without the chain's truth.
NIGHT = ["--orders", "orders", "--flat", "flat", "--expected-orders", "36", "--raw", "object_raw", "--model",
         "object_model", "--extracted", "star_ext", "object_ext", "faint_ext", "faint_sum", "--lines", "lines_out",
         "--line-table", "identified", "--lamp", "lamp", "--identified", "identified", "--arcsolve-log",
         "arcsolve.log", "--response", "response_star", "--photon", "photon_star", "--spectrum", "object_cal"]


class QaOnProgramOutputs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.dir = cls.tmp.name
        tembrix = os.path.join(BIN, "tembrix")
        run([os.path.join(BIN, "tembrix_sample"), "make", d], d)
        run([CHAIN, BIN, d], d)
        for program in ("fluxgain", "fluxapply", "fluxapply_rows"):
            run([tembrix, "run", program, "--keys", f"{program}.keys"], d)
        cls.qa_out = qa(d, "--out", "qa", *NIGHT, "--truth", "lamp_truth.txt")
        # The flux sample's calibrated spectra against their truth, without
        # pictures (those of object_cal show the same kind).
        qa(d, "--out", "qa_flux", "--no-pictures", "--spectrum", "object_flux", "object_rows_flux", "--true-flux",
           "object_true")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_picture_is_drawn(self):
        shown = json.load(open(os.path.join(self.dir, "qa", "pictures.json")))
        # The per-order pictures of 36 orders: four of nine orders each.
        for prefix in ("traces", "arc", "standard"):
            self.assertEqual(sorted(n for n in shown if re.fullmatch(prefix + r"_\d+-\d+\.png", n)),
                             [f"{prefix}_{m}-{m + 8}.png" for m in (103, 112, 85, 94)], prefix)
        for name in ("arc_orders.png", "standard.png", "overlap_object_cal.png", "traces.png", "identified.png"):
            self.assertIn(name, shown)
        page = open(os.path.join(self.dir, "qa", "index.html")).read()
        for name in shown:
            with open(os.path.join(self.dir, "qa", name), "rb") as f:
                self.assertEqual(f.read(8), PNG, name)
            self.assertIn(name, page)

    def test_every_step_passes_on_a_good_night(self):
        # The flux sample's spectra, calibrated with its own star's
        # response, agree where their orders overlap.
        self.assertEqual(verdicts(self.dir, "qa_flux")["night"], "pass")
        v = verdicts(self.dir, "qa")
        self.assertEqual(v["night"], "pass", self.qa_out)
        self.assertEqual(sorted(v["steps"]), sorted(["ordertrace", "extract", "identify", "arcsolve", "fluxgain",
                                                     "fluxapply", "versions"]))
        keys = set()
        for step, found in v["steps"].items():
            self.assertEqual(found["verdict"], "pass", f"{step}: {found}")
            keys |= {c["key"] for c in found["checks"]}
        # Every check had what it needs: the response's keyword file was
        # found through its HISTORY card.
        self.assertEqual(keys, {"orders_missing", "trace_rms", "no_signal", "rejected_pixels", "identify_left_out",
                                "identify_fewest", "identify_rms", "arc_rms", "arc_consistent", "arc_rejected",
                                "arc_fewest", "arc_slit_rms", "arc_lamp", "response_missing", "response_scatter",
                                "overlap", "versions"})

    def test_the_settings_name_every_run_and_keyword_file(self):
        report = open(os.path.join(self.dir, "qa", "report.txt")).read()
        self.assertIn("response_star.fits: fluxgain ", report)
        for keys in ("ordertrace.keys (ordertrace)", "identify.keys (identify)", "extract.keys (extract)",
                     "arcsolve.keys (arcsolve)", "rebin.keys (rebin)", "fluxgain_star.keys (fluxgain)",
                     "fluxapply_object.keys (fluxapply)"):
            self.assertIn(f"keyword file {keys}", report)

    def test_spoilt_outputs_fail(self):
        # The final line table's centres moved by a pixel: its coef_2D no
        # longer fits them.
        with fits.open(os.path.join(self.dir, "lines_out.fits")) as hdus:
            hdus[1].data["XC"] = hdus[1].data["XC"] + 1.0
            hdus.writeto(os.path.join(self.dir, "lines_moved.fits"), overwrite=True)
        qa(self.dir, "--out", "qa_moved", "--no-pictures", "--lines", "lines_moved", "--line-table", "identified")
        arcsolve = verdicts(self.dir, "qa_moved")["steps"]["arcsolve"]
        self.assertEqual(arcsolve["verdict"], "fail")
        self.assertEqual({c["key"]: c["status"] for c in arcsolve["checks"]}["arc_rms"], "fail")
        # A response from another star: fluxgain run on the object as if it
        # were the standard, judged against the standard its keyword file
        # names.
        run([os.path.join(BIN, "tembrix"), "run", "fluxgain", "--keys", "fluxgain_star.keys", "IN_S=object_rebin",
             "OUT_F=response_other", "OUT_P=photon_other"], self.dir)
        qa(self.dir, "--out", "qa_other", "--no-pictures", "--response", "response_other", "--keys",
           "fluxgain_star.keys")
        fluxgain = verdicts(self.dir, "qa_other")["steps"]["fluxgain"]
        self.assertEqual(fluxgain["verdict"], "fail", fluxgain)

    def test_report_against_the_truth(self):
        report = open(os.path.join(self.dir, "qa", "report.txt")).read()
        report += open(os.path.join(self.dir, "qa_flux", "report.txt")).read()
        # The sample's lines are measured to a few hundredths of a pixel:
        # a table read wrongly (columns shifted, nulls taken for values)
        # lands far off.
        m = re.search(r"coef_2D against the truth .*: largest error ([0-9.]+) pixel, rms ([0-9.]+) pixel", report)
        self.assertIsNotNone(m, report)
        self.assertLess(float(m.group(2)), 0.03, report)
        # The calibrated flux divides by a response of the same sample and
        # lands within 1e-6 of the truth (a smooth star, float pixels): a
        # frame read with the wrong grid or rows is off by far more.
        for name in ("object_flux", "object_rows_flux"):
            m = re.search(name + r"\.fits against the true flux .*median ([0-9.e+-]+), 99th percentile ([0-9.e+-]+)",
                          report)
            self.assertIsNotNone(m, report)
            self.assertLess(float(m.group(2)), 1e-4, name)


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main()
