"""The FITS a night's step needs to read, without astropy: the cards of a
header, and scalar number columns of a binary table (ordertrace's order
table).  A few kilobytes are read for a header, so that every night's
frames can be looked at before anything runs."""

import os
import re
import struct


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
