"""The pictures: residuals of arcsolve's tables, the measured lines on the
lamp frame, the responses of fluxgain and a calibrated spectrum.  Each
function returns a matplotlib figure; save() writes it as PNG and counts
what it shows."""

import matplotlib

matplotlib.use("Agg")  # pictures are only ever written to files

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

ORDER_COLOURS = "viridis"
DEVIATION_FLOOR = 1e-8  # where exact pixels are drawn on the log scale


def save(fig, path, dpi=110):
    """Writes fig to path; returns the points each group of artists shows
    (artists are grouped by their gid)."""
    fig.savefig(path, dpi=dpi)
    counts = {}
    for ax in fig.axes:
        for artist in list(ax.collections) + list(ax.lines):
            gid = artist.get_gid()
            if gid is None:
                continue
            n = len(artist.get_offsets()) if hasattr(artist, "get_offsets") else len(artist.get_xdata())
            counts[gid] = counts.get(gid, 0) + n
    plt.close(fig)
    return counts


def _order_scatter(ax, x, y, order, gid, norm):
    points = ax.scatter(x, y, c=order, cmap=ORDER_COLOURS, norm=norm, s=6, linewidths=0,
                        label=f"{gid} ({len(x)})")
    points.set_gid(gid)
    return points


def _residual_limit(residual):
    """A vertical range that shows every used line, and twelve times their
    rms at the least."""
    if residual.size == 0:
        return 1.0
    rms = np.sqrt(np.mean(residual ** 2))
    return 1.15 * max(np.max(np.abs(residual)), 6.0 * rms, 1e-6)


def _marked(ax, x, y, limit, gid, marker, colour):
    """Points drawn at the edge of the range when they lie beyond it."""
    edge = 0.97 * limit
    points = ax.scatter(x, np.clip(y, -edge, edge), marker=marker, c=colour, s=22, linewidths=1.0,
                        label=f"{gid} ({len(x)})")
    points.set_gid(gid)


def residual_picture(fit, title):
    """RESIDUAL against X of the used lines, coloured by order; lines
    rejected by the tolerance marked (at the edge when beyond it)."""
    fig, ax = plt.subplots(figsize=(10, 5.5), layout="constrained")
    used, rejected = fit.used, fit.rejected
    norm = matplotlib.colors.Normalize(np.nanmin(fit.order), np.nanmax(fit.order))
    limit = _residual_limit(fit.residual[used])
    points = _order_scatter(ax, fit.x[used], fit.residual[used], fit.order[used], "used", norm)
    _marked(ax, fit.x[rejected], fit.residual[rejected], limit, "rejected", "x", "red")
    ax.axhline(0.0, color="black", linewidth=0.6)
    ax.set_ylim(-limit, limit)
    ax.set_xlabel("X (pixel)")
    ax.set_ylabel("RESIDUAL = lambda - WAVEC (Å)")
    ax.set_title(f"{title}: {used.sum()} lines used, {rejected.sum()} rejected, "
                 f"{(~fit.measured).sum()} not measured")
    ax.legend(loc="upper right", markerscale=2)
    fig.colorbar(points, ax=ax, label="order")
    return fig


