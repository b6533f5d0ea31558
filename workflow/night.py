#!/usr/bin/env python3
"""A night of raw frames for the workflow: its settings (night.yaml),
checked before anything runs, the names of what is made from it in
NIGHT/reduced/, and the keyword file of every step, written from the
settings and the frames' headers.

The Snakefile imports this module; each of its jobs runs

  night.py step NIGHT STEP [FRAME] --bin BIN --log LOG   one step of the chain
  night.py check NIGHT                                   a night whose settings fail

and `night.py keys NIGHT DIR --bin BIN` writes every keyword file of a
night into DIR without running anything (the benchmark runs the programs
by hand with them).

Notes.
1. Keyword files are never edited by hand: each step writes its own into
   NIGHT/reduced/keys/ just before it runs, so that it holds what that run
   used; `cd NIGHT/reduced && tembrix run PROGRAM --keys keys/FILE`
   reruns the step by hand.  Names in them are relative to NIGHT/reduced,
   so a night folder can be moved or copied whole.
2. A step's record is its log (NIGHT/reduced/logs/STEP[_FRAME].log: the
   command, the program's output, its exit status) and one line in the
   night's log (NIGHT/reduced/night.log): done, or FAILED with the
   program's message.  The run's summary is made from those lines.
3. What needs the frames themselves is read from their primary headers
   (a few kilobytes each, without astropy): the lamp's size for arcsolve,
   and air mass and exposure time where night.yaml leaves them out, so
   that a night lacking them fails before any step runs.  arcsolve's
   order count and slit height come from ordertrace's table, in its step.
   Nothing here needs more than Python and its yaml module.
"""

import datetime
import json
import math
import os
import re
import shlex
import struct
import subprocess
import sys

try:
    import yaml
except ImportError:  # reported when a night is read, by load()
    yaml = None

# ------------------------------------------------------------------ names --

REDUCED = "reduced"
ORDERS = "orders.fits"            # ordertrace's order table
IDENTIFIED = "identified.fits"    # identify's line table
LINES = "lines.fits"              # arcsolve's IN_T: identify's table, copied, with coef_2D and coef_3D
LINES_OUT = "lines_out.fits"      # arcsolve's OUT_T
LINES_OUT_3D = "lines_out_3D.fits"
RESPONSE = "response.fits"        # fluxgain's OUT_F
PHOTON = "response_photon.fits"   # fluxgain's OUT_P, written when the collecting area is given
QA_PAGE = os.path.join("qa", "index.html")
NIGHT_LOG = "night.log"
FLUX_UNIT = "erg cm-2 s-1 Angstrom-1"  # fluxapply's, as the exported table states it

# The longest name a keyword holds.
NAME_LIMIT = 60

# What each kind of frame becomes, by its stem (obj.fits: obj_ext.fits, ...).
SUFFIXES = {
    "ext": "_ext.fits", "ext_var": "_ext_var.fits",
    "rebin": "_rebin.fits", "rebin_var": "_rebin_var.fits",
    "cal": "_cal.fits", "cal_var": "_cal_var.fits",
    "spectrum": "_spectrum.fits",
}

STEPS = ("ordertrace", "identify", "arcsolve", "extract", "rebin", "fluxgain", "fluxapply", "export", "qa")
PER_FRAME = ("extract", "rebin", "fluxapply", "export")
PROGRAMS = ("ordertrace", "identify", "arcsolve", "extract", "rebin", "fluxgain", "fluxapply")


def product(stem, kind):
    """The file that step KIND makes of the frame with stem STEM."""
    return stem + SUFFIXES[kind]


def step_name(step, stem=None):
    """The name of a step's keyword file and log: STEP or STEP_STEM."""
    return f"{step}_{stem}" if stem else step


class NightError(Exception):
    """Settings a night cannot be reduced with; one problem per line."""


# ---------------------------------------------------------------- headers --

def read_header(path, hdu=0):
    """The cards of header HDU (0: the primary) of the FITS file PATH as a
    dict of keyword to value (int, float, str or bool); the data of the
    HDUs before it are skipped by their size."""
    with open(path, "rb") as f:
        for index in range(hdu + 1):
            cards = _read_cards(f, path)
            if index == hdu:
                return cards
            f.seek(_data_blocks(cards) * 2880, os.SEEK_CUR)
    return {}


