"""The keyword file of each step of a night, written from its settings
(night.py), the frames' headers and, for arcsolve, ordertrace's table.

Notes.
1. Names in a keyword file are relative to NIGHT/reduced, where the step
   runs, so that `cd NIGHT/reduced && tembrix run PROGRAM --keys keys/FILE`
   runs it again by hand, and a night folder can be moved whole.
2. Keywords that night.yaml sets for a program (its `keywords`) replace
   those made here, or are added after them.
"""

import math
import os

from fitsfile import read_table_columns
from night import IDENTIFIED, LINES, LINES_OUT, ORDERS, PHOTON, RESPONSE, keyword_text, product, step_name


def _lines(pairs):
    """The lines NAME = value of PAIRS, names padded alike; a tuple's
    elements separated by commas."""
    width = max(len(k) for k, _ in pairs)
    text = ""
    for k, v in pairs:
        value = ", ".join(map(keyword_text, v)) if isinstance(v, tuple) else keyword_text(v)
        text += f"{k.ljust(width)} = {value}\n"
    return text


def order_table_layout(night):
    """What arcsolve needs of ordertrace's table: the number of orders and
    the slit's half-height (the smaller of -EDGE_LO and EDGE_HI, each the
    median over the orders)."""
    columns = read_table_columns(night.out(ORDERS), ("EDGE_LO", "EDGE_HI"))
    lo = sorted(-x for x in columns["EDGE_LO"])
    hi = sorted(columns["EDGE_HI"])
    n = len(lo)
    return n, (min(lo[n // 2], hi[n // 2]) if n else 0.0)


def arcsolve_slit(half, halfheight=1, step=2):
    """arcsolve's slit offsets (first, last) for a slit of half-height HALF:
    the measuring window of 2 HALFHEIGHT + 1 rows stays 1.5 rows inside
    the slit's edges at every offset, the offsets run in STEP from -last to
    last, and the slit terms need three offsets besides 0; (0, 0) where the
    slit is too short for them."""
    last = int(math.floor(half - halfheight - 1.5))
    last -= last % step
    return (-last, last) if last >= 2 * step else (0, 0)


def keyword_pairs(night, step, stem=None, layout=None):
    """The keywords of STEP (of the frame STEM) as (NAME, value) pairs, in
    the order they are written; LAYOUT is order_table_layout() for
    arcsolve."""
    i, rel = night.instrument, night.relative
    if step == "ordertrace":
        pairs = [("IN_F", rel(night.flat.path)), ("OUT_T", ORDERS), ("ORDER1", i["order1"]),
                 ("ORDER_STEP", i["order_step"])]
    elif step == "identify":
        pairs = [("IN_W", rel(night.lamp.path)), ("IN_O", ORDERS), ("IN_C", rel(night.catalogue)),
                 ("OUT_T", IDENTIFIED), ("MLAMBDA", float(i["mlambda"])),
                 ("DISPERSION", float(i["dispersion"])), ("GAIN", float(i["gain"])), ("RON", float(i["ron"]))]
    elif step == "arcsolve":
        norder, half = layout
        first, last = arcsolve_slit(half)
        npix1, npix2 = night.lamp_size
        trace = night.keywords.get("ordertrace", {})
        middle = i["order1"] + i["order_step"] * (norder - 1) / 2.0
        # Two pixels' worth of wavelength in the middle order.
        tol = float("%.6g" % (2.0 * float(i["dispersion"]) / middle))
        pairs = [("IN_W", rel(night.lamp.path)), ("IN_T", LINES), ("IN_C", rel(night.catalogue)),
                 ("OUT_T", LINES_OUT), ("INPUTI", (1, 2, first, last, 0, 3, 7, 0)),
                 ("INPUTR", (float(i["ron"]), float(i["gain"]), 5.0)), ("INPUTD", 0), ("DEBUG", 1),
                 ("START", trace.get("START", "1, 1")), ("STEP", trace.get("STEP", "1, 1")),
                 ("NPIX", (npix1, npix2)), ("NORDER", norder),
                 ("CENTER", (-9999, -9999, max(npix1, npix2) // 2, 0, 0)), ("TOL", tol)]
    elif step == "extract":
        f = night.frame(stem)
        pairs = [("IN_S", rel(f.path)), ("IN_O", ORDERS), ("OUT_S", product(stem, "ext")),
                 ("OUT_V", product(stem, "ext_var")), ("GAIN", float(i["gain"])), ("RON", float(i["ron"]))]
    elif step == "rebin":
        pairs = [("IN_S", product(stem, "ext")), ("IN_V", product(stem, "ext_var")), ("IN_T", LINES),
                 ("OUT_S", product(stem, "rebin")), ("OUT_V", product(stem, "rebin_var")),
                 ("WSTEP", float(i["wstep"]))]
    elif step == "fluxgain":
        f = night.standard
        pairs = [("IN_S", product(f.stem, "rebin")), ("IN_F", rel(night.standard_flux)),
                 ("IN_E", rel(night.extinction)), ("IN_COL", night.extinction_column), ("OUT_F", RESPONSE),
                 ("OUT_P", PHOTON), ("INPUTI", night.window),
                 ("INPUTR", (float(f.airmass), float(i["gain"]), float(i["area"]), float(f.exptime)))]
    elif step == "fluxapply":
        f = night.frame(stem)
        pairs = [("IN_S", product(stem, "rebin")), ("IN_V", product(stem, "rebin_var")), ("IN_F", RESPONSE),
                 ("IN_E", rel(night.extinction)), ("IN_COL", night.extinction_column),
                 ("OUT_S", product(stem, "cal")), ("OUT_V", product(stem, "cal_var")),
                 ("INPUTR", (float(f.airmass), float(i["gain"]), 0.0, float(f.exptime)))]
    else:
        raise ValueError(f"{step} has no keyword file")
    given = night.keywords.get(step, {})
    pairs = [(k, given.get(k, v)) for k, v in pairs]
    return pairs + [(k, v) for k, v in given.items() if k not in dict(pairs)]


def keyword_file(night, step, stem=None, layout=None):
    """The text of STEP's keyword file, with a header saying where it came
    from and how to rerun it."""
    name = step_name(step, stem)
    head = (f"# {step}, written by the workflow from {night.folder}/night.yaml\n"
            f"# (and the frames' headers); rerun by hand in {night.reduced}:\n"
            f"#   tembrix run {step} --keys keys/{name}.keys\n")
    if step == "arcsolve":
        head += (f"# IN_T is identify's table, copied before the run (arcsolve adds coef_2D and coef_3D\n"
                 f"# to it): cp {IDENTIFIED} {LINES}\n")
    return head + _lines(keyword_pairs(night, step, stem, layout))


def keys_path(night, step, stem=None):
    return night.out(os.path.join("keys", step_name(step, stem) + ".keys"))