def residual_3d_picture(fit, offsets, title):
    """The "_3D" table: RESIDUAL against X and against the slit offset,
    coloured by order; entries left out of the fit marked."""
    fig, (left, right) = plt.subplots(1, 2, figsize=(13, 5.5), layout="constrained",
                                      gridspec_kw={"width_ratios": [3, 2]})
    used = fit.used
    left_out = (fit.reject != 1) & np.isfinite(fit.residual)
    norm = matplotlib.colors.Normalize(np.nanmin(fit.order), np.nanmax(fit.order))
    limit = _residual_limit(fit.residual[used])
    points = _order_scatter(left, fit.x[used], fit.residual[used], fit.order[used], "used", norm)
    _marked(left, fit.x[left_out], fit.residual[left_out], limit, "not used", "x", "red")
    left.set_xlabel("X (pixel)")
    left.set_title(f"{title}: {used.sum()} entries used, {(~fit.measured).sum()} not measured")
    if offsets is not None:
        steps = np.diff(np.unique(offsets))
        width = 0.3 * (steps.min() if steps.size else 1.0)
        jitter = width * (np.random.default_rng(1).random(offsets.size) - 0.5)
        _order_scatter(right, (offsets + jitter)[used], fit.residual[used], fit.order[used], "used by offset",
                       norm)
        for s in np.unique(offsets):
            r = fit.residual[used & (offsets == s)]
            if r.size:
                right.errorbar([s], [np.mean(r)], yerr=[np.sqrt(np.mean(r * r))], fmt="s", color="black",
                               capsize=4, markersize=4)
        right.set_xlabel("slit offset (Y - Y of the line in the line table)")
        right.set_title("by slit offset: mean and rms")
    else:
        right.text(0.5, 0.5, "slit offsets unknown:\nthe tables do not match", ha="center",
                   transform=right.transAxes)
    for ax in (left, right):
        ax.axhline(0.0, color="black", linewidth=0.6)
        ax.set_ylim(-limit, limit)
        ax.set_ylabel("RESIDUAL (Å)")
    left.legend(loc="upper right", markerscale=2)
    fig.colorbar(points, ax=right, label="order")
    return fig


def _stretch(pixels):
    """A log stretch above the background (the median)."""
    lifted = pixels - np.nanmedian(pixels)
    return np.log10(np.clip(np.nan_to_num(lifted, nan=0.0), 1.0, None))


def frame_extent(shape, start, step):
    """imshow's extent of a frame of shape (ny, nx) whose first pixel's
    centre is at start with the pixel step step: the outer pixel edges."""
    ny, nx = shape
    (x0, y0), (dx, dy) = start, step
    return [x0 - 0.5 * dx, x0 + (nx - 0.5) * dx, y0 - 0.5 * dy, y0 + (ny - 0.5) * dy]


def show_window(full, part, extent, window, colour):
    """The whole frame in the axes full, with the region window outlined
    in colour, and that region alone in the axes part."""
    full.set_xlim(extent[0], extent[1])
    full.set_ylim(extent[2], extent[3])
    full.add_patch(matplotlib.patches.Rectangle((window[0], window[2]), window[1] - window[0],
                                                window[3] - window[2], fill=False, edgecolor=colour))
    part.set_xlim(window[0], window[1])
    part.set_ylim(window[2], window[3])


def _lamp_view(frame, zoom):
    """The lamp frame's picture: its log stretch, extent, the stretch's
    top for the grey scale and the region of zoom pixels at its centre."""
    image = _stretch(frame.pixels)
    ny, nx = image.shape
    (x0, y0), (dx, dy) = frame.start, frame.step
    extent = frame_extent(image.shape, frame.start, frame.step)
    top = max(np.percentile(image, 99.8), 0.5)
    cx, cy = x0 + 0.5 * (nx - 1) * dx, y0 + 0.5 * (ny - 1) * dy
    window = [cx - 0.5 * zoom[0] * dx, cx + 0.5 * zoom[0] * dx, cy - 0.5 * zoom[1] * dy, cy + 0.5 * zoom[1] * dy]
    return image, extent, top, window


