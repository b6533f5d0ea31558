"""Pictures of many orders, a panel per order and a few orders per
picture (qa_measures.order_groups), and the pictures the verdicts rest
on: the arc lines and their residuals against wavelength, the residuals
against order, the traces over the flat in bands of orders, the
standard star's ratio before smoothing with the smoothed response over
it, and the overlap of neighbouring calibrated orders.  Each function
returns a matplotlib figure; artists carry a gid so that qa_plots.save
counts what they show."""

import matplotlib

matplotlib.use("Agg")  # pictures are only ever written to files

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import qa_measures as me  # noqa: E402
from qa_figures import echelle_lambda  # noqa: E402
from qa_orders import _stretch  # noqa: E402

COLUMNS = 3  # panels side by side


def _grid(count, height_per_row, rows_per_panel=1, ratios=None):
    """A figure of count panels in up to COLUMNS columns, each panel
    rows_per_panel axes high (sharing x); returns (figure, [axes per
    panel])."""
    columns = min(COLUMNS, count)
    rows = -(-count // columns)
    # Placed by hand: a layout engine would take seconds over this many axes.
    height = height_per_row * rows + 0.9
    fig = plt.figure(figsize=(5.4 * columns, height))
    outer = fig.add_gridspec(rows, columns, left=0.06, right=0.98, bottom=0.6 / height, top=1.0 - 0.85 / height,
                             wspace=0.22, hspace=0.42)
    panels = []
    for k in range(count):
        inner = outer[k // columns, k % columns].subgridspec(rows_per_panel, 1, hspace=0.06,
                                                              height_ratios=ratios)
        axes = [fig.add_subplot(inner[0])]
        axes += [fig.add_subplot(inner[q], sharex=axes[0]) for q in range(1, rows_per_panel)]
        for ax in axes:
            # Few ticks: each costs more to draw than a panel's data.
            ax.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(5))
            ax.yaxis.set_major_locator(matplotlib.ticker.MaxNLocator(4))
        for ax in axes[:-1]:
            ax.tick_params(labelbottom=False)
        panels.append(axes)
    return fig, panels


def _rug(ax, x, gid, colour):
    """Short ticks at the top of the axes at x."""
    points = ax.scatter(x, np.full(len(x), 0.93), marker="|", s=40, c=colour, linewidths=0.8,
                        transform=ax.get_xaxis_transform())
    points.set_gid(gid)


# ------------------------------------------------------------ arc lines --

def arc_panels(arc, orders, lamp, table, pass_limit):
    """One panel per order: the lamp summed along its trace against the
    wavelength coef_2D gives (log scale), the used lines' catalogue
    wavelengths ticked over it, when the lamp and order table are given;
    below, each line's residual in pixels against its wavelength, the
    used ones dotted, the rejected ones crossed (at the edge when beyond
    the range), with the band of the rms's pass limit."""
    fit = arc.fit
    with_lamp = lamp is not None and table is not None and arc.coef_2d is not None
    fig, panels = _grid(len(orders), 4.2 if with_lamp else 2.6, 2 if with_lamp else 1, [1, 1] if with_lamp else None)
    used_all = arc.residual[arc.used]
    limit = max(1.2 * np.max(np.abs(used_all)) if used_all.size else 0.0, 3.0 * pass_limit)
    for m, axes in zip(orders, panels):
        here = fit.order == m
        used, rejected = arc.used & here, arc.rejected & here
        bottom = axes[-1]
        if with_lamp:
            top = axes[0]
            found = np.flatnonzero(table.order == m)
            if found.size:
                x, strip = me.lamp_strip(lamp, table, int(found[0]))
                (line,) = top.plot(echelle_lambda(arc.coef_2d, x, float(m)), np.clip(strip, 1.0, None),
                                   color="black", linewidth=0.5)
                line.set_gid("lamp")
                top.set_yscale("log")
                # Minor ticks of a log axis cost more than the rest of the panel.
                top.yaxis.set_minor_locator(matplotlib.ticker.NullLocator())
            _rug(top, fit.lam[used], "lines", "tab:green")
            _rug(top, fit.lam[rejected], "rejected lines", "red")
            top.set_ylabel("lamp (counts)", fontsize=8)
        dots = bottom.scatter(fit.lam[used], arc.residual[used], s=7, c="tab:blue", linewidths=0)
        dots.set_gid("used")
        edge = 0.95 * limit
        crosses = bottom.scatter(fit.lam[rejected], np.clip(arc.residual[rejected], -edge, edge), marker="x", s=18,
                                 c="red", linewidths=0.9)
        crosses.set_gid("rejected")
        bottom.axhspan(-pass_limit, pass_limit, color="tab:green", alpha=0.12, linewidth=0)
        bottom.axhline(0.0, color="black", linewidth=0.5)
        bottom.set_ylim(-limit, limit)
        bottom.set_ylabel("residual (pixel)", fontsize=8)
        bottom.set_xlabel("wavelength (Å)", fontsize=8)
        r = arc.residual[used]
        axes[0].set_title(f"order {m}: {used.sum()} lines, rms {me.rms(r):.3f} px, {rejected.sum()} rejected",
                          fontsize=9)
        for ax in axes:
            ax.tick_params(labelsize=7)
    fig.suptitle(f"{fit_name(arc)}: catalogue less coef_2D at each line's measured centre; shaded: "
                 f"±{pass_limit:g} pixel, the rms's pass limit", fontsize=10)
    return fig


