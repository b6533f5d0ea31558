"""A night of raw frames for the workflow: its settings (night.yaml),
checked before anything runs, and the names of what is made from it in
NIGHT/reduced/.  keyfiles.py writes each step's keyword file from them
and steps.py runs the steps.

Notes.
1. Every problem of a night's settings is found at once and reported one
   line each, naming the setting: "night.yaml: instrument.wstep: missing".
2. Air mass and exposure time, where night.yaml leaves them out, come from
   the frames' AIRMASS and EXPTIME cards (fitsfile.py reads a few
   kilobytes of each), so that a night lacking them fails before any step
   runs; so does a frame that is not there.
3. Nothing here needs more than Python and its yaml module (Debian's
   python3-yaml): Snakemake imports this module in every job.
"""

import json
import math
import os
import re
import subprocess

from fitsfile import read_header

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


def keyword_text(value):
    """VALUE as a keyword file writes it: reals in full, logicals as 0 or 1."""
    if isinstance(value, bool):
        return str(int(value))
    if isinstance(value, float):
        return repr(value)
    return str(value)


class NightError(Exception):
    """Settings a night cannot be reduced with; one problem per line."""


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
        elif step == "qa":
            used = {"orders": i.get("orders")}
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
              "dispersion": True, "wstep": True, "area": False, "orders": False}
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


def load(folder, bin_dir=None):
    """The night in FOLDER, its night.yaml read and checked, its frames
    found, and with BIN_DIR (the folder of tembrix) the keywords it sets
    held to its programs' own; NightError lists every problem found."""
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
    _keywords(c, doc.get("keywords", {}), night, bin_dir)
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
        if key in ("order1", "orders"):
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


def _keywords(c, value, night, bin_dir):
    """Keywords set in night.yaml for a program, over those written from
    the settings: {PROGRAM: {NAME: value}}; with BIN_DIR each name is one
    the program reads (tembrix only warns of others, which a run
    otherwise passes over)."""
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
        known = program_keywords(bin_dir, program) if bin_dir else None
        for name, v in given.items():
            where = f"keywords.{program}.{name}"
            if not isinstance(name, str) or not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
                c.fail(where, "not a keyword name")
                continue
            if known is not None and name.upper() not in known:
                c.fail(where, f"{program} reads no keyword {name.upper()} (tembrix help {program})")
                continue
            values = v if isinstance(v, list) else [v]
            if any(isinstance(x, (dict, list)) or x is None for x in values) or \
                    any(re.search(r'[#\n"]', str(x)) for x in values):
                c.fail(where, f"{v!r}: a keyword's value is a word, a name or numbers")
                continue
            night.keywords[program][name.upper()] = ", ".join(keyword_text(x) for x in values)


_KNOWN_KEYWORDS = {}


def program_keywords(bin_dir, program):
    """The keywords PROGRAM reads, as `tembrix help` lists them."""
    if (bin_dir, program) not in _KNOWN_KEYWORDS:
        result = subprocess.run([os.path.join(bin_dir, "tembrix"), "help", program], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        _KNOWN_KEYWORDS[bin_dir, program] = set(re.findall(r"^  ([A-Z][A-Z0-9_]*)\s", result.stdout, re.M))
    return _KNOWN_KEYWORDS[bin_dir, program]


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
