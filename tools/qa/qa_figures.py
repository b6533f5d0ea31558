"""The figures of the report: how well arcsolve's lines fit, how far its
solutions lie from a known truth, and how close a calibrated spectrum
comes to a known flux."""

import numpy as np

from qa_inputs import InputError

LIGHT_KM_S = 299792.458


# ------------------------------------------------------------- solutions --

def echelle_lambda(c, x, m):
    """The two-dimensional solution: m lambda = sum of c[5j + i] x^j m^i
    (c zero-based, 25 values: c[0] is coef_2D's row 1)."""
    x, m = np.asarray(x, float), np.asarray(m, float)
    total = np.zeros(np.broadcast(x, m).shape)
    for j in range(4, -1, -1):
        inner = np.zeros_like(total)
        for i in range(4, -1, -1):
            inner = inner * m + c[5 * j + i]
        total = total * x + inner
    return total / m


def slit_lambda(c, x, m, s):
    """The three-dimensional solution (c zero-based, 35 values): the
    two-dimensional one plus ten terms in the slit offset s."""
    x, m, s = (np.asarray(v, float) for v in (x, m, s))
    terms = [s, s * s, s ** 3, m * s, m * m * s, x * s, x * x * s, m * s * s, x * s * s, m * x * s]
    return echelle_lambda(c[:25], x, m) + sum(c[25 + k] * t for k, t in enumerate(terms))


def per_pixel(solution, x, *rest):
    """Wavelength per pixel of a solution at x, over one pixel centred there."""
    return solution(x + 0.5, *rest) - solution(x - 0.5, *rest)


def coefficients(line_table, label, count):
    """The first count rows of a coefficient column, or None without it."""
    if line_table is None or not line_table.has(label):
        return None
    values = line_table.column(label)[:count]
    if len(values) < count or not np.all(np.isfinite(values)):
        raise InputError(f"{line_table.path}: column {label} does not hold {count} numbers")
    return values


# ------------------------------------------------------------ line fits --

class LineFit:
    """The lines of an arcsolve table and how the solution fits them."""

    def __init__(self, table):
        self.path = table.path
        self.order = table.column("order")
        self.x, self.y, self.xc = table.column("X"), table.column("Y"), table.column("XC")
        self.lam, self.residual = table.column("lambda"), table.column("RESIDUAL")
        self.wavec = table.column("WAVEC")
        self.reject = table.column("REJECT")
        self.used = (self.reject == 1) & np.isfinite(self.residual)
        self.rejected = (self.reject == 0) & np.isfinite(self.residual)
        self.measured = np.isfinite(self.xc)

    def statistics(self, dispersion):
        """RMS of the used lines' residuals in angstrom, pixels and km/s;
        dispersion gives angstrom per pixel at each used line."""
        r = self.residual[self.used]
        if r.size == 0:
            return None
        rms = lambda v: float(np.sqrt(np.mean(np.square(v))))
        return {"lines": int(r.size), "angstrom": rms(r), "pixels": rms(r / dispersion),
                "km_s": rms(LIGHT_KM_S * r / self.lam[self.used])}

    def dispersion(self, coef_2d):
        """Angstrom per pixel at each used line: from coef_2D, or without
        it from a quartic in x through WAVEC of each order's used lines
        (the solution is a quartic in every order)."""
        x, m = self.xc[self.used], self.order[self.used]
        if coef_2d is not None:
            return per_pixel(lambda xx, mm: echelle_lambda(coef_2d, xx, mm), x, m)
        slope = np.full(x.shape, np.nan)
        wave = self.wavec[self.used]
        for order in np.unique(m):
            here = m == order
            if here.sum() >= 6:
                p = np.polyfit(x[here], wave[here], 4)
                slope[here] = np.polyval(np.polyder(p), x[here])
        return slope


