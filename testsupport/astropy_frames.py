"""Frames as the suite writes them, written with astropy for the Python
tests: the pixels in the primary HDU as 32-bit floats, the world
coordinates as CRPIX/CRVAL/CDELT, further header and HISTORY cards, and
the descriptors in the DESCR extension (docs/formats.md): one row per
descriptor with its NAME, TYPE and the values in the column of its type.
A test script puts this folder on sys.path to import it."""

import numpy as np
from astropy.io import fits


def _kind(value):
    if isinstance(value, str):
        return "C"
    return "I" if np.asarray(value).dtype.kind in "iu" else "D"


def write_frame(path, pixels, descriptors=None, start=(1.0, 1.0), step=(1.0, 1.0), cards=None, history=()):
    """Writes a frame of pixels[row][column] to path.  descriptors maps a
    name to its values: integers (an integer array) as I, other numbers as
    D, a str as C; cards maps a header keyword to its value."""
    header = fits.Header()
    for axis in (1, 2):
        header[f"CRPIX{axis}"], header[f"CRVAL{axis}"] = 1.0, start[axis - 1]
        header[f"CDELT{axis}"] = step[axis - 1]
    for key, value in (cards or {}).items():
        header[key] = value
    for card in history:
        header.add_history(card)
    hdus = [fits.PrimaryHDU(np.asarray(pixels, np.float32), header)]
    if descriptors:
        names = list(descriptors)
        values = list(descriptors.values())
        kinds = [_kind(v) for v in values]
        texts = [v if k == "C" else "" for k, v in zip(kinds, values)]

        def column(kind, dtype):
            return np.array([np.atleast_1d(np.asarray(v, dtype)) if k == kind else np.array([], dtype)
                             for k, v in zip(kinds, values)], dtype=object)

        hdus.append(fits.BinTableHDU.from_columns([
            fits.Column(name="NAME", format="8A", array=names),
            fits.Column(name="TYPE", format="1A", array=kinds),
            fits.Column(name="IVAL", format="PJ()", array=column("I", np.int32)),
            fits.Column(name="RVAL", format="PE()", array=column("R", np.float32)),
            fits.Column(name="DVAL", format="PD()", array=column("D", float)),
            fits.Column(name="CVAL", format=f"{max(8, max(len(t) for t in texts))}A", array=texts),
        ], name="DESCR"))
    fits.HDUList(hdus).writeto(path, overwrite=True)