def _read_cards(f, path):
    cards = {}
    while True:
        block = f.read(2880)
        if len(block) < 2880:
            raise OSError(f"{path}: not a FITS file (a header ends without END)")
        for k in range(0, 2880, 80):
            card = block[k:k + 80].decode("ascii", "replace")
            key = card[:8].strip()
            if key == "END":
                return cards
            if card[8:10] == "= " and key not in cards:
                cards[key] = _card_value(card[10:])


def _card_value(text):
    text = text.strip()
    if text.startswith("'"):
        end, value = 1, ""
        while end < len(text):
            if text[end] == "'":
                if text[end + 1:end + 2] == "'":
                    value += "'"
                    end += 2
                    continue
                break
            value += text[end]
            end += 1
        return value.rstrip()
    text = text.split("/", 1)[0].strip()
    if text in ("T", "F"):
        return text == "T"
    for kind in (int, float):
        try:
            return kind(text.replace("D", "E"))
        except ValueError:
            pass
    return text


def _data_blocks(cards):
    naxis = cards.get("NAXIS", 0)
    if not naxis:
        return 0
    count = 1
    for axis in range(1, naxis + 1):
        count *= cards.get(f"NAXIS{axis}", 0)
    size = abs(cards.get("BITPIX", 8)) // 8 * cards.get("GCOUNT", 1) * (count + cards.get("PCOUNT", 0))
    return (size + 2879) // 2880


# Bytes per element and struct format of the binary table's column types
# that hold numbers.
_TABLE_TYPES = {"B": (1, ">B"), "I": (2, ">h"), "J": (4, ">i"), "K": (8, ">q"), "E": (4, ">f"), "D": (8, ">d")}
# Bytes per element of the others (X: bits, P and Q: array descriptors).
_OTHER_SIZES = {"L": 1, "A": 1, "C": 8, "M": 16, "P": 8, "Q": 16}


def read_table_columns(path, labels):
    """The columns LABELS (scalar numbers; matched without regard to case
    and with a leading ':' ignored) of the binary table in the first
    extension of PATH, each a list of floats over the rows."""
    with open(path, "rb") as f:
        f.seek(_data_blocks(_read_cards(f, path)) * 2880, os.SEEK_CUR)
        h = _read_cards(f, path)
        if h.get("XTENSION") != "BINTABLE":
            raise OSError(f"{path}: no binary table in the first extension")
        width, rows = h["NAXIS1"], h["NAXIS2"]
        data = f.read(width * rows)
    if len(data) < width * rows:
        raise OSError(f"{path}: the table ends early")
    layout, offset = {}, 0
    for k in range(1, h.get("TFIELDS", 0) + 1):
        m = re.fullmatch(r"\s*(\d*)([A-Z])", str(h.get(f"TFORM{k}", "")).split("(")[0])
        if not m or (m.group(2) not in _TABLE_TYPES and m.group(2) not in _OTHER_SIZES and m.group(2) != "X"):
            raise OSError(f"{path}: column {k}: a form {h.get(f'TFORM{k}')!r} not understood")
        repeat, code = int(m.group(1) or 1), m.group(2)
        label = str(h.get(f"TTYPE{k}", "")).strip().lstrip(":").upper()
        layout[label] = (offset, code, repeat)
        if code == "X":
            offset += (repeat + 7) // 8
        else:
            offset += repeat * (_TABLE_TYPES[code][0] if code in _TABLE_TYPES else _OTHER_SIZES[code])
    columns = {}
    for label in labels:
        key = label.lstrip(":").upper()
        if key not in layout or layout[key][1] not in _TABLE_TYPES or layout[key][2] != 1:
            raise OSError(f'{path}: no column of numbers labelled "{label}"')
        at, code, _ = layout[key]
        form = _TABLE_TYPES[code][1]
        columns[label] = [float(struct.unpack_from(form, data, r * width + at)[0]) for r in range(rows)]
    return columns


# --------------------------------------------------------------- settings --

class Frame:
    """A raw frame of the night: its file name, stem and path; air mass and
    exposure time where the standard's or an object's."""

    def __init__(self, name, path, airmass=None, exptime=None):
        self.name, self.path = name, path
        self.stem = name[:-len(".fits")]
        self.airmass, self.exptime = airmass, exptime


