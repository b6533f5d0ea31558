"""tembrix_qa on what the C++ programs wrote: the sample is generated, the
four programs run on it through tembrix, and the quality tool must read
every output, draw every picture and report figures against the sample's
truth that say the chain worked.  A change in how the programs write
their frames and tables that the tool no longer reads fails here.

Usage: test_on_programs.py BIN_DIR (the build's bin folder)."""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = None
PNG = b"\x89PNG\r\n\x1a\n"


def run(argv, cwd):
    r = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(argv)}: status {r.returncode}\n{r.stdout}{r.stderr}")
    return r.stdout


class QaOnProgramOutputs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.dir = cls.tmp.name
        tembrix = os.path.join(BIN, "tembrix")
        run([os.path.join(BIN, "tembrix_sample"), "make", d], d)
        env_log = os.path.join(d, "arcsolve.log")
        subprocess.run([tembrix, "run", "arcsolve", "--keys", "arcsolve.keys"], cwd=d, check=True,
                       capture_output=True, env=dict(os.environ, TEMBRIX_LOG=env_log))
        for program in ("fluxgain", "fluxapply", "fluxapply_rows"):
            run([tembrix, "run", program, "--keys", f"{program}.keys"], d)
        cls.qa_out = run([sys.executable, os.path.join(HERE, "tembrix_qa.py"), "--out", "qa",
                          "--lines", "lines_out", "--line-table", "lines", "--lamp", "lamp",
                          "--truth", "lamp_truth.txt", "--arcsolve-log", "arcsolve.log",
                          "--response", "gain_flux", "--photon", "gain_photon", "--true-response", "response",
                          "--spectrum", "object_flux", "object_rows_flux", "--true-flux", "object_true"], d)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_picture_is_drawn(self):
        shown = json.load(open(os.path.join(self.dir, "qa", "pictures.json")))
        self.assertGreaterEqual(len(shown), 5)
        page = open(os.path.join(self.dir, "qa", "index.html")).read()
        for name in shown:
            with open(os.path.join(self.dir, "qa", name), "rb") as f:
                self.assertEqual(f.read(8), PNG, name)
            self.assertIn(name, page)

    def test_report_against_the_truth(self):
        report = open(os.path.join(self.dir, "qa", "report.txt")).read()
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