def lamp_picture(frame, fit, zoom=(300, 200)):
    """The lamp frame (log stretch) with the lines of the line table: where
    they were measured (XC, Y) and, marked apart, those not measured (X,
    Y); the full frame and a region at its centre."""
    fig, (full, part) = plt.subplots(1, 2, figsize=(15, 7.5), layout="constrained",
                                     gridspec_kw={"width_ratios": [1, 1]})
    image, extent, top, window = _lamp_view(frame, zoom)
    measured = fit.measured
    for ax, prefix in ((full, ""), (part, "zoom: ")):
        ax.imshow(image, origin="lower", extent=extent, cmap="gray", vmin=0.0, vmax=top, aspect="auto",
                  interpolation="antialiased" if ax is full else "nearest")
        inside = np.ones(fit.x.size, bool) if ax is full else (
            (fit.x >= window[0]) & (fit.x <= window[1]) & (fit.y >= window[2]) & (fit.y <= window[3]))
        size = 10 if ax is full else 60
        a = ax.scatter(fit.xc[measured & inside], fit.y[measured & inside], s=size, facecolors="none",
                       edgecolors="lime", linewidths=0.7, label=f"measured ({(measured & inside).sum()})")
        a.set_gid(prefix + "measured")
        b = ax.scatter(fit.x[~measured & inside], fit.y[~measured & inside], s=size * 1.5, marker="x",
                       c="red", linewidths=1.0, label=f"not measured ({(~measured & inside).sum()})")
        b.set_gid(prefix + "not measured")
        ax.set_xlabel("x (pixel)")
        ax.set_ylabel("y (pixel)")
        ax.legend(loc="upper right", framealpha=0.8)
    show_window(full, part, extent, window, "orange")
    full.set_title(f"{frame.path}: log stretch above the background")
    part.set_title(f"the region of {zoom[0]} x {zoom[1]} pixels at the centre")
    return fig


def _per_order(ax, frame, gid, cmap, **style):
    for o in range(frame.norders):
        (line,) = ax.plot(frame.wavelengths(o), frame.row(o), color=cmap(o / max(1, frame.norders - 1)),
                          linewidth=0.8, **style)
        line.set_gid(gid)


def response_picture(flux, photon, true_flux_response):
    """The flux response and the photon response, order by order, against
    wavelength; the true flux response dashed when known."""
    panels = 2 if photon is not None else 1
    fig, axes = plt.subplots(panels, 1, figsize=(11, 4.2 * panels), layout="constrained", squeeze=False)
    cmap = plt.get_cmap(ORDER_COLOURS)
    top = axes[0][0]
    _per_order(top, flux, "flux response", cmap)
    if true_flux_response is not None:
        for o in range(true_flux_response.norders):
            (line,) = top.plot(true_flux_response.wavelengths(o), true_flux_response.row(o), "k--",
                               linewidth=0.6)
            line.set_gid("true flux response")
        top.plot([], [], "k--", linewidth=0.6, label="true response")
        top.legend(loc="upper right")
    top.set_ylabel("(counts s-1 Å-1) / (erg cm-2 s-1 Å-1)")
    top.set_title(f"flux response {flux.frame.path}: {flux.norders} orders")
    if photon is not None:
        bottom = axes[1][0]
        _per_order(bottom, photon, "photon response", cmap)
        bottom.set_ylabel("counts per photon")
        bottom.set_title(f"photon response {photon.frame.path}")
    axes[-1][0].set_xlabel("wavelength (Å)")
    return fig


