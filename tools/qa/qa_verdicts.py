"""Verdicts on a night from its outputs alone: each step's checks, each a
measured value against two limits (pass up to the first, warn up to the
second, fail beyond; for counts that must not run short, pass from the
first, warn from the second, fail below), and the step's verdict the
worst of its checks.  The limits are documented in docs/guide.md
("Verdicts") and can be changed with --limit KEY=PASS,WARN."""

import math

import numpy as np

import qa_measures as me
from qa_inputs import InputError

STEPS = ("ordertrace", "extract", "identify", "arcsolve", "fluxgain", "fluxapply", "versions")
RANK = {"info": 0, "pass": 1, "warn": 2, "fail": 3}


class Limit:
    """A check's limits: worse is "above" (larger values are worse) or
    "below"; unit "pixel", "fraction" (shown in per cent) or "count"."""

    def __init__(self, step, label, unit, worse, pass_limit, warn_limit):
        self.step, self.label, self.unit, self.worse = step, label, unit, worse
        self.pass_limit, self.warn_limit = pass_limit, warn_limit

    def status(self, value):
        if value is None or (isinstance(value, float) and math.isnan(value)):
            return "fail"  # nothing measured where something should be
        if self.worse == "above":
            return "pass" if value <= self.pass_limit else "warn" if value <= self.warn_limit else "fail"
        return "pass" if value >= self.pass_limit else "warn" if value >= self.warn_limit else "fail"

    def show(self, value):
        if value is None or (isinstance(value, float) and not math.isfinite(value)):
            return "none measured" if value is None or math.isnan(value) else "infinite"
        if self.unit == "pixel":
            return f"{value:.3f} pixel"
        if self.unit == "fraction":
            return f"{100.0 * value:.2f}%"
        return f"{value:g}"

    def rule(self):
        sign = "≤" if self.worse == "above" else "≥"
        parts = [f"pass {sign} {self.show(self.pass_limit)}"]
        if self.warn_limit != self.pass_limit and math.isfinite(self.warn_limit):
            parts.append(f"warn {sign} {self.show(self.warn_limit)}")
        if math.isfinite(self.warn_limit):
            parts.append(f"fail {'above' if self.worse == 'above' else 'below'}")
        else:
            parts.append(f"warn {'above' if self.worse == 'above' else 'below'}")
        return ", ".join(parts)


def default_limits():
    """Every check's key and its limits, as the guide's table gives them."""
    inf = math.inf
    return {
        "orders_missing": Limit("ordertrace", "orders off the expected count", "count", "above", 0, 2),
        "trace_rms": Limit("ordertrace", "largest trace rms", "pixel", "above", 0.1, 0.25),
        "no_signal": Limit("extract", "orders without signal", "fraction", "above", 0.0, 0.1),
        "rejected_pixels": Limit("extract", "window pixels left out as cosmic-ray hits", "fraction", "above",
                                 0.005, 0.02),
        "identify_left_out": Limit("identify", "orders of the order table without lines", "count", "above", 0, 2),
        "identify_fewest": Limit("identify", "fewest lines in an order", "count", "below", 6, 4),
        "identify_rms": Limit("identify", "rms of the preliminary fit", "pixel", "above", 0.1, 0.25),
        "arc_rms": Limit("arcsolve", "rms of the used lines about coef_2D", "pixel", "above", 0.1, 0.25),
        "arc_consistent": Limit("arcsolve", "largest difference of RESIDUAL from coef_2D's residual", "pixel",
                                "above", 0.01, 0.01),
        "arc_rejected": Limit("arcsolve", "measured lines rejected", "fraction", "above", 0.05, 0.15),
        "arc_fewest": Limit("arcsolve", "fewest used lines in an order", "count", "below", 10, 5),
        "arc_slit_rms": Limit("arcsolve", "rms of the slit pass", "pixel", "above", 0.2, 0.4),
        "arc_lamp": Limit("arcsolve", "lamp lines from where coef_2D puts them, median |offset|", "pixel", "above",
                          0.1, 0.25),
        "response_scatter": Limit("fluxgain", "ratio about the smoothed response, robust rms, worst order",
                                  "fraction", "above", 0.02, 0.05),
        "response_missing": Limit("fluxgain", "orders without a response", "count", "above", 0, 0),
        "overlap": Limit("fluxapply", "neighbouring orders' overlap, largest |ratio - 1|", "fraction", "above",
                         0.03, 0.06),
        "versions": Limit("versions", "tembrix versions in the outputs' HISTORY", "count", "above", 1, inf),
    }