class Night:
    """A night's checked settings (load() makes one)."""

    def __init__(self, folder):
        self.folder = folder
        self.reduced = os.path.join(folder, REDUCED)
        self.instrument = {}
        self.catalogue = self.extinction = self.extinction_column = None
        self.flat = self.lamp = self.standard = None
        self.standard_flux = None
        self.window = 9  # fluxgain's running median, in pixels: the sample's
        self.objects = []
        self.keywords = {}
        self.lamp_size = None

    def out(self, name):
        """The path of NAME in the night's reduced folder."""
        return os.path.join(self.reduced, name)

    def frames(self):
        """The standard and the objects, each extracted and rebinned."""
        return [self.standard] + self.objects

    def frame(self, stem):
        for f in self.frames():
            if f.stem == stem:
                return f
        raise KeyError(f"{self.folder}: no frame {stem}.fits among the standard and the objects")

    def relative(self, path):
        """PATH as a keyword names it: relative to the reduced folder."""
        return os.path.relpath(path, self.reduced)

    def settings(self, step, stem=None):
        """What the keyword file of STEP depends on beyond its input files,
        as a string that changes when they do (the workflow reruns the step
        then)."""
        i, used = self.instrument, {}
        if step == "ordertrace":
            used = {k: i[k] for k in ("order1", "order_step")}
        elif step == "identify":
            used = {k: i[k] for k in ("mlambda", "dispersion", "gain", "ron")}
        elif step == "arcsolve":
            used = {k: i[k] for k in ("gain", "ron", "order1", "order_step", "dispersion")}
            used["ordertrace"] = self.keywords.get("ordertrace", {})
        elif step == "extract":
            used = {k: i[k] for k in ("gain", "ron")}
        elif step == "rebin":
            used = {"wstep": i["wstep"]}
        elif step == "fluxgain":
            f = self.standard
            used = {"gain": i["gain"], "area": i["area"], "window": self.window, "airmass": f.airmass,
                    "exptime": f.exptime, "column": self.extinction_column}
        elif step == "fluxapply":
            f = self.frame(stem)
            used = {"gain": i["gain"], "airmass": f.airmass, "exptime": f.exptime,
                    "column": self.extinction_column}
        if step in PROGRAMS:
            used["keywords"] = self.keywords.get(step, {})
        return json.dumps(used, sort_keys=True)


# The settings night.yaml holds: instrument keys and whether each is needed.
INSTRUMENT = {"gain": True, "ron": True, "order1": True, "order_step": True, "mlambda": True,
              "dispersion": True, "wstep": True, "area": False}
TOP = ("instrument", "catalogue", "extinction", "flat", "lamp", "standard", "objects", "keywords")


class _Checker:
    """Collects the problems of one night.yaml, each as one line."""

    def __init__(self, folder):
        self.folder, self.problems = folder, []

    def fail(self, where, what):
        self.problems.append(f"night.yaml: {where}: {what}")

    def number(self, value, where, positive=False, zero=False, integer=False):
        if isinstance(value, bool) or value is None:
            return self._bad(where, value, "an integer" if integer else "a number")
        try:
            # PyYAML reads 5.6e5 (no sign in the exponent) as a string.
            number = float(value)
        except (TypeError, ValueError):
            return self._bad(where, value, "an integer" if integer else "a number")
        if not math.isfinite(number):
            return self._bad(where, value, "a finite number")
        if integer:
            if number != int(number):
                return self._bad(where, value, "an integer")
            number = int(number)
        if positive and not (number > 0 or (zero and number == 0)):
            self.fail(where, f"{value} is not {'0 or more' if zero else 'above 0'}")
            return None
        return number

    def _bad(self, where, value, kind):
        self.fail(where, f"{value!r} is not {kind}")
        return None

    def mapping(self, value, where):
        if not isinstance(value, dict):
            self.fail(where, f"expected a mapping such as {{key: value, ...}}, found {_kind(value)}")
            return None
        return value

    def unknown(self, given, known, where):
        for key in given:
            if key not in known:
                prefix = f"{where}." if where else ""
                self.fail(f"{prefix}{key}", f"unknown setting (known: {', '.join(known)})")

    def file(self, value, where, frame=False):
        """The path of a file the night names, checked; frames are NAME.fits
        in the night's folder."""
        if not isinstance(value, str) or not value:
            self.fail(where, f"expected a file name, found {_kind(value)}")
            return None
        if re.search(r'[\s#,="]', value):
            self.fail(where, f"{value!r}: a file name with blanks, '#', ',', '=' or '\"' cannot be a keyword")
            return None
        if frame and (os.sep in value or not value.endswith(".fits") or value == ".fits"):
            self.fail(where, f"{value}: a frame is a file NAME.fits in the night's folder")
            return None
        path = os.path.normpath(os.path.join(self.folder, value))
        if not os.path.isfile(path):
            self.fail(where, f"{value}: no such file in {self.folder}")
            return None
        if len(os.path.relpath(path, os.path.join(self.folder, REDUCED))) > NAME_LIMIT:
            self.fail(where, f"{value}: its path from the reduced folder is longer than the {NAME_LIMIT} "
                             "characters a keyword holds")
            return None
        return path


