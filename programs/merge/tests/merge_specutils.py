"""merge's spectrum read by specutils and astropy: the merged frame itself,
as a one-dimensional FITS image with its wavelength axis (CTYPE1 'WAVE' or
'WAVE-LOG', CUNIT1, BUNIT), and its export by tembrix spectrum export, as
the one-row table of the echelle spectra.

Three overlapping orders of a calibrated frame are written here with
astropy, in the layout docs/formats.md gives; merge joins them on a
constant step and on one constant in log wavelength; specutils must read
each merged frame with the wavelengths of the frame's axis, worked out
here from START and STEP, the flux in its unit, and the table's row must
make a Spectrum1D with its uncertainty.

Run as: merge_specutils.py TEMBRIX.  Exits 77 (a skip for ctest) without
astropy or specutils."""

import os
import subprocess
import sys
import tempfile
import warnings

try:
    import numpy as np
    from astropy import units as u
    from astropy.io import fits
    from astropy.nddata import StdDevUncertainty
    from astropy.table import Table
    from specutils import Spectrum1D
except ImportError as e:
    print(f"merge_specutils: skipped: no astropy or specutils for this Python 3 ({e}); "
          "install python3-specutils (tools/bootstrap.sh does)")
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testsupport"))
from astropy_frames import write_frame  # noqa: E402

STEP = 0.04
WSTART = [5080.0, 5040.0, 5000.0]
NPTOT = [1500, 1500, 1500]
ORDERS = [100, 101, 102]
FLAM = u.erg / u.cm ** 2 / u.s / u.AA
LIGHT = 299792.458  # km/s


def write_order_frame(path, pixels, ident, bunit):
    write_frame(path, pixels, {"WSTART": WSTART, "NPTOT": np.array(NPTOT, np.int32),
                               "ORDER": np.array(ORDERS, np.int32)},
                start=(WSTART[0], 1.0), step=(STEP, 1.0), cards={"OBJECT": ident, "BUNIT": bunit, "EXPTIME": 1200.0})


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    tembrix = sys.argv[1]
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as d:
        j = np.arange(max(NPTOT))
        flux = np.array([1e-14 * (1.0 + 1e-3 * (w + j * STEP - 5000.0)) for w in WSTART])
        variance = (0.01 * flux) ** 2
        write_order_frame(os.path.join(d, "obj_cal.fits"), flux, "HD 93521", "erg cm-2 s-1 Angstrom-1")
        write_order_frame(os.path.join(d, "obj_var.fits"), variance, "variance", "erg2 cm-4 s-2 Angstrom-2")
        for grid, extra in (("WAVE", []), ("WAVE-LOG", ["LOGSTEP=2"])):
            r = subprocess.run([tembrix, "run", "merge", "IN_S=obj_cal", "IN_V=obj_var", "OUT_S=merged",
                                "OUT_V=merged_var"] + extra, cwd=d, capture_output=True, text=True)
            if r.returncode != 0:
                print(f"merge_specutils: merge failed: {r.stdout} {r.stderr}")
                return 1
            path = os.path.join(d, "merged.fits")
            header = fits.getheader(path, 0)
            data = fits.getdata(path, 0)
            expect(header["CTYPE1"] == grid, f"{grid}: CTYPE1 {header['CTYPE1']}")
            p = np.arange(data.size)
            start, step = header["CRVAL1"], header["CDELT1"]
            wave = start * np.exp(p * step / start) if grid == "WAVE-LOG" else start + p * step
            if grid == "WAVE-LOG":
                expect(np.allclose(np.diff(np.log(wave)), 2.0 / LIGHT, rtol=1e-9, atol=0), f"{grid}: not 2 km/s bins")
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                s = Spectrum1D.read(path, format="wcs1d-fits")
            expect(s.flux.unit == FLAM, f"{grid}: specutils' flux in {s.flux.unit}")
            expect(np.array_equal(s.flux.value, data), f"{grid}: specutils' flux values")
            axis = s.spectral_axis.to(u.AA).value
            expect(np.allclose(axis, wave, rtol=1e-12, atol=0), f"{grid}: specutils' wavelengths "
                   f"{axis[:2]} against {wave[:2]}")
            # The merged spectrum is the orders' linear flux throughout.
            truth = 1e-14 * (1.0 + 1e-3 * (wave - 5000.0))
            expect(np.allclose(data, truth, rtol=1e-5), f"{grid}: merged values")

            r = subprocess.run([tembrix, "spectrum", "export", "merged", "--variance", "merged_var", "-o", "merged_spectrum"],
                               cwd=d, capture_output=True, text=True)
            if r.returncode != 0:
                print(f"merge_specutils: the export failed: {r.stderr}")
                return 1
            t = Table.read(os.path.join(d, "merged_spectrum.fits"), hdu="SPECTRUM")
            expect(len(t) == 1 and t["ORDER"][0] == 0 and t["NELEM"][0] == data.size, f"{grid}: the table's row")
            row = t[0]
            spectrum = Spectrum1D(spectral_axis=row["WAVELENGTH"] * t["WAVELENGTH"].unit,
                                  flux=row["FLUX"] * t["FLUX"].unit,
                                  uncertainty=StdDevUncertainty(row["ERROR"] * t["ERROR"].unit))
            expect(np.allclose(spectrum.spectral_axis.to(u.AA).value, wave, rtol=1e-12, atol=0),
                   f"{grid}: the table's wavelengths")
            expect(spectrum.flux.unit == FLAM and np.array_equal(spectrum.flux.value, data), f"{grid}: the table's flux")
            expect(u.allclose(spectrum.uncertainty.quantity, np.sqrt(fits.getdata(os.path.join(d, "merged_var.fits")))
                              * FLAM, rtol=1e-6), f"{grid}: the table's uncertainty")
            print(f"merge_specutils: {grid}: specutils read {data.size} bins from {axis[0]:.4f} to {axis[-1]:.4f} A, "
                  "from the frame and from its export")

    for f in failures:
        print(f"merge_specutils: {f}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
