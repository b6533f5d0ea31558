"""The run's settings and versions: the HISTORY cards that every output
carries (tembrix PROGRAM VERSION: keywords FILE), the keyword files they
name or that are given, and the version of the source this tool belongs
to."""

import os
import re

from astropy.io import fits

from qa_inputs import InputError, file_name, history_cards

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = ("ordertrace", "extract", "identify", "arcsolve", "rebin", "fluxgain", "fluxapply_rows", "fluxapply",
            "combine", "merge")
_HISTORY = re.compile(r"^tembrix (\S+) (\S+)(?:: keywords (.+))?$")
_OVERRIDES = " and the command line"


class Run:
    """One program run a HISTORY card records, and the file carrying it."""

    def __init__(self, program, version, source, carrier):
        self.program, self.version, self.source, self.carrier = program, version, source or "", carrier
        self.overrides = self.source.endswith(_OVERRIDES) or self.source == "the command line"
        name = self.source[: -len(_OVERRIDES)] if self.source.endswith(_OVERRIDES) else self.source
        self.keyword_name = None if name in ("", "the command line") else name

    def keyword_path(self):
        """The keyword file as the run named it: as it stands, else beside
        the file carrying the card; None when neither exists."""
        if self.keyword_name is None:
            return None
        for path in (self.keyword_name, os.path.join(os.path.dirname(self.carrier), self.keyword_name)):
            if os.path.isfile(path):
                return path
        return None


def parse_history(card, carrier):
    m = _HISTORY.match(card.strip())
    return Run(m.group(1), m.group(2), m.group(3), carrier) if m else None


def runs_of(paths):
    """The runs recorded in the HISTORY cards of the FITS files, in the
    order of the files and their cards."""
    runs, seen = [], set()
    for path in paths:
        if not path.endswith(".fits") or not os.path.isfile(path) or os.path.realpath(path) in seen:
            continue
        seen.add(os.path.realpath(path))
        try:
            with fits.open(path, memmap=False) as hdus:
                cards = history_cards(hdus)
        except (OSError, ValueError):
            continue
        runs += [r for r in (parse_history(c, path) for c in cards) if r is not None]
    return runs


def suite_version():
    """The version of the tembrix source this tool is part of (the
    project's VERSION in the top CMakeLists.txt), or None."""
    path = os.path.join(HERE, "..", "..", "CMakeLists.txt")
    try:
        with open(path) as f:
            m = re.search(r"project\(\s*\S+\s+VERSION\s+(\S+)", f.read())
    except OSError:
        return None
    return m.group(1) if m else None


# -------------------------------------------------------- keyword files --

def read_keywords(path):
    """A keyword file's keywords: name (upper case) -> the value's text,
    the comment and surrounding blanks removed, one pair of double quotes
    around it removed; a later line wins.  docs/formats.md, "Keyword
    files"."""
    if not os.path.isfile(path):
        raise InputError(f"{path}: no such file")
    values = {}
    with open(path, encoding="utf-8-sig", errors="replace") as f:
        for line in f:
            name, equals, rest = line.partition("=")
            if not equals or not name.strip() or name.strip().startswith("#"):
                continue
            values[name.strip().upper()] = _value_text(rest)
    return values


def _value_text(rest):
    quoted = False
    for k, ch in enumerate(rest):
        if ch == '"':
            quoted = not quoted
        elif ch == "#" and not quoted:
            rest = rest[:k]
            break
    text = rest.strip()
    return text[1:-1] if len(text) >= 2 and text[0] == text[-1] == '"' else text


def numbers(text, count):
    """The first count numbers of a keyword's value (blanks or commas
    between them), missing ones 0 as the programs read them."""
    words = [w for w in re.split(r"[\s,]+", text or "") if w]
    try:
        values = [float(w) for w in words[:count]]
    except ValueError:
        raise InputError(f'"{text}": not numbers') from None
    return values + [0.0] * (count - len(values))


class KeywordFile:
    def __init__(self, path, program):
        self.path, self.program = path, program
        self.values = read_keywords(path)
        with open(path, encoding="utf-8-sig", errors="replace") as f:
            self.text = f.read()

    def frame_name(self, keyword, near=()):
        """The frame or table a keyword names.  The run's working folder is
        not recorded: the name is taken as it stands, else beside each of
        the files near (an output of the run), else beside the keyword
        file, the first that exists."""
        name = self.values.get(keyword)
        if not name:
            raise InputError(f"{self.path}: no keyword {keyword}")
        if os.path.isabs(name):
            return name
        folders = [""] + [os.path.dirname(p) for p in near] + [os.path.dirname(self.path)]
        for folder in folders:
            if os.path.isfile(file_name(os.path.join(folder, name))):
                return os.path.join(folder, name)
        return name


def program_of(path, runs):
    """The program a keyword file belongs to: the one whose runs name it,
    else the one its file name begins with; None when neither tells."""
    for run in runs:
        named = run.keyword_path()
        if named is not None and os.path.samefile(named, path):
            return run.program
    base = os.path.basename(path).lower()
    for program in sorted(PROGRAMS, key=len, reverse=True):
        if base.startswith(program):
            return program
    return None


def keyword_files(given, runs):
    """The keyword files given (--keys) and those the runs name that exist,
    each once, the given ones first."""
    files, seen = [], []
    for path in list(given) + [r.keyword_path() for r in runs]:
        if path is None:
            continue
        if path in given and not os.path.isfile(path):
            raise InputError(f"{path}: no such file")
        if any(os.path.samefile(path, s) for s in seen):
            continue
        seen.append(path)
        files.append(KeywordFile(path, program_of(path, runs)))
    return files


def fluxgain_keywords(response_runs, files):
    """The keyword file of the fluxgain run that made the response: the one
    its HISTORY card names, unless that run also took keywords from the
    command line and a fluxgain keyword file was given; else the one
    fluxgain keyword file among those given.  (file, note) or (None,
    reason)."""
    given = [f for f in files if f.program == "fluxgain"]
    made = [r for r in response_runs if r.program == "fluxgain"]
    if made:
        run = made[-1]
        path = run.keyword_path()
        if path is not None and not (run.overrides and given):
            chosen = next(f for f in files if os.path.samefile(f.path, path))
            note = " (the run also took keywords from the command line, not known here)" if run.overrides else ""
            return chosen, note
    if len(given) == 1:
        return given[0], ""
    if len(given) > 1:
        return None, "several fluxgain keyword files and no HISTORY card to choose one"
    return None, "no fluxgain keyword file (--keys, or the one the response's HISTORY card names)"