def _kind(value):
    if value is None:
        return "nothing"
    if value == []:
        return "an empty list"
    return {dict: "a mapping", list: "a list", str: f"the text {value!r}"}.get(type(value), repr(value))


def load(folder):
    """The night in FOLDER, its night.yaml read and checked, its frames
    found; NightError lists every problem found."""
    folder = os.path.abspath(folder)
    if yaml is None:
        raise NightError("night.yaml cannot be read: no Python yaml module (install python3-yaml)")
    path = os.path.join(folder, "night.yaml")
    try:
        with open(path, encoding="utf-8") as f:
            doc = yaml.safe_load(f)
    except FileNotFoundError:
        raise NightError(f"night.yaml: not found in {folder}") from None
    except (OSError, UnicodeDecodeError) as e:
        raise NightError(f"night.yaml: cannot be read: {e}") from None
    except yaml.YAMLError as e:
        raise NightError(f"night.yaml: does not parse: {_yaml_problem(e)}") from None
    c = _Checker(folder)
    if not isinstance(doc, dict):
        raise NightError(f"night.yaml: expected settings (instrument:, flat:, lamp:, ...), found {_kind(doc)}")
    night = Night(folder)
    c.unknown(doc, TOP, "")
    for key in TOP:
        if key not in doc and key != "keywords":
            c.fail(key, "missing")
    _instrument(c, doc.get("instrument"), night)
    if "catalogue" in doc:
        night.catalogue = c.file(doc["catalogue"], "catalogue")
    _extinction(c, doc.get("extinction"), night)
    for key in ("flat", "lamp"):
        if key in doc:
            p = c.file(doc[key], key, frame=True)
            if p:
                setattr(night, key, Frame(doc[key], p))
    if night.lamp:
        night.lamp_size = _lamp_size(c, night.lamp)
    _standard(c, doc.get("standard"), night)
    _objects(c, doc.get("objects"), night)
    _keywords(c, doc.get("keywords", {}), night)
    if c.problems:
        raise NightError("\n".join(c.problems))
    return night


def _yaml_problem(e):
    mark = getattr(e, "problem_mark", None)
    problem = getattr(e, "problem", None) or str(e)
    return f"line {mark.line + 1}, column {mark.column + 1}: {problem}" if mark else problem


def _instrument(c, value, night):
    if value is None:
        return
    i = c.mapping(value, "instrument")
    if i is None:
        return
    c.unknown(i, INSTRUMENT, "instrument")
    for key, needed in INSTRUMENT.items():
        if key not in i:
            if needed:
                c.fail(f"instrument.{key}", "missing")
            continue
        where = f"instrument.{key}"
        if key in ("order1",):
            v = c.number(i[key], where, positive=True, integer=True)
        elif key == "order_step":
            v = c.number(i[key], where, integer=True)
            if v is not None and v not in (1, -1):
                c.fail(where, f"{v} is neither 1 nor -1")
        else:
            v = c.number(i[key], where, positive=True, zero=key in ("ron", "area"))
        night.instrument[key] = v
    night.instrument.setdefault("area", 0)


