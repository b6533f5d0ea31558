"""The orders: ordertrace's table drawn over the flat field, and one
order's extraction residuals, the raw frame less extract's model of it
(OUT_M).  Each picture function returns a matplotlib figure."""

import matplotlib

matplotlib.use("Agg")  # pictures are only ever written to files

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from numpy.polynomial import legendre  # noqa: E402

from qa_inputs import InputError  # noqa: E402
from qa_plots import frame_extent, show_window  # noqa: E402

WINDOW_MARGIN = 1.5  # rows beyond each slit edge in an order's window, as extract takes it
SHOWN_COLUMNS = 400  # columns of the residual picture, about the order's middle


class OrderTable:
    """ordertrace's table (docs/formats.md, "Order tables"): per order its
    number, usable x range, slit edges and centre y(x), in world
    coordinates."""

    def __init__(self, table):
        self.path = table.path
        self.order = table.column("ORDER").astype(int)
        self.xmin, self.xmax = table.column("XMIN"), table.column("XMAX")
        self.edge_lo, self.edge_hi = table.column("EDGE_LO"), table.column("EDGE_HI")
        self.rms = table.column("RMS") if table.has("RMS") else np.full(self.order.size, np.nan)
        ncoef = 0
        while table.has(f"COEF_{ncoef}"):
            ncoef += 1
        if ncoef < 2:
            raise InputError(f"{table.path}: not an order table (no COEF_0 and COEF_1)")
        self.coef = np.array([table.column(f"COEF_{k}") for k in range(ncoef)]).T
        self.npix = (int(table.column("NPIX1")[0]), int(table.column("NPIX2")[0]))
        self.start = (table.column("START1")[0], table.column("START2")[0])
        self.step = (table.column("STEP1")[0], table.column("STEP2")[0])

    def centre(self, o, x):
        """Order o's (row of the table, from 0) centre at world x."""
        u = (2.0 * np.asarray(x, float) - self.xmin[o] - self.xmax[o]) / (self.xmax[o] - self.xmin[o])
        return legendre.legval(u, self.coef[o])

    def columns(self, o):
        """The world x of order o's usable columns."""
        x = self.start[0] + np.arange(self.npix[0]) * self.step[0]
        return x[(x >= self.xmin[o]) & (x <= self.xmax[o])]

    def row(self, y):
        """Fractional row numbers (from 1) of world y."""
        return (np.asarray(y, float) - self.start[1]) / self.step[1] + 1.0

    def index(self, order):
        found = np.flatnonzero(self.order == order)
        if found.size == 0:
            raise InputError(f"{self.path}: no order {order}")
        return int(found[0])


def check_frame(frame, table):
    ny, nx = frame.pixels.shape
    if (nx, ny) != table.npix:
        raise InputError(f"{frame.path}: {nx} x {ny} pixels, the order table {table.path} was traced on "
                         f"{table.npix[0]} x {table.npix[1]}")


def _stretch(pixels):
    """An asinh stretch above the frame's median, in units of a tenth of the
    98th percentile above it."""
    lifted = np.nan_to_num(pixels - np.nanmedian(pixels), nan=0.0)
    scale = max(0.1 * np.percentile(lifted, 98), 1e-6)
    return np.arcsinh(lifted / scale)


def trace_picture(flat, table, zoom=(300, 200)):
    """The flat field (asinh stretch) with every order's centre and slit
    edges over its usable range, numbered; the whole frame and a region at
    its lower left, where the traces bend most."""
    fig, (full, part) = plt.subplots(1, 2, figsize=(15, 7.5), layout="constrained")
    image = _stretch(flat.pixels)
    dx, dy = table.step
    extent = frame_extent(image.shape, table.start, table.step)
    window = [extent[0], extent[0] + zoom[0] * dx, extent[2], extent[2] + zoom[1] * dy]
    for ax, prefix in ((full, ""), (part, "zoom: ")):
        ax.imshow(image, origin="lower", extent=extent, cmap="gray", aspect="auto",
                  vmin=0.0, vmax=np.percentile(image, 99.5), interpolation="antialiased" if ax is full else "nearest")
        for o in range(table.order.size):
            x = table.columns(o)
            if ax is part:
                x = x[x <= window[1]]
            y = table.centre(o, x)
            (centre,) = ax.plot(x, y, color="lime", linewidth=0.8)
            centre.set_gid(prefix + "centre")
            for edge in (table.edge_lo[o], table.edge_hi[o]):
                (line,) = ax.plot(x, y + edge, color="orange", linewidth=0.6, linestyle="--")
                line.set_gid(prefix + "edges")
            if ax is full and (o % 5 == 0 or o == table.order.size - 1) and x.size:
                ax.text(x[0], y[0], f" {table.order[o]}", color="yellow", fontsize=7, va="center")
        ax.set_xlabel("x (world)")
        ax.set_ylabel("y (world)")
    show_window(full, part, extent, window, "cyan")
    full.plot([], [], color="lime", linewidth=0.8, label="centre")
    full.plot([], [], color="orange", linewidth=0.6, linestyle="--", label="slit edges")
    full.legend(loc="upper right", framealpha=0.8)
    full.set_title(f"{table.path} on {flat.path}: {table.order.size} orders")
    part.set_title(f"the region of {zoom[0]} x {zoom[1]} pixels at the lower left")
    return fig