def apply_limit_options(limits, options):
    """--limit KEY=PASS,WARN options applied to limits; a bad one raises
    InputError naming it."""
    for option in options:
        key, _, values = option.partition("=")
        if key not in limits:
            raise InputError(f"--limit {option}: no check {key} (checks: {', '.join(sorted(limits))})")
        try:
            first, second = (float(v) for v in values.split(","))
        except ValueError:
            raise InputError(f"--limit {option}: expected KEY=PASS,WARN, two numbers") from None
        limit = limits[key]
        if (second < first) if limit.worse == "above" else (second > first):
            raise InputError(f"--limit {option}: the warn limit lies on the pass side of the pass limit")
        limit.pass_limit, limit.warn_limit = first, second


class Check:
    """One check: its key, the measured value, what it was measured on,
    and its status ("info" for a figure shown but not judged)."""

    def __init__(self, key, limit, value, about, status=None):
        self.key, self.limit, self.value, self.about = key, limit, value, about
        self.status = status or limit.status(value)

    def line(self):
        about = f", {self.about}" if self.about else ""
        if self.status == "info":
            return f"  info  {self.limit.label}: {self.about}"
        return f"  {self.status:<5} {self.limit.label}: {self.limit.show(self.value)}{about} ({self.limit.rule()})"

    def as_dict(self):
        value = self.value if self.value is None or math.isfinite(self.value) else str(self.value)
        return {"key": self.key, "status": self.status, "value": value, "about": self.about,
                "rule": self.limit.rule() if self.status != "info" else ""}


class Verdicts:
    """The checks of a run, step by step."""

    def __init__(self, limits):
        self.limits, self.checks = limits, []

    def add(self, key, value, about=""):
        self.checks.append(Check(key, self.limits[key], value, about))

    def note(self, key, about):
        """A figure shown without a verdict (its inputs do not allow one)."""
        self.checks.append(Check(key, self.limits[key], None, about, "info"))

    def steps(self):
        """(step, verdict, checks) of every step that has checks, in the
        chain's order."""
        out = []
        for step in STEPS:
            checks = [c for c in self.checks if c.limit.step == step]
            if checks:
                worst = max((c.status for c in checks), key=RANK.get)
                out.append((step, worst, checks))
        return out

    def night(self):
        judged = [c.status for c in self.checks if c.status != "info"]
        return max(judged, key=RANK.get) if judged else None

    def lines(self):
        night = self.night()
        if night is None and not self.checks:
            return []
        lines = [f"verdict of the night from its outputs alone: {night or 'none judged'}"]
        for step, verdict, checks in self.steps():
            lines.append(f"{step}: {verdict}")
            lines += [c.line() for c in checks]
        return lines

    def as_dict(self):
        return {"night": self.night(),
                "steps": {s: {"verdict": v, "checks": [c.as_dict() for c in cs]} for s, v, cs in self.steps()}}


# ---------------------------------------------------------------- steps --

def judge_ordertrace(v, table, expected):
    found = table.order.size
    if expected is not None:
        v.add("orders_missing", abs(found - expected), f"{found} traced, {expected} expected")
    else:
        v.note("orders_missing", f"{found} traced; --expected-orders judges the count")
    pixel_rms = table.rms / table.step[1]
    if np.any(np.isfinite(pixel_rms)):
        worst = int(np.nanargmax(pixel_rms))
        v.add("trace_rms", float(pixel_rms[worst]), f"order {table.order[worst]}")


def judge_extract(v, extracted, model):
    for frame in extracted:
        empty = me.orders_without_signal(frame)
        rows = frame.pixels.shape[0]
        about = f"{len(empty)} of {rows} in {frame.path}" + (f" (orders {', '.join(map(str, empty[:8]))}"
                                                             f"{', ...' if len(empty) > 8 else ''})" if empty else "")
        v.add("no_signal", len(empty) / rows, about)
    if model is not None:
        left_out, window = me.rejected_pixels(model)
        if window:
            v.add("rejected_pixels", left_out / window, f"{left_out} of {window} in {model.path}")


def lines_per_order(orders_of_lines, expected_orders):
    """Lines per order over the expected orders (those of the order table)
    when known, else over the orders the lines name."""
    numbers, counts = np.unique(orders_of_lines, return_counts=True)
    count = dict(zip(numbers.astype(int), counts))
    orders = expected_orders if expected_orders is not None else numbers.astype(int)
    return {int(m): int(count.get(int(m), 0)) for m in orders}


