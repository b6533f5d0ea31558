"""Reading what the suite writes: frames with their descriptors, tables,
the lamp sample's truth and arcsolve's pass lines (docs/formats.md gives
the layouts)."""

import os
import re

import numpy as np
from astropy.io import fits


class InputError(Exception):
    """An input the tool cannot use; the message names it."""


def file_name(name):
    """The file of a frame or table named name: name itself when its last
    path component has an extension, else name + ".fits"."""
    base = os.path.basename(name)
    return name if "." in base.lstrip(".") else name + ".fits"


def _open(name):
    path = file_name(name)
    if not os.path.isfile(path):
        raise InputError(f"{path}: no such file")
    try:
        return fits.open(path, memmap=False), path
    except (OSError, ValueError) as e:
        raise InputError(f"{path}: not a FITS file ({e})") from None


# ----------------------------------------------------------------- tables --

class Table:
    """The numeric columns of a table as float arrays, nulls as NaN; labels
    are matched without regard to case and with a leading ':' ignored.
    selected marks the rows the programs read (_SELECT, all when absent);
    history holds the HISTORY cards of its headers."""

    def __init__(self, path, columns, nrows, selected=None, history=()):
        self.path, self._columns, self.nrows = path, columns, nrows
        self.selected = np.ones(nrows, bool) if selected is None else selected
        self.history = list(history)

    def has(self, label):
        return _label_key(label) in self._columns

    def column(self, label):
        try:
            return self._columns[_label_key(label)]
        except KeyError:
            raise InputError(f'{self.path}: no column labelled "{label}"') from None


def _label_key(label):
    return label.lstrip(":").upper()


def read_table(name):
    hdus, path = _open(name)
    with hdus:
        if len(hdus) < 2 or not isinstance(hdus[1], fits.BinTableHDU):
            raise InputError(f"{path}: not a table (no binary table in the first extension)")
        data, columns, selected = hdus[1].data, {}, None
        nrows = 0 if data is None else len(data)
        for col in hdus[1].columns:
            key = _label_key(col.name)
            if key == "_SELECT" and data is not None:
                selected = np.asarray(data[col.name]).astype(bool).reshape(nrows)
            if key == "_SELECT" or data is None:
                continue
            values = data[col.name]
            if values.dtype.kind not in "iuf" or values.ndim != 1:
                continue
            floats = values.astype(float)
            if values.dtype.kind in "iu" and col.null is not None:
                floats[values == col.null] = np.nan
            columns[key] = floats
        return Table(path, columns, nrows, selected, history_cards(hdus))


def history_cards(hdus):
    """The HISTORY cards of every header of the file, in order."""
    return [str(card) for hdu in hdus for card in hdu.header.get("HISTORY", [])]


# ----------------------------------------------------------------- frames --

class Frame:
    """Pixels [row, column] (rows from 0), START, STEP, the descriptors and
    the header's cards (cards: name -> value; history: the HISTORY cards)."""

    def __init__(self, path, pixels, start, step, descriptors, cards=None, history=()):
        self.path, self.pixels, self.start, self.step = path, pixels, start, step
        self.descriptors = descriptors
        self.cards, self.history = dict(cards or {}), list(history)

    def descriptor(self, name):
        try:
            return self.descriptors[name.upper()]
        except KeyError:
            raise InputError(f"{self.path}: no descriptor {name.upper()}") from None


def read_frame(name):
    hdus, path = _open(name)
    with hdus:
        header, data = hdus[0].header, hdus[0].data
        if data is None or data.ndim not in (1, 2):
            raise InputError(f"{path}: not a frame of one or two axes")
        pixels = np.atleast_2d(np.asarray(data, dtype=float))
        start, step = [], []
        for axis in (1, 2):
            cdelt = header.get(f"CDELT{axis}", header.get(f"CD{axis}_{axis}", 1.0))
            crval, crpix = header.get(f"CRVAL{axis}", 0.0), header.get(f"CRPIX{axis}", 0.0)
            start.append(crval + (1.0 - crpix) * cdelt)
            step.append(cdelt)
        descriptors = _descriptors(hdus)
        cards = {k: v for k, v in header.items() if k not in ("HISTORY", "COMMENT", "")}
        return Frame(path, pixels, start, step, descriptors, cards, history_cards(hdus))