def order_window(raw, model, table, o):
    """Order o's window, column by column over the middle SHOWN_COLUMNS of
    its usable range: the raw frame's and the model's pixels [row of the
    window, column], the window's offsets from the centre (world y) and
    the columns' world x."""
    x = table.columns(o)
    if x.size > SHOWN_COLUMNS:
        first = (x.size - SHOWN_COLUMNS) // 2
        x = x[first:first + SHOWN_COLUMNS]
    lo = (table.edge_lo[o] / table.step[1]) - WINDOW_MARGIN
    hi = (table.edge_hi[o] / table.step[1]) + WINDOW_MARGIN
    height = int(np.floor(hi - lo))
    centre = table.row(table.centre(o, x))
    first_row = np.ceil(centre + lo).astype(int)
    rows = first_row[None, :] + np.arange(height)[:, None]
    columns = np.rint((x - table.start[0]) / table.step[0]).astype(int)[None, :] + np.zeros((height, 1), int)
    inside = (rows >= 1) & (rows <= raw.pixels.shape[0])
    rows = np.clip(rows, 1, raw.pixels.shape[0])
    data = np.where(inside, raw.pixels[rows - 1, columns], np.nan)
    fitted = np.where(inside, model.pixels[rows - 1, columns], np.nan)
    offset = np.mean(rows - centre[None, :], axis=1) * table.step[1]
    return data, fitted, offset, x


def robust_sigma(values):
    """1.4826 times the median absolute deviation from the median: the
    spread of the residuals, blind to cosmic rays."""
    if values.size == 0:
        return float("nan")
    return float(1.4826 * np.median(np.abs(values - np.median(values))))


def residual_statistics(data, fitted):
    """The window's pixels less the model: their robust sigma and the
    number of pixels of the source's rows the extraction left out (NaN in
    the model)."""
    left_out = np.isnan(fitted) & np.isfinite(data)
    residual = (data - fitted)[np.isfinite(data) & np.isfinite(fitted)]
    return {"sigma": robust_sigma(residual), "left out": int(left_out.sum()), "pixels": int(residual.size),
            "peak": float(np.nanmax(fitted)) if np.any(np.isfinite(fitted)) else float("nan")}


def extraction_picture(raw, model, table, order):
    """One order's window over the middle of its usable range: the raw
    frame, the raw frame less extract's model (the pixels of the source's
    rows the extraction left out marked), and the mean of both along the
    slit."""
    o = table.index(order)
    data, fitted, offset, x = order_window(raw, model, table, o)
    residual = data - fitted
    spread = robust_sigma(residual[np.isfinite(residual)])
    spread = spread if spread > 0.0 else 1.0
    fig, axes = plt.subplots(3, 1, figsize=(12, 10), layout="constrained",
                             gridspec_kw={"height_ratios": [2, 2, 1.6]})
    extent = [x[0], x[-1], offset[0], offset[-1]]
    image = axes[0].imshow(data, origin="lower", aspect="auto", extent=extent, cmap="gray",
                           vmin=np.nanpercentile(data, 1), vmax=np.nanpercentile(data, 99.5))
    fig.colorbar(image, ax=axes[0], label="counts")
    axes[0].set_title(f"order {order} of {raw.path}: the window along the trace")
    image = axes[1].imshow(residual, origin="lower", aspect="auto", extent=extent, cmap="RdBu_r",
                           vmin=-5.0 * spread, vmax=5.0 * spread)
    fig.colorbar(image, ax=axes[1], label="counts")
    left_out = np.argwhere(np.isnan(fitted) & np.isfinite(data))
    marks = axes[1].scatter(x[left_out[:, 1]], offset[left_out[:, 0]], marker="x", c="black", s=25,
                            linewidths=1.0, label=f"left out ({len(left_out)})")
    marks.set_gid("left out")
    axes[1].legend(loc="upper right", framealpha=0.8)
    axes[1].set_title(f"less the model {model.path} (scale ±5 × the residuals' robust sigma, {spread:.3g})")
    for ax in axes[:2]:
        ax.set_ylabel("offset along the slit (world y)")
    (a,) = axes[2].plot(offset, np.nanmean(data, axis=1), "o-", color="black", markersize=3, label="data")
    a.set_gid("data by row")
    (b,) = axes[2].plot(offset, np.nanmean(fitted, axis=1), "s--", color="tab:red", markersize=3, label="model")
    b.set_gid("model by row")
    axes[2].set_xlabel("offset along the slit (world y)")
    axes[2].set_ylabel("mean over the columns (counts)")
    axes[2].legend(loc="upper right")
    axes[1].set_xlabel("x (world)")
    return fig