def fit_name(arc):
    return getattr(arc.fit, "path", "the line table")


def arc_by_order(arc, orders, fewest_limit, pass_limit):
    """The used lines' residuals against order (each order's rms as a bar
    either side of 0, rejected lines crossed at the edge when beyond), and
    below the lines used and rejected per order, with the pass limit of
    the fewest used lines."""
    fit = arc.fit
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(12, 7), layout="constrained", sharex=True,
                                      gridspec_kw={"height_ratios": [3, 2]})
    used_all = arc.residual[arc.used]
    limit = max(1.2 * np.max(np.abs(used_all)) if used_all.size else 0.0, 3.0 * pass_limit)
    jitter = 0.5 * (np.random.default_rng(2).random(fit.order.size) - 0.5)
    dots = top.scatter((fit.order + jitter)[arc.used], arc.residual[arc.used], s=4, c="tab:blue", linewidths=0,
                       label=f"used ({arc.used.sum()})")
    dots.set_gid("used")
    edge = 0.95 * limit
    crosses = top.scatter(fit.order[arc.rejected], np.clip(arc.residual[arc.rejected], -edge, edge), marker="x",
                          s=20, c="red", linewidths=0.9, label=f"rejected ({arc.rejected.sum()})")
    crosses.set_gid("rejected")
    stats = arc.per_order(orders)
    numbers = np.array([s["order"] for s in stats])
    spread = np.array([s["rms"] for s in stats])
    (bars,) = top.plot(numbers, spread, "_", color="black", markersize=12, markeredgewidth=1.5, label="rms per order")
    bars.set_gid("rms per order")
    top.plot(numbers, -spread, "_", color="black", markersize=12, markeredgewidth=1.5)
    top.axhspan(-pass_limit, pass_limit, color="tab:green", alpha=0.12, linewidth=0)
    top.axhline(0.0, color="black", linewidth=0.5)
    top.set_ylim(-limit, limit)
    top.set_ylabel("residual (pixel)")
    top.legend(loc="upper right", fontsize="small")
    top.set_title(f"{fit_name(arc)}: residuals against order; shaded: ±{pass_limit:g} pixel, the rms's pass limit")
    used_n = np.array([s["used"] for s in stats])
    rejected_n = np.array([s["rejected"] for s in stats])
    bottom.bar(numbers, used_n, color="tab:blue", label="used")
    bottom.bar(numbers, rejected_n, bottom=used_n, color="red", label="rejected")
    bottom.axhline(fewest_limit, color="tab:orange", linestyle="--", linewidth=1.0,
                   label=f"pass limit of the fewest used lines ({fewest_limit:g})")
    bottom.set_ylim(0.0, 1.35 * max(np.max(used_n + rejected_n) if numbers.size else 0, fewest_limit, 1))
    bottom.set_ylabel("lines")
    bottom.set_xlabel("order")
    bottom.legend(loc="upper right", fontsize="small")
    return fig


# --------------------------------------------------------------- traces --

