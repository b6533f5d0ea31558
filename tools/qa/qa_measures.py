"""What the verdicts and the per-order pictures measure, from the outputs
alone: each order's arc lines in pixels, the lamp summed along the traces
and where its lines stand against the solution, the standard star's
ratio before smoothing as fluxgain forms it, the agreement of neighbouring
calibrated orders where they overlap, and what an extraction left out.

Positions and residuals "in pixels" are in units of world x, which are
the detector's pixels when STEP(1) is 1, as on the suite's frames."""

import numpy as np

from qa_figures import echelle_lambda, per_pixel
from qa_inputs import InputError

PANEL_ORDERS = 9        # orders in one picture of per-order panels
STAR_FLUX_UNIT = 1e-16  # erg cm-2 s-1 A-1 of a flux table's "flux" column
ROBUST = 1.4826         # sigma over the median absolute deviation of a Gaussian
MEDIAN_ERROR = 1.2533   # standard error of a median over that of a mean
MIN_OVERLAP_BINS = 10   # common bins a pair of orders needs to be compared
PEAK_SEARCH = 3         # columns either side of a line's place searched for its peak


def order_groups(count, most=PANEL_ORDERS):
    """count items cut into the fewest runs of at most `most`, as even as
    they go: (first, end) index pairs, end excluded."""
    if count <= 0:
        return []
    groups = -(-count // most)
    bounds = [k * count // groups for k in range(groups + 1)]
    return list(zip(bounds[:-1], bounds[1:]))


def rms(values):
    values = np.asarray(values, float)
    return float(np.sqrt(np.mean(values * values))) if values.size else float("nan")


def robust_rms(values):
    """The rms about zero, robustly: the median's offset from zero and
    ROBUST times the median absolute deviation about it, added in
    quadrature; a few outliers move neither, an offset counts in full."""
    values = np.asarray(values, float)
    if values.size == 0:
        return float("nan")
    centre = np.median(values)
    spread = ROBUST * np.median(np.abs(values - centre))
    return float(np.hypot(centre, spread))


# ------------------------------------------------------------ arc lines --

class ArcLines:
    """arcsolve's output line table in pixels.  residual[k] is line k's
    catalogue wavelength less the solution at its measured centre, over
    the size of a pixel there: from coef_2D when the line table holding it
    is given, else the table's RESIDUAL over the pixel size of a quartic
    through the order's WAVEC.  table_residual is the table's own RESIDUAL
    in the same pixels (NaN where a line was not measured).  With
    recompute False (the slit pass's table, whose residuals are against
    coef_3D) residual is the table's RESIDUAL, coef_2D giving the pixel
    size alone."""

    def __init__(self, fit, coef_2d, recompute=True):
        self.fit, self.coef_2d = fit, coef_2d
        self.orders = np.unique(fit.order[np.isfinite(fit.order)]).astype(int)
        measured = fit.measured
        self.pixel = np.full(fit.x.size, np.nan)
        self.residual = np.full(fit.x.size, np.nan)
        x, m = fit.xc[measured], fit.order[measured]
        if coef_2d is not None:
            solution = lambda xx, mm: echelle_lambda(coef_2d, xx, mm)
            self.pixel[measured] = per_pixel(solution, x, m)
        else:
            self.pixel[measured] = _quartic_pixel(fit, x, m)
        self.table_residual = fit.residual / self.pixel
        if coef_2d is not None and recompute:
            self.residual[measured] = (fit.lam[measured] - solution(x, m)) / self.pixel[measured]
        else:
            self.residual = self.table_residual.copy()
        self.used = fit.used & np.isfinite(self.residual)
        self.rejected = fit.rejected & np.isfinite(self.residual)

    def per_order(self, orders=None):
        """For each order (those given, else the table's): its number, the
        used and rejected lines and the rms of the used ones in pixels."""
        rows = []
        for m in (self.orders if orders is None else orders):
            here = self.fit.order == m
            used = self.residual[self.used & here]
            rows.append({"order": int(m), "used": int(used.size), "rejected": int((self.rejected & here).sum()),
                         "rms": rms(used)})
        return rows


def _quartic_pixel(fit, x, m):
    """Angstrom per unit of x at (x, m) from a quartic through WAVEC of the
    order's used lines (NaN in an order of fewer than six)."""
    slope = np.full(x.shape, np.nan)
    for order in np.unique(m):
        lines = fit.used & (fit.order == order)
        if lines.sum() >= 6:
            p = np.polyder(np.polyfit(fit.xc[lines], fit.wavec[lines], 4))
            slope[m == order] = np.polyval(p, x[m == order])
    return slope


# ----------------------------------------------------------------- lamp --

def lamp_strip(lamp, table, o):
    """The lamp summed across the slit along order o's trace (row o of the
    order table), column by column over its usable range: the columns'
    world x and the sums.  The rows count symmetrically about the trace (a
    row the slit's edge cuts counts in part), so that a tilted line's
    centre in the sum is its place on the trace, where coef_2D holds."""
    ny = lamp.pixels.shape[0]
    x = table.columns(o)
    centre = table.row(table.centre(o, x))
    half = min(-table.edge_lo[o], table.edge_hi[o]) / table.step[1]
    lo, hi = centre - half, centre + half
    first = np.floor(lo + 0.5).astype(int)
    rows = first[None, :] + np.arange(int(np.ceil(2.0 * half)) + 2)[:, None]
    weight = np.clip(np.minimum(rows + 0.5, hi) - np.maximum(rows - 0.5, lo), 0.0, 1.0)
    weight = np.where((rows >= 1) & (rows <= ny), weight, 0.0)
    columns = np.rint((x - table.start[0]) / table.step[0]).astype(int)
    pixels = lamp.pixels[np.clip(rows, 1, ny) - 1, columns[None, :]]
    return x, np.sum(weight * np.nan_to_num(pixels), axis=0)


def solution_x(coef_2d, lam, m, x0):
    """Where coef_2D puts wavelength lam in order m: Newton's steps from x0."""
    solution = lambda xx, mm: echelle_lambda(coef_2d, xx, mm)
    x = np.array(x0, float)
    for _ in range(8):
        x = x - (solution(x, m) - lam) / per_pixel(solution, x, m)
    return x


def peak_centre(strip, k):
    """The centre (fractional index) of the peak nearest index k of strip,
    from the parabola through the logarithms of its three highest values
    above the local floor; NaN when no peak lies within PEAK_SEARCH."""
    n = strip.size
    lo, hi = max(k - PEAK_SEARCH, 1), min(k + PEAK_SEARCH, n - 2)
    if lo > hi:
        return float("nan")
    j = lo + int(np.argmax(strip[lo:hi + 1]))
    if j in (k - PEAK_SEARCH, k + PEAK_SEARCH):
        return float("nan")  # still rising at the window's edge: not this line's peak
    floor = np.min(strip[max(j - 2 * PEAK_SEARCH, 0):min(j + 2 * PEAK_SEARCH + 1, n)])
    a, b, c = strip[j - 1] - floor, strip[j] - floor, strip[j + 1] - floor
    if min(a, b, c) <= 0.0:
        return float("nan")
    la, lb, lc = np.log(a), np.log(b), np.log(c)
    curvature = la - 2.0 * lb + lc
    return float(j + 0.5 * (la - lc) / curvature) if curvature < 0.0 else float("nan")


def lamp_line_offsets(lamp, table, arc):
    """Each used line's peak in the lamp summed along its order, less the
    place coef_2D gives its catalogue wavelength, in pixels; NaN where no
    peak was found near that place.  Returns (orders, offsets), a line of
    an order the order table lacks left out."""
    fit = arc.fit
    orders, offsets = [], []
    for m in arc.orders:
        found = np.flatnonzero(table.order == m)
        lines = np.flatnonzero(arc.used & (fit.order == m))
        if found.size == 0 or lines.size == 0:
            continue
        x, strip = lamp_strip(lamp, table, int(found[0]))
        placed = solution_x(arc.coef_2d, fit.lam[lines], float(m), fit.xc[lines])
        for xp in placed:
            k = int(np.rint((xp - x[0]) / table.step[0]))
            centre = peak_centre(strip, k) if 0 <= k < x.size else float("nan")
            offsets.append(x[0] + centre * table.step[0] - xp)
            orders.append(int(m))
    return np.array(orders, int), np.array(offsets, float)


# ----------------------------------------------------------------- flux --

def natural_spline(x, y, t):
    """The natural cubic spline through (x, y) at t, its end cubics
    extended beyond the ends: the curve fluxgain lays through a table."""
    x, y, t = (np.asarray(v, float) for v in (x, y, t))
    n, h = x.size, np.diff(x)
    second = np.zeros(n)
    if n > 2:
        inner = np.diag(2.0 * (h[:-1] + h[1:])) + np.diag(h[1:-1], 1) + np.diag(h[1:-1], -1)
        slopes = np.diff(y) / h
        second[1:-1] = np.linalg.solve(inner, 6.0 * np.diff(slopes))
    k = np.clip(np.searchsorted(x, t, side="right") - 1, 0, n - 2)
    a, b, hk = x[k + 1] - t, t - x[k], h[k]
    return ((second[k] * a ** 3 + second[k + 1] * b ** 3) / (6.0 * hk)
            + (y[k] / hk - second[k] * hk / 6.0) * a + (y[k + 1] / hk - second[k + 1] * hk / 6.0) * b)


def table_curve(table, label):
    """The selected rows' lambda and column label of a table, checked as
    fluxgain checks them: two rows at least, lambda strictly rising, every
    value a number."""
    keep = table.selected
    lam, values = table.column("lambda")[keep], table.column(label)[keep]
    if lam.size < 2:
        raise InputError(f"{table.path}: {lam.size} selected row, a curve needs at least 2")
    if not (np.all(np.isfinite(lam)) and np.all(np.isfinite(values))):
        raise InputError(f"{table.path}: a null in lambda or {label}")
    if np.any(np.diff(lam) <= 0.0):
        raise InputError(f"{table.path}: lambda is not strictly ascending")
    return lam, values


class StandardStar:
    """The standard star as fluxgain sees it, per order o: the observed
    rate e c g / (s t) (electrons s-1 A-1 above the atmosphere), the
    star's flux f from its table, and their ratio rate / (1e-16 f), the
    flux response before the running median; NaN in a bin of 0 counts,
    which holds no measurement (an order's end beyond the extracted
    pixels)."""

    def __init__(self, star, flux_table, extinction_table, column, airmass, gain, exptime):
        self.star = star
        self.flux_lambda, self.flux_values = table_curve(flux_table, "flux")
        ext_lambda, ext_values = table_curve(extinction_table, column)
        self.rate, self.flux, self.ratio = [], [], []
        for o in range(star.norders):
            lam = star.wavelengths(o)
            f = natural_spline(self.flux_lambda, self.flux_values, lam)
            e = 10.0 ** (airmass * natural_spline(ext_lambda, ext_values, lam) / 2.5)
            counts = np.where(star.row(o) == 0.0, np.nan, star.row(o))
            rate = e * counts * gain / (star.step * exptime)
            with np.errstate(divide="ignore", invalid="ignore"):
                self.ratio.append(rate / (STAR_FLUX_UNIT * f))
            self.rate.append(rate)
            self.flux.append(f)


def response_deviation(ratio, response):
    """ratio / response - 1 over the pixels where the response is a number
    above 0 (an empty array when there is none)."""
    n = min(ratio.size, response.size)
    r, s = ratio[:n], response[:n]
    ok = np.isfinite(r) & np.isfinite(s) & (s > 0.0)
    return r[ok] / s[ok] - 1.0


class Overlap:
    """Orders a and b of a calibrated frame over their common bins:
    wavelengths, both fluxes, the ratio bin by bin, and the ratio of the
    two orders' medians with its standard error (relative)."""

    def __init__(self, order_a, order_b, lam, flux_a, flux_b):
        self.order_a, self.order_b, self.lam = order_a, order_b, lam
        self.flux_a, self.flux_b = flux_a, flux_b
        self.ratio = flux_a / flux_b
        self.value = float(np.median(flux_a) / np.median(flux_b))
        spread = ROBUST * np.median(np.abs(self.ratio - np.median(self.ratio)))
        self.error = float(MEDIAN_ERROR * spread / np.sqrt(lam.size) / abs(np.median(self.ratio)))


def order_sum(spectrum, o):
    """Order o's rows summed (one row: the row itself)."""
    rows = [spectrum.row(o, q) for q in range(spectrum.rows_per_order)]
    return np.sum(rows, axis=0)


def overlaps(spectrum):
    """Every pair of neighbouring orders of a calibrated frame whose
    wavelengths overlap in MIN_OVERLAP_BINS bins or more, both holding a
    measurement (a bin of 0 holds none): order b interpolated onto order
    a's bins, which on the grid of whole steps rebin writes hits b's own
    bins exactly."""
    pairs = []
    for o in range(spectrum.norders - 1):
        lam_a, lam_b = spectrum.wavelengths(o), spectrum.wavelengths(o + 1)
        if lam_a.size < 2 or lam_b.size < 2:
            continue
        fa, fb = order_sum(spectrum, o), order_sum(spectrum, o + 1)
        valid_b = (fb != 0.0) & np.isfinite(fb)
        inside = (lam_a >= lam_b[0]) & (lam_a <= lam_b[-1])
        near = np.interp(lam_a, lam_b, valid_b.astype(float)) > 0.999
        b_on_a = np.interp(lam_a, lam_b, np.where(valid_b, fb, 0.0))
        ok = inside & near & (fa != 0.0) & np.isfinite(fa)
        if ok.sum() < MIN_OVERLAP_BINS or np.median(b_on_a[ok]) == 0.0:
            continue
        pairs.append(Overlap(spectrum.order_number(o), spectrum.order_number(o + 1), lam_a[ok], fa[ok], b_on_a[ok]))
    return pairs


# ----------------------------------------------------------- extraction --

def orders_without_signal(frame):
    """The order numbers (ORDER, else rows from 1) of the rows of an
    extracted frame that hold no measurement: every pixel 0 or not a
    number, as extract leaves an order without signal."""
    pixels = frame.pixels
    empty = np.all((pixels == 0.0) | ~np.isfinite(pixels), axis=1)
    numbers = frame.descriptors.get("ORDER")
    if numbers is None or numbers.size != pixels.shape[0]:
        numbers = np.arange(1, pixels.shape[0] + 1)
    return [int(n) for n in np.asarray(numbers)[empty]]


def rejected_pixels(model):
    """extract's model of a raw frame (OUT_M): the pixels left out as
    cosmic-ray hits (NaN) and the pixels of the orders' windows (those
    left out and those the model holds, not 0)."""
    p = model.pixels
    left_out = int(np.isnan(p).sum())
    return left_out, left_out + int(((p != 0.0) & np.isfinite(p)).sum())