def slit_offsets(lines_2d, lines_3d):
    """The slit offset of every entry of the "_3D" table: entries come
    offset after offset, each offset repeating the lines the last pass
    accepted (REJECT 1 in the line table), Y shifted by the offset.
    Returns None when the tables do not have that shape."""
    accepted = np.flatnonzero(lines_2d.reject == 1)
    n3 = lines_3d.y.size
    if accepted.size == 0 or n3 % accepted.size != 0:
        return None
    base = np.tile(lines_2d.y[accepted], n3 // accepted.size)
    same_line = np.tile(lines_2d.lam[accepted], n3 // accepted.size) == lines_3d.lam
    if not np.all(same_line):
        return None
    # Y + s less Y gives s back to within a few units in the last place.
    return np.round(lines_3d.y - base, 6)


# ---------------------------------------------------------------- truth --

class Truth:
    """The lamp sample's truth: the true solution at slit offset 0, and the
    tilt that moves a line tilt * s along x at offset s."""

    def __init__(self, values):
        self.coef = np.array([values[f"c{k}"][0] for k in range(1, 26)])
        self.tilt = values["tilt"][0]
        first, count = int(values["first_order"][0]), int(values["orders"][0])
        self.orders = np.arange(first, first + count, dtype=float)
        self.npix = values["npix"] if "npix" in values else None

    def wavelength(self, x, m, s=0.0):
        return echelle_lambda(self.coef, np.asarray(x) - self.tilt * s, m)


def truth_errors(truth, npix1, coef_2d, coef_3d, offsets):
    """The largest and rms error of the solutions against the truth, in
    pixels, over every order and every pixel x = 1 .. npix1: coef_2D at
    offset 0, coef_3D at each offset."""
    x, m = np.meshgrid(np.arange(1.0, npix1 + 1.0), truth.orders)

    def error(solved, s):
        true = truth.wavelength(x, m, s)
        e = (solved - true) / per_pixel(truth.wavelength, x, m, s)
        return {"largest": float(np.max(np.abs(e))), "rms": float(np.sqrt(np.mean(e * e)))}

    errors = {}
    if coef_2d is not None:
        errors["2D"] = error(echelle_lambda(coef_2d, x, m), 0.0)
    if coef_3d is not None and offsets is not None:
        errors["3D"] = {float(s): error(slit_lambda(coef_3d, x, m, s), s) for s in np.unique(offsets)}
    return errors


# ----------------------------------------------------------------- flux --

def flux_deviation(spectrum, true_flux, margin):
    """|calibrated / true - 1| over the pixels of every row that lie more
    than margin (a fraction of the order's length) from either end of the
    order: its median and 99th percentile, and the pixel count."""
    if true_flux.rows_per_order != 1 or spectrum.norders != true_flux.norders:
        raise InputError(f"{true_flux.frame.path}: not one row per order of {spectrum.frame.path}'s "
                         f"{spectrum.norders} orders")
    same_grid = np.allclose(spectrum.wstart[: spectrum.norders], true_flux.wstart[: spectrum.norders],
                            rtol=0, atol=1e-6 * abs(spectrum.step)) and spectrum.step == true_flux.step
    if not same_grid:
        raise InputError(f"{true_flux.frame.path}: not on the wavelength grid of {spectrum.frame.path}")
    deviations = []
    for o in range(spectrum.norders):
        n = min(spectrum.nptot[o], true_flux.nptot[o])
        keep = slice(int(np.ceil(margin * n)), n - int(np.ceil(margin * n)))
        truth = true_flux.row(o)[:n][keep]
        for q in range(spectrum.rows_per_order):
            deviations.append(np.abs(spectrum.row(o, q)[:n][keep] / truth - 1.0))
    d = np.concatenate(deviations) if deviations else np.array([])
    if d.size == 0:
        return None
    # A pixel that is not a number counts as infinitely far off; the
    # percentile is taken as a value of the set, without interpolation.
    d = np.where(np.isfinite(d), d, np.inf)
    return {"median": float(np.median(d)), "p99": float(np.percentile(d, 99, method="higher")),
            "pixels": int(d.size)}