def trace_band(flat, table, first, end):
    """Orders first .. end - 1 of the order table (its rows) over the flat
    field across the whole width, in the rows their slits span: the
    centre and the slit's edges of each, numbered at both ends with the
    rms of its fit."""
    image = _stretch(flat.pixels)
    ny, nx = image.shape
    (x0, y0), (dx, dy) = table.start, table.step
    low, high = np.inf, -np.inf
    for o in range(first, end):
        x = table.columns(o)
        y = table.centre(o, x)
        low, high = min(low, np.min(y + table.edge_lo[o])), max(high, np.max(y + table.edge_hi[o]))
    margin = 0.3 * (high - low) / max(end - first, 1)
    low, high = max(low - margin, y0 - 0.5 * dy), min(high + margin, y0 + (ny - 0.5) * dy)
    r0, r1 = int(max(np.floor((low - y0) / dy), 0)), int(min(np.ceil((high - y0) / dy) + 1, ny))
    fig, ax = plt.subplots(figsize=(15, 7), layout="constrained")
    extent = [x0 - 0.5 * dx, x0 + (nx - 0.5) * dx, y0 + (r0 - 0.5) * dy, y0 + (r1 - 0.5) * dy]
    ax.imshow(image[r0:r1], origin="lower", extent=extent, cmap="gray", aspect="auto", vmin=0.0,
              vmax=np.percentile(image, 99.5), interpolation="antialiased")
    for o in range(first, end):
        x = table.columns(o)
        y = table.centre(o, x)
        (centre,) = ax.plot(x, y, color="lime", linewidth=0.8)
        centre.set_gid("centre")
        for edge in (table.edge_lo[o], table.edge_hi[o]):
            (line,) = ax.plot(x, y + edge, color="orange", linewidth=0.7, linestyle="--")
            line.set_gid("edges")
        if x.size:
            label = f"order {table.order[o]}: rms {table.rms[o] / dy:.3f} px"
            top = table.edge_hi[o]
            ax.text(x[0], y[0] + top, f" {label}", color="yellow", fontsize=8, va="bottom", ha="left")
            ax.text(x[-1], y[-1] + top, f"{table.order[o]} ", color="yellow", fontsize=8, va="bottom", ha="right")
    ax.set_xlim(extent[0], extent[1])
    ax.set_ylim(low, high)
    ax.set_xlabel("x (world)")
    ax.set_ylabel("y (world)")
    ax.set_title(f"orders {table.order[first]} to {table.order[end - 1]} of {table.path} on {flat.path}: "
                 "centre (green), slit edges (orange)")
    return fig


# ------------------------------------------------------------- standard --

def standard_overview(standard, response):
    """The standard star's observed rate per order (extinction corrected,
    electrons s-1 Å-1) against wavelength, and below its flux table: the
    tabulated points and the spline through them over the orders."""
    star = standard.star
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(12, 7.5), layout="constrained", sharex=True)
    cmap = plt.get_cmap("viridis")
    lo, hi = np.inf, -np.inf
    for o in range(star.norders):
        lam = star.wavelengths(o)
        if lam.size == 0:
            continue
        lo, hi = min(lo, lam[0]), max(hi, lam[-1])
        colour = cmap(o / max(1, star.norders - 1))
        (line,) = top.plot(lam, standard.rate[o], color=colour, linewidth=0.6)
        line.set_gid("observed")
        (line,) = bottom.plot(lam, standard.flux[o], color=colour, linewidth=1.0)
        line.set_gid("table spline")
    inside = (standard.flux_lambda >= lo - 100.0) & (standard.flux_lambda <= hi + 100.0)
    points = bottom.scatter(standard.flux_lambda[inside], standard.flux_values[inside], s=18, c="black", zorder=3,
                            label="flux table")
    points.set_gid("table points")
    bottom.legend(loc="upper right")
    top.set_ylabel("e c g / (s t)  (electrons s-1 Å-1)")
    top.set_title(f"the standard {star.frame.path}: observed, extinction corrected, {star.norders} orders")
    bottom.set_ylabel("flux (1e-16 erg cm-2 s-1 Å-1)")
    bottom.set_xlabel("wavelength (Å)")
    bottom.set_title("its flux table, with the spline fluxgain lays through it over each order")
    return fig