def _extinction(c, value, night):
    if value is None:
        return
    e = c.mapping(value, "extinction")
    if e is None:
        return
    c.unknown(e, ("table", "column"), "extinction")
    if "table" not in e:
        c.fail("extinction.table", "missing")
    else:
        night.extinction = c.file(e["table"], "extinction.table")
    column = e.get("column")
    if column is None:
        c.fail("extinction.column", "missing")
    elif not isinstance(column, str) or not re.fullmatch(r"[A-Za-z_:][A-Za-z0-9_:]*", column):
        c.fail("extinction.column", f"{column!r} is not a column label")
    else:
        night.extinction_column = column


def _exposure(c, f, where, entry):
    """Air mass and exposure time of frame F: from ENTRY of night.yaml, else
    from the frame's AIRMASS and EXPTIME cards."""
    header = None
    for key, card, zero in (("airmass", "AIRMASS", True), ("exptime", "EXPTIME", False)):
        if key in entry:
            value = c.number(entry[key], f"{where}.{key}", positive=True, zero=zero)
        else:
            if header is None:
                try:
                    header = read_header(f.path)
                except OSError as e:
                    c.fail(where, str(e))
                    return
            value = header.get(card)
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                c.fail(f"{where}.{key}", f"missing, and {f.name} has no {card} card to take it from")
                continue
        setattr(f, key, value)


def _standard(c, value, night):
    if value is None:
        return
    s = c.mapping(value, "standard")
    if s is None:
        return
    c.unknown(s, ("frame", "flux", "airmass", "exptime", "window"), "standard")
    for key in ("frame", "flux"):
        if key not in s:
            c.fail(f"standard.{key}", "missing")
    if "flux" in s:
        night.standard_flux = c.file(s["flux"], "standard.flux")
    if "window" in s:
        night.window = c.number(s["window"], "standard.window", positive=True, integer=True)
    if "frame" in s:
        p = c.file(s["frame"], "standard.frame", frame=True)
        if p:
            night.standard = Frame(s["frame"], p)
            _exposure(c, night.standard, "standard", s)


def _objects(c, value, night):
    if value is None:
        return
    if not isinstance(value, list) or not value:
        c.fail("objects", f"expected a list of frames (- {{frame: obj.fits}} or - obj.fits), found {_kind(value)}")
        return
    seen = {night.standard.name: "standard.frame"} if night.standard else {}
    for k, entry in enumerate(value, 1):
        where = f"objects[{k}]"
        if isinstance(entry, str):
            entry = {"frame": entry}
        entry = c.mapping(entry, where)
        if entry is None:
            continue
        c.unknown(entry, ("frame", "airmass", "exptime"), where)
        if "frame" not in entry:
            c.fail(f"{where}.frame", "missing")
            continue
        p = c.file(entry["frame"], f"{where}.frame", frame=True)
        if not p:
            continue
        f = Frame(entry["frame"], p)
        if f.name in seen:
            c.fail(f"{where}.frame", f"{f.name} is also {seen[f.name]}")
            continue
        seen[f.name] = where
        longest = f.stem + SUFFIXES["cal_var"]
        if len(longest) > NAME_LIMIT:
            c.fail(f"{where}.frame", f"{f.name}: {longest} would be longer than the {NAME_LIMIT} characters "
                                     "a keyword holds")
            continue
        _exposure(c, f, where, entry)
        night.objects.append(f)


def _keywords(c, value, night):
    """Keywords set in night.yaml for a program, over those written from
    the settings: {PROGRAM: {NAME: value}}."""
    k = c.mapping(value, "keywords") if value is not None else None
    if not k:
        return
    c.unknown(k, PROGRAMS, "keywords")
    for program, given in k.items():
        if program not in PROGRAMS:
            continue
        given = c.mapping(given, f"keywords.{program}")
        if given is None:
            continue
        night.keywords[program] = {}
        for name, v in given.items():
            where = f"keywords.{program}.{name}"
            if not isinstance(name, str) or not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
                c.fail(where, "not a keyword name")
                continue
            values = v if isinstance(v, list) else [v]
            if any(isinstance(x, (dict, list)) or x is None for x in values) or \
                    any(re.search(r'[#\n"]', str(x)) for x in values):
                c.fail(where, f"{v!r}: a keyword's value is a word, a name or numbers")
                continue
            night.keywords[program][name.upper()] = ", ".join(_keyword_text(x) for x in values)