def spectrum_picture(spectrum, true_flux, margin):
    """A calibrated spectrum, every row of every order, against
    wavelength; with the true flux, that too and the relative deviation
    (the order ends left out of the report shaded), on a log scale."""
    panels = 2 if true_flux is not None else 1
    fig, axes = plt.subplots(panels, 1, figsize=(11, 3.2 + 2.6 * panels), layout="constrained",
                             squeeze=False, sharex=True, gridspec_kw={"height_ratios": [3, 2][:panels]})
    top = axes[0][0]
    cmap = plt.get_cmap("tab10")
    for o in range(spectrum.norders):
        for q in range(spectrum.rows_per_order):
            (line,) = top.plot(spectrum.wavelengths(o), spectrum.row(o, q), color=cmap(o % 10), linewidth=0.7)
            line.set_gid("calibrated")
    top.set_ylabel("flux (erg cm-2 s-1 Å-1)")
    rows = f", {spectrum.rows_per_order} rows per order" if spectrum.rows_per_order > 1 else ""
    top.set_title(f"{spectrum.frame.path}: {spectrum.norders} orders{rows}")
    if true_flux is not None:
        deviation = axes[1][0]
        for o in range(true_flux.norders):
            lam, truth = true_flux.wavelengths(o), true_flux.row(o)
            (line,) = top.plot(lam, truth, color="black", linewidth=0.5)
            line.set_gid("true flux")
            n = min(lam.size, spectrum.nptot[o])
            for q in range(spectrum.rows_per_order):
                off = np.abs(spectrum.row(o, q)[:n] / truth[:n] - 1.0)
                (line,) = deviation.plot(lam[:n], np.clip(np.nan_to_num(off, nan=1.0), DEVIATION_FLOOR, None),
                                         ".", color=cmap(o % 10), markersize=1.5, markeredgewidth=0)
                line.set_gid("deviation")
            edge = int(np.ceil(margin * n))
            if edge > 0 and n > 0:
                deviation.axvspan(lam[0], lam[min(edge, n - 1)], color="0.85", linewidth=0)
                deviation.axvspan(lam[max(n - edge, 0)], lam[n - 1], color="0.85", linewidth=0)
        top.plot([], [], color="black", linewidth=0.5, label="true flux")
        top.legend(loc="upper right")
        deviation.set_yscale("log")
        deviation.set_ylabel(f"|calibrated / true - 1|\n(at least {DEVIATION_FLOOR:g})")
        deviation.set_title(f"order ends shaded: {margin:.0%} of each order, left out of the report")
    axes[-1][0].set_xlabel("wavelength (Å)")
    return fig


def line_centres_picture(table):
    """The centres of the object's narrow lines against their true
    wavelengths, as the 3D and the 2D solution put them (DPX_3D, DPX_2D of
    tembrix_sample chain's line_centres table), in pixels and km/s, with
    each solution's median; a histogram of both beside."""
    fig, axes = plt.subplots(2, 2, figsize=(12, 7.5), layout="constrained", sharex="col",
                             gridspec_kw={"width_ratios": [3, 1]})
    lam = table.column("LAMBDA")
    colours = {"3D": "tab:blue", "2D": "tab:orange"}
    for row, (unit, label) in enumerate((("DPX", "pixels"), ("DKMS", "km/s"))):
        ax, hist = axes[row]
        for solution, colour in colours.items():
            d = table.column(f"{unit}_{solution}")
            ok = np.isfinite(d)
            if not ok.any():
                continue
            median = float(np.median(d[ok]))
            points = ax.scatter(lam[ok], d[ok], s=8, color=colour, linewidths=0,
                                label=f"coef_{solution}: {ok.sum()} lines, median {median:+.4f}")
            points.set_gid(f"coef_{solution}" if row == 0 else f"coef_{solution} km/s")
            ax.axhline(median, color=colour, linewidth=1.0)
            hist.hist(d[ok], bins=30, orientation="horizontal", color=colour, alpha=0.5)
        ax.axhline(0.0, color="black", linewidth=0.5)
        ax.set_ylabel(f"centre - true ({label})")
        ax.legend(loc="upper right", fontsize="small")
        hist.set_xlabel("lines")
    axes[0][0].set_title("narrow lines of the calibrated object: the slit tilt's bias with coef_2D, "
                         "none with coef_3D at the object's offset")
    axes[1][0].set_xlabel("true wavelength (Å)")
    return fig