def judge_identify(v, identified, table):
    orders = identified.column("order")
    expected = table.order if table is not None else None
    counts = lines_per_order(orders[np.isfinite(orders)], expected)
    if table is not None:
        missing = [m for m, n in counts.items() if n == 0]
        v.add("identify_left_out", len(missing),
              f"of {len(counts)}" + (f": {', '.join(map(str, missing[:8]))}" if missing else ""))
        counts = {m: n for m, n in counts.items() if n > 0}
    if counts:
        fewest = min(counts, key=counts.get)
        v.add("identify_fewest", counts[fewest], f"order {fewest}")
    if identified.has("RESIDUAL"):
        r = identified.column("RESIDUAL")
        r = r[np.isfinite(r)]
        if r.size:
            v.add("identify_rms", me.rms(r), f"{r.size} lines")


def judge_arcsolve(v, arc, arc_3d, table, lamp_offsets, limits):
    used = arc.residual[arc.used]
    source = "coef_2D" if arc.coef_2d is not None else "RESIDUAL"
    v.add("arc_rms", me.rms(used) if used.size else float("nan"), f"{used.size} lines ({source})")
    if arc.coef_2d is not None and used.size:
        v.add("arc_consistent", float(np.max(np.abs(arc.residual[arc.used] - arc.table_residual[arc.used]))),
              "used lines")
    measured = int(arc.used.sum() + arc.rejected.sum())
    if measured:
        v.add("arc_rejected", arc.rejected.sum() / measured, f"{int(arc.rejected.sum())} of {measured}")
    expected = table.order if table is not None else None
    counts = lines_per_order(arc.fit.order[arc.used], expected)
    if counts:
        fewest = min(counts, key=counts.get)
        too_few = sum(1 for n in counts.values() if not limits["arc_fewest"].status(n) == "pass")
        v.add("arc_fewest", counts[fewest], f"order {fewest}; {too_few} of {len(counts)} orders below the pass limit")
    if arc_3d is not None:
        slit = arc_3d.residual[arc_3d.used]
        if slit.size:
            v.add("arc_slit_rms", me.rms(slit), f"{slit.size} entries")
    if lamp_offsets is not None:
        _, offsets = lamp_offsets
        if offsets.size:
            absolute = np.where(np.isfinite(offsets), np.abs(offsets), np.inf)
            found = np.isfinite(offsets)
            signed = float(np.median(offsets[found])) if found.any() else float("nan")
            v.add("arc_lamp", float(np.median(absolute)),
                  f"{found.sum()} of {offsets.size} lines found, median offset {signed:+.3f} pixel")


def judge_fluxgain(v, standard, response, source):
    worst, worst_order, missing = -1.0, None, []
    for o in range(min(standard.star.norders, response.norders)):
        d = me.response_deviation(standard.ratio[o], response.row(o))
        number = standard.star.order_number(o)
        if d.size == 0:
            missing.append(number)
            continue
        scatter = me.robust_rms(d)
        if scatter > worst:
            worst, worst_order = scatter, number
    v.add("response_missing", len(missing), ", ".join(f"order {m}" for m in missing[:8]))
    if worst_order is not None:
        v.add("response_scatter", worst, f"order {worst_order} of {response.frame.path} against the standard "
                                         f"{standard.star.frame.path} {source}")


def judge_overlaps(v, name, pairs, limits):
    """The largest disagreement over the pairs measured precisely enough to
    judge: the ratio's standard error at most a third of the pass limit,
    so that noise alone hardly moves a good pair beyond it."""
    precision = limits["overlap"].pass_limit / 3.0
    judged = [p for p in pairs if p.error <= precision]
    if not judged:
        v.note("overlap", f"{name}: {len(pairs)} pairs, none measured to {100 * precision:.1f}% "
                          "(too faint to judge)")
        return
    worst = max(judged, key=lambda p: abs(p.value - 1.0))
    v.add("overlap", abs(worst.value - 1.0),
          f"orders {worst.order_a}/{worst.order_b} of {name}; {len(judged)} of {len(pairs)} pairs judged "
          f"(standard error ≤ {100 * precision:.1f}%)")


def judge_versions(v, runs):
    versions = sorted({r.version for r in runs})
    if versions:
        v.add("versions", len(versions), ", ".join(versions))