def _lamp_size(c, lamp):
    try:
        h = read_header(lamp.path)
    except OSError as e:
        c.fail("lamp", str(e))
        return None
    if h.get("NAXIS") != 2:
        c.fail("lamp", f"{lamp.name} is not a two-dimensional frame (NAXIS = {h.get('NAXIS')})")
        return None
    return h["NAXIS1"], h["NAXIS2"]


# ----------------------------------------------------------- night folders --

def find(folder):
    """The night folders in FOLDER: FOLDER itself when it holds a
    night.yaml, else its subfolders that hold one, by name."""
    folder = os.path.abspath(folder)
    if os.path.isfile(os.path.join(folder, "night.yaml")):
        return [folder]
    nights = []
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if os.path.isfile(os.path.join(path, "night.yaml")):
            nights.append(path)
    return nights


# ----------------------------------------------------------- keyword files --

def _keyword_text(value):
    if isinstance(value, bool):
        return str(int(value))
    if isinstance(value, float):
        return repr(value)
    return str(value)


def _lines(pairs):
    width = max(len(k) for k, _ in pairs)
    return "".join(f"{k.ljust(width)} = {_keyword_text(v) if not isinstance(v, tuple) else ', '.join(map(_keyword_text, v))}\n"
                   for k, v in pairs)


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


# ------------------------------------------------------------------- steps --

def _now():
    return datetime.datetime.now().replace(microsecond=0).isoformat()


def record(night_folder, line):
    """Appends LINE, with the time, to the night's log."""
    reduced = os.path.join(night_folder, REDUCED)
    os.makedirs(reduced, exist_ok=True)
    with open(os.path.join(reduced, NIGHT_LOG), "a", encoding="utf-8") as f:
        f.write(f"{_now()} {line}\n")


def failures_since(night_folder, since):
    """The FAILED lines of the night's log written at or after SINCE (a
    datetime), without their time."""
    found = []
    try:
        with open(os.path.join(night_folder, REDUCED, NIGHT_LOG), encoding="utf-8") as f:
            for line in f:
                stamp, _, rest = line.rstrip("\n").partition(" ")
                try:
                    when = datetime.datetime.fromisoformat(stamp)
                except ValueError:
                    continue
                if when >= since and ": FAILED" in rest:
                    found.append(rest)
    except FileNotFoundError:
        pass
    return found


def _message(status, out, err):
    """What a failed command said: its standard error's lines (the refusal,
    or the toolkit's three), with an 'Error' line of its output."""
    lines = [l.strip() for l in err.splitlines() if l.strip()]
    lines = [l for l in out.splitlines() if l.startswith("Error")] + lines
    if status < 0:
        lines.append(f"ended by signal {-status}")
    return " / ".join(lines) if lines else f"exit status {status}"


def run_logged(command, cwd, log, label, night_folder, env=None):
    """Runs COMMAND in CWD (with ENV), its output and status into LOG, and
    records the outcome in the night's log; returns the exit status."""
    with open(log, "w", encoding="utf-8") as f:
        job = os.environ.get("SLURM_JOB_ID")
        f.write(f"# {_now()} in {cwd}{f' (Slurm job {job})' if job else ''}:\n# {shlex.join(command)}\n")
        f.flush()
        result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, errors="replace")
        f.write(result.stdout)
        f.write(result.stderr)
        f.write(f"# exit status {result.returncode}\n")
    if result.returncode == 0:
        record(night_folder, f"{label}: done")
    else:
        record(night_folder, f"{label}: FAILED, status {result.returncode}: "
                             f"{_message(result.returncode, result.stdout, result.stderr)} (log: {log})")
    return result.returncode