def spectrum_truth_picture(spectrum, truth):
    """A calibrated spectrum against its true flux where that is compared
    (the truth frame NaN elsewhere: near the absorption lines), and
    |calibrated / true - 1| there on a log scale with its median and 99th
    percentile."""
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(12, 8), layout="constrained", sharex=True,
                                      gridspec_kw={"height_ratios": [3, 2]})
    cmap = plt.get_cmap("tab10")
    deviations = []
    for o in range(spectrum.norders):
        lam = spectrum.wavelengths(o)
        for q in range(spectrum.rows_per_order):
            # A bin of exactly 0 holds no measurement (an order's end beyond
            # the row at the object's offset): a gap, not a drop to zero.
            values = spectrum.row(o, q)
            (line,) = top.plot(lam, np.where(values == 0.0, np.nan, values), color=cmap(o % 10), linewidth=0.6)
            line.set_gid("calibrated")
        n = min(lam.size, truth.nptot[o])
        true = truth.row(o)[:n]
        (line,) = top.plot(lam[:n], true, color="black", linewidth=0.5)
        line.set_gid("true flux")
        ok = np.isfinite(true) & (true != 0)
        off = np.abs(spectrum.row(o)[:n][ok] / true[ok] - 1.0)
        (line,) = bottom.plot(lam[:n][ok], np.clip(off, DEVIATION_FLOOR, None), ".", color=cmap(o % 10),
                              markersize=1.5, markeredgewidth=0)
        line.set_gid("deviation")
        deviations.append(off)
    top.plot([], [], color="black", linewidth=0.5, label="true flux (gaps: the absorption lines, left out)")
    top.legend(loc="upper right")
    top.set_ylabel("flux (erg cm-2 s-1 Å-1)")
    top.set_title(f"{spectrum.frame.path}: {spectrum.norders} orders against the true flux")
    d = np.concatenate(deviations) if deviations else np.array([])
    if d.size:
        for q, style in ((50, "-"), (99, "--")):
            value = float(np.percentile(d, q))
            bottom.axhline(value, color="black", linestyle=style, linewidth=0.8,
                           label=f"{'median' if q == 50 else '99th percentile'} {value:.2%}")
        bottom.legend(loc="upper right")
    bottom.set_yscale("log")
    bottom.set_ylabel("|calibrated / true - 1|")
    bottom.set_xlabel("wavelength (Å)")
    return fig


def identified_picture(frame, table, zoom=(300, 200)):
    """identify's line table over the lamp frame (log stretch): each line
    circled at (X, YCC) in the colour of its order, the whole frame and a
    region at its centre with the lines' wavelengths."""
    order, x, y, lam = (table.column(c) for c in ("order", "X", "YCC", "lambda"))
    fig, (full, part) = plt.subplots(1, 2, figsize=(15, 7.5), layout="constrained")
    image, extent, top, window = _lamp_view(frame, zoom)
    inside = (x >= window[0]) & (x <= window[1]) & (y >= window[2]) & (y <= window[3])
    norm = matplotlib.colors.Normalize(np.nanmin(order), np.nanmax(order)) if order.size else None
    for ax, shown, prefix, size in ((full, np.ones(x.size, bool), "", 14), (part, inside, "zoom: ", 90)):
        ax.imshow(image, origin="lower", extent=extent, cmap="gray", vmin=0.0, vmax=top, aspect="auto",
                  interpolation="antialiased" if ax is full else "nearest")
        edges = plt.get_cmap(ORDER_COLOURS)(norm(order[shown])) if norm is not None else "lime"
        points = ax.scatter(x[shown], y[shown], s=size, facecolors="none", edgecolors=edges, linewidths=1.0,
                            label=f"identified ({shown.sum()})")
        points.set_gid(prefix + "identified")
        ax.set_xlabel("x (pixel)")
        ax.set_ylabel("y (pixel)")
        ax.legend(loc="upper right", framealpha=0.8)
    for xi, yi, li in zip(x[inside], y[inside], lam[inside]):
        part.annotate(f"{li:.3f}", (xi, yi), xytext=(4, 6), textcoords="offset points", color="yellow", fontsize=7)
    show_window(full, part, extent, window, "orange")
    counts = np.unique(order, return_counts=True)[1] if order.size else np.array([0])
    full.set_title(f"{table.path} over {frame.path}: {x.size} lines in {counts.size if order.size else 0} orders, "
                   f"{counts.min()} to {counts.max()} per order")
    part.set_title(f"the region of {zoom[0]} x {zoom[1]} pixels at the centre, with the lines' wavelengths")
    return fig