def _descriptors(hdus):
    if "DESCR" not in hdus:
        return {}
    table = hdus["DESCR"]
    names = {c.name.upper(): c.name for c in table.columns}
    value_column = {"I": "IVAL", "R": "RVAL", "D": "DVAL", "C": "CVAL"}
    descriptors = {}
    for row in table.data:
        kind = str(row[names["TYPE"]]).strip().upper()
        column = names.get(value_column.get(kind, ""), None)
        if column is None:
            continue
        value = row[column]
        name = str(row[names["NAME"]]).strip().upper()
        descriptors[name] = str(value).rstrip() if kind == "C" else np.atleast_1d(np.asarray(value, dtype=float))
    return descriptors


class OrderFrame:
    """An echelle order frame: rows_per_order consecutive rows per order,
    order o's pixel j at wavelength j * STEP(1) + WSTART(o + 1), valid for
    j below NPTOT(o + 1)."""

    def __init__(self, frame):
        self.frame = frame
        self.wstart = frame.descriptor("WSTART")
        self.nptot = frame.descriptor("NPTOT").astype(int)
        self.norders = min(len(self.wstart), len(self.nptot))
        nrows = frame.pixels.shape[0]
        if self.norders < 1 or nrows < self.norders:
            raise InputError(f"{frame.path}: {nrows} rows for {self.norders} orders")
        self.rows_per_order = nrows // self.norders
        self.step = frame.step[0]

    def wavelengths(self, o):
        return np.arange(self.nptot[o]) * self.step + self.wstart[o]

    def order_number(self, o):
        """Order o's echelle order (its first row's ORDER), else o + 1."""
        numbers = self.frame.descriptors.get("ORDER")
        row = o * self.rows_per_order
        return int(numbers[row]) if numbers is not None and row < numbers.size else o + 1

    def row(self, o, q=0):
        """Valid pixels of row q of order o."""
        return self.frame.pixels[o * self.rows_per_order + q, : self.nptot[o]]


# ----------------------------------------------------------- text inputs --

def read_truth(path):
    """The lamp sample's truth: name -> list of numbers, one line each."""
    if not os.path.isfile(path):
        raise InputError(f"{path}: no such file")
    truth = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#")[0].split()
            if not words:
                continue
            try:
                truth[words[0]] = [float(w) for w in words[1:]]
            except ValueError:
                raise InputError(f"{path}, line {number}: expected a name and numbers") from None
    needed = ["tilt", "first_order", "orders"] + [f"c{k}" for k in range(1, 26)]
    missing = [n for n in needed if n not in truth]
    if missing:
        raise InputError(f"{path}: no {', '.join(missing)}")
    return truth


_PASS_LINE = re.compile(
    r"\.\.\.\s+(guess|final|slit): radius\s+(-?\d+), stdev of (-?\d+) lines\s+"
    r"(after cleaning|no cleaning) = (\S+)")


def read_pass_lines(paths):
    """arcsolve's pass lines, in the order met, from its standard output
    or its log: (pass, radius, lines, rms).  Both hold every pass line, so
    a file whose lines another already gave adds nothing."""
    passes, seen = [], []
    for path in paths:
        if not os.path.isfile(path):
            raise InputError(f"{path}: no such file")
        found = []
        with open(path, errors="replace") as f:
            for line in f:
                m = _PASS_LINE.search(line)
                if m:
                    found.append((m.group(1), int(m.group(2)), int(m.group(3)), float(m.group(5))))
        if found not in seen:
            seen.append(found)
            passes += found
    # The guess line comes first, the final lines after it, the slit line
    # last, whichever file held them.
    rank = {"guess": 0, "final": 1, "slit": 2}
    return sorted(passes, key=lambda p: rank[p[0]])