def run_step(folder, step, stem, bin_dir, log, qa_tool=None):
    """One step of the night in FOLDER: its keyword file written, its
    program run in the reduced folder; the exit status."""
    label = f"{step} {stem}" if stem else step
    try:
        night = load(folder)
        if stem is not None:
            night.frame(stem)
        tembrix = os.path.join(bin_dir, "tembrix")
        os.makedirs(os.path.join(night.reduced, "keys"), exist_ok=True)
        if step == "export":
            command = [tembrix, "spectrum", "export", product(stem, "cal"), "--variance",
                       product(stem, "cal_var"), "--unit", FLUX_UNIT, "-o", product(stem, "spectrum")]
        elif step == "qa":
            command = [qa_tool] + qa_arguments(night)
        else:
            layout = None
            if step == "arcsolve":
                layout = order_table_layout(night)
                # arcsolve writes its solution into its line table: a copy,
                # so that identify's output stays as identify wrote it.
                with open(night.out(IDENTIFIED), "rb") as src, open(night.out(LINES), "wb") as dst:
                    dst.write(src.read())
            keys = keys_path(night, step, stem)
            with open(keys, "w", encoding="utf-8") as f:
                f.write(keyword_file(night, step, stem, layout))
            command = [tembrix, "run", step, "--keys", os.path.relpath(keys, night.reduced)]
    except (NightError, KeyError, OSError) as e:
        message = str(e).replace("\n", " / ")
        os.makedirs(os.path.dirname(os.path.abspath(log)), exist_ok=True)
        with open(log, "w", encoding="utf-8") as f:
            f.write(f"{message}\n")
        record(folder, f"{label}: FAILED: {message}")
        return 2
    # The pictures are drawn without a display.
    env = dict(os.environ, MPLBACKEND="Agg") if step == "qa" else None
    return run_logged(command, night.reduced, os.path.abspath(log), label, folder, env)


def qa_arguments(night):
    """tembrix_qa's arguments on the night's outputs, run in its reduced
    folder."""
    args = ["--out", "qa", "--lines", LINES_OUT, "--line-table", LINES, "--lamp",
            night.relative(night.lamp.path), "--identified", IDENTIFIED,
            "--arcsolve-log", os.path.join("logs", "arcsolve.log"), "--response", RESPONSE]
    if night.instrument["area"] > 0:
        args += ["--photon", PHOTON]
    return args + ["--spectrum"] + [product(f.stem, "cal") for f in night.objects]


def check_night(folder):
    """The settings of the night in FOLDER checked again: their problems
    recorded in its log; the exit status."""
    try:
        load(folder)
    except NightError as e:
        for line in str(e).splitlines():
            record(folder, f"settings: FAILED: {line}")
        print(str(e), file=sys.stderr)
        return 2
    return 0


def write_all_keys(folder, out):
    """Every keyword file of the night into OUT, from what its reduced
    folder already holds (arcsolve's needs ordertrace's table)."""
    night = load(folder)
    os.makedirs(out, exist_ok=True)
    steps = [("ordertrace", None), ("identify", None), ("arcsolve", None)]
    steps += [(s, f.stem) for f in night.frames() for s in ("extract", "rebin")]
    steps += [("fluxgain", None)] + [("fluxapply", f.stem) for f in night.objects]
    for step, stem in steps:
        layout = order_table_layout(night) if step == "arcsolve" else None
        with open(os.path.join(out, step_name(step, stem) + ".keys"), "w", encoding="utf-8") as f:
            f.write(keyword_file(night, step, stem, layout))


def main(argv):
    import argparse
    p = argparse.ArgumentParser(prog="night.py", description=__doc__.split("\n\n")[0])
    sub = p.add_subparsers(dest="command", required=True)
    s = sub.add_parser("step", help="one step of a night's chain")
    s.add_argument("night")
    s.add_argument("step", choices=STEPS)
    s.add_argument("frame", nargs="?", help="the stem of the frame, for the steps of one frame")
    s.add_argument("--bin", required=True, help="the folder of tembrix")
    s.add_argument("--log", required=True)
    s.add_argument("--qa", help="tools/qa/tembrix_qa, for the qa step")
    c = sub.add_parser("check", help="check a night's settings")
    c.add_argument("night")
    k = sub.add_parser("keys", help="write every keyword file of a night into a folder")
    k.add_argument("night")
    k.add_argument("out")
    a = p.parse_args(argv)
    if a.command == "step":
        if (a.step in PER_FRAME) != (a.frame is not None):
            p.error(f"{a.step}: {'a frame is needed' if a.step in PER_FRAME else 'takes no frame'}")
        return run_step(a.night, a.step, a.frame, a.bin, a.log, a.qa)
    if a.command == "check":
        return check_night(a.night)
    try:
        write_all_keys(a.night, a.out)
    except NightError as e:
        print(str(e), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