def standard_panels(standard, response, first, end, pass_limit):
    """One panel per order first .. end - 1 (rows of the frames): the
    ratio of the observed rate to the star's table before smoothing
    (fluxgain's response before its running median) with the smoothed
    response over it, and below their quotient less 1, in per cent, with
    the band of the pass limit."""
    fig, panels = _grid(end - first, 4.0, 2, [3, 2])
    for o, (top, bottom) in zip(range(first, end), panels):
        lam = standard.star.wavelengths(o)
        ratio = standard.ratio[o]
        n = min(lam.size, response.nptot[o] if o < response.norders else 0)
        smooth = response.row(o)[:n] if n else np.array([])
        (line,) = top.plot(lam, ratio, color="0.55", linewidth=0.5)
        line.set_gid("ratio")
        (line,) = top.plot(lam[:n], smooth, color="tab:red", linewidth=1.0)
        line.set_gid("response")
        finite = smooth[np.isfinite(smooth)]
        if finite.size and np.max(finite) > 0.0:
            top.set_ylim(0.0, 1.35 * np.max(finite))
        with np.errstate(divide="ignore", invalid="ignore"):
            d = 100.0 * (ratio[:n] / smooth - 1.0)
        band = 100.0 * pass_limit
        (line,) = bottom.plot(lam[:n], np.clip(d, -4 * band, 4 * band), ".", color="tab:blue", markersize=1.2,
                              markeredgewidth=0)
        line.set_gid("deviation")
        bottom.axhspan(-band, band, color="tab:green", alpha=0.15, linewidth=0)
        bottom.axhline(0.0, color="black", linewidth=0.5)
        bottom.set_ylim(-4 * band, 4 * band)
        dev = me.response_deviation(ratio, response.row(o)) if o < response.norders else np.array([])
        top.set_title(f"order {standard.star.order_number(o)}: robust rms {100 * me.robust_rms(dev):.2f}%", fontsize=9)
        top.set_ylabel("response", fontsize=8)
        bottom.set_ylabel("ratio / response - 1 (%)", fontsize=8)
        bottom.set_xlabel("wavelength (Å)", fontsize=8)
        for ax in (top, bottom):
            ax.tick_params(labelsize=7)
    fig.suptitle(f"{standard.star.frame.path} over its flux table before smoothing (grey) and the response "
                 f"{response.frame.path} (red); shaded: ±{100 * pass_limit:g}%, the pass limit", fontsize=10)
    return fig


# -------------------------------------------------------------- overlap --

def overlap_picture(spectrum, pairs, pass_limit, warn_limit):
    """Neighbouring orders where they overlap, a column per pair at order
    m of the pair m / m + 1: order m's flux over order m + 1's bin by bin
    (grey dots, spread across the column by wavelength) and the ratio of
    their medians (a marker with its standard error, hollow where too
    imprecise to judge), with the pass (shaded) and warn (dashed) limits;
    below, the bins each pair has in common."""
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(12, 7), layout="constrained", sharex=True,
                                      gridspec_kw={"height_ratios": [3, 1]})
    precision = pass_limit / 3.0
    span = max([3.0 * warn_limit] + [1.2 * abs(p.value - 1.0) for p in pairs])
    for p in pairs:
        across = (p.lam - p.lam[0]) / max(p.lam[-1] - p.lam[0], 1e-30)
        (dots,) = top.plot(p.order_a + 0.7 * (across - 0.5), np.clip(p.ratio, 1.0 - span, 1.0 + span), ".",
                           color="0.6", markersize=1.5, markeredgewidth=0)
        dots.set_gid("ratio by bin")
        judged = p.error <= precision
        marker = top.errorbar([p.order_a], [p.value], yerr=[p.error], fmt="o", capsize=3,
                              color="tab:blue" if judged else "tab:orange",
                              markerfacecolor="tab:blue" if judged else "none", markersize=5)
        marker.lines[0].set_gid("pair judged" if judged else "pair not judged")
        (count,) = bottom.plot([p.order_a], [p.lam.size], "s", color="black", markersize=3)
        count.set_gid("bins")
    top.axhspan(1.0 - pass_limit, 1.0 + pass_limit, color="tab:green", alpha=0.15, linewidth=0,
                label=f"pass: within {100 * pass_limit:g}%")
    for sign in (-1, 1):
        top.axhline(1.0 + sign * warn_limit, color="tab:red", linestyle="--", linewidth=0.8,
                    label=f"warn limit {100 * warn_limit:g}%" if sign > 0 else None)
    top.axhline(1.0, color="black", linewidth=0.5)
    top.set_ylim(1.0 - span, 1.0 + span)
    top.plot([], [], "o", color="tab:blue", label="ratio of the medians, judged")
    top.plot([], [], "o", color="tab:orange", markerfacecolor="none",
             label=f"not judged: standard error above {100 * precision:.1f}%")
    top.legend(loc="upper right", fontsize="small")
    top.set_ylabel("order m / order m + 1")
    top.set_title(f"{spectrum.frame.path}: neighbouring orders where they overlap ({len(pairs)} pairs; "
                  "each column's dots run from the overlap's blue end to its red end)")
    bottom.set_ylabel("common bins")
    bottom.set_xlabel("order m of the pair m / m + 1")
    return fig
