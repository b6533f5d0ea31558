"""tembrix spectrum export read by astropy and specutils: the table that
other tools read 1D echelle spectra from must have the columns, units and
shapes they expect.

An order frame of three orders (the last two shorter) and its variance are
written here with astropy, in the layout docs/formats.md gives; the
command exports them, and astropy's Table must read one row per order with
ORDER, NELEM and WAVELENGTH, FLUX, ERROR arrays of the frame's width, the
units as FITS unit strings that astropy parses (a wavelength, a spectral
flux density convertible to Jy), the values of the frame.  Where specutils
is installed each order must become a Spectrum1D with its uncertainty,
and all of them a SpectrumList, straight from the rows.

Run as: spectrum_astropy.py TEMBRIX.  Exits 77 (a skip for ctest) without
astropy; without specutils its part is left out, saying so."""

import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from astropy import units as u
    from astropy.io import fits
    from astropy.table import Table
except ImportError as e:
    print(f"spectrum_astropy: skipped: no astropy for this Python 3 ({e}); "
          "install python3-astropy (tools/bootstrap.sh does)")
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testsupport"))
from astropy_frames import write_frame  # noqa: E402

WSTART = [6000.0, 5920.0, 5840.0]
NPTOT = [50, 47, 44]
STEP = 0.04
ORDERS = [85, 86, 87]
WIDTH = 50


def write_order_frame(path, pixels, ident, cunit):
    write_frame(path, pixels, {"WSTART": WSTART, "NPTOT": np.array(NPTOT, np.int32),
                               "ORDER": np.array(ORDERS, np.int32), "CUNIT": cunit},
                start=(WSTART[0], 1.0), step=(STEP, 1.0), cards={"OBJECT": ident, "EXPTIME": 1200.0})


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    tembrix = sys.argv[1]
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as d:
        j = np.arange(WIDTH)
        flux = np.array([1e-14 * (1.0 + 0.01 * j + o) for o in range(3)])
        variance = (0.02 * flux) ** 2
        for o, n in enumerate(NPTOT):
            flux[o, n:] = variance[o, n:] = 0.0
        write_order_frame(os.path.join(d, "obj_flux.fits"), flux, "HD 93521", "COUNTS ANGSTROM ORDER")
        write_order_frame(os.path.join(d, "obj_var.fits"), variance, "variance", "COUNTS ANGSTROM ORDER")
        out = os.path.join(d, "obj_spec.fits")
        # The flux programs keep their input's CUNIT: a calibrated frame
        # names its unit with --unit.
        r = subprocess.run([tembrix, "spectrum", "export", "obj_flux", "--variance", "obj_var",
                            "--unit", "erg cm-2 s-1 Angstrom-1", "-o", "obj_spec"],
                           cwd=d, capture_output=True, text=True)
        if r.returncode != 0:
            print(f"spectrum_astropy: the export failed: {r.stderr}")
            return 1

        t = Table.read(out, hdu=1)
        expect(t.colnames == ["ORDER", "NELEM", "WAVELENGTH", "FLUX", "ERROR"], f"columns {t.colnames}")
        expect(len(t) == 3, f"{len(t)} rows")
        for name in ("WAVELENGTH", "FLUX", "ERROR"):
            expect(t[name].shape == (3, WIDTH), f"{name} of shape {t[name].shape}")
        expect(list(t["ORDER"]) == ORDERS, f"ORDER {list(t['ORDER'])}")
        expect(list(t["NELEM"]) == NPTOT, f"NELEM {list(t['NELEM'])}")
        expect(t["WAVELENGTH"].unit == u.AA, f"WAVELENGTH in {t['WAVELENGTH'].unit}")
        flam = u.erg / u.cm ** 2 / u.s / u.AA
        expect(t["FLUX"].unit == flam and t["ERROR"].unit == flam, f"FLUX in {t['FLUX'].unit}")
        header = fits.getheader(out, 0)
        expect(header.get("OBJECT") == "HD 93521" and header.get("EXPTIME") == 1200, "primary header")
        expect(u.Unit(header.get("BUNIT"), format="fits") == flam, f"BUNIT {header.get('BUNIT')}")
        for o in range(3):
            n = NPTOT[o]
            w = t["WAVELENGTH"][o]
            expect(np.allclose(w, WSTART[o] + STEP * j, rtol=0, atol=1e-9), f"order {o}: wavelengths")
            expect(np.all(np.diff(w) > 0), f"order {o}: wavelengths do not rise along the whole row")
            expect(np.array_equal(t["FLUX"][o][:n], flux[o, :n].astype(np.float32)), f"order {o}: flux")
            expect(np.allclose(t["ERROR"][o][:n], 0.02 * flux[o, :n], rtol=1e-6), f"order {o}: error")
            # astropy masks the NaN of a FITS table's float columns.
            beyond = [np.ma.filled(t[c][o][n:].astype(float), np.nan) for c in ("FLUX", "ERROR")]
            expect(all(np.all(np.isnan(b)) for b in beyond), f"order {o}: beyond NELEM not NaN")
            # What a spectral tool needs of the units: a spectral axis and
            # a flux density it can convert.
            wave = t["WAVELENGTH"][o][:n] * t["WAVELENGTH"].unit
            f_nu = (t["FLUX"][o][:n] * t["FLUX"].unit).to(u.Jy, equivalencies=u.spectral_density(wave))
            expect(np.all(np.isfinite(f_nu)), f"order {o}: flux not convertible to Jy")

        try:
            from astropy.nddata import StdDevUncertainty
            from specutils import Spectrum1D, SpectrumList
        except ImportError:
            print("spectrum_astropy: specutils not installed (python3-specutils): its part left out")
        else:
            spectra = SpectrumList(
                Spectrum1D(spectral_axis=row["WAVELENGTH"][:row["NELEM"]] * t["WAVELENGTH"].unit,
                           flux=row["FLUX"][:row["NELEM"]] * t["FLUX"].unit,
                           uncertainty=StdDevUncertainty(row["ERROR"][:row["NELEM"]] * t["ERROR"].unit),
                           meta={"order": int(row["ORDER"])})
                for row in t)
            expect(len(spectra) == 3, "SpectrumList of the rows")
            for o, s in enumerate(spectra):
                expect(s.spectral_axis.unit == u.AA and len(s.spectral_axis) == NPTOT[o], f"order {o}: spectral axis")
                expect(u.allclose(s.uncertainty.quantity, 0.02 * s.flux, rtol=1e-6), f"order {o}: uncertainty")
                expect(s.meta["order"] == ORDERS[o], f"order {o}: number")
            print(f"spectrum_astropy: specutils read {len(spectra)} orders")

    for f in failures:
        print(f"spectrum_astropy: {f}")
    if not failures:
        print("spectrum_astropy: the export reads as 1D echelle spectra (columns, units, shapes, values)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
