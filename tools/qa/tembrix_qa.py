#!/usr/bin/env python3
"""tembrix_qa -- quality pictures, verdicts and a report from the suite's outputs.

Turns ordertrace's order table over the flat field, the extracted
frames and an order's extraction residuals, identify's and arcsolve's
line tables, the lamp frame, fluxgain's responses with the standard star
it came from, and calibrated spectra into PNG pictures, one verdict per
step (pass, warn or fail against documented limits, from the outputs
alone), the run's settings and versions, a short report and one HTML
page that gathers them.  With the truth of a generated sample (the
lamp's true solution, the object's true flux) the report also says how
far the results lie from it, in a section of its own; for the chain from
raw frames it draws the centres of the object's narrow lines with both
solutions and the calibrated object against its truth, and adds the
chain's own report.  Every input is optional; give those you have:

  tembrix_qa.py --out qa --orders orders --flat flat --expected-orders 36 \\
                --lines lines_out --line-table identified --lamp lamp --identified identified \\
                --arcsolve-log arcsolve.log --extracted star_ext object_ext \\
                --response response_star --spectrum object_cal

Names of frames and tables follow the suite's rule: a name without an
extension means NAME.fits.  Written into --out: traces.png and
traces_M1-M2.png (bands of orders), extraction.png, residuals.png,
residuals_3d.png, lamp.png, identified.png, arc_orders.png and
arc_M1-M2.png (per order), response.png, standard.png and
standard_M1-M2.png, spectrum_NAME.png and overlap_NAME.png (one each per
spectrum), chain_spectrum.png, line_centres.png, report.txt,
verdicts.json, pictures.json (what each picture shows) and index.html.
Exit status 0 whatever the verdicts; 2 with one line on standard error
when an input cannot be used (nothing is written then).
"""

import argparse
import html
import json
import multiprocessing
import os
import sys

import numpy as np

import qa_figures as fig
import qa_inputs as inp
import qa_measures as me
import qa_orders as orders
import qa_panels as panels
import qa_plots as plots
import qa_settings as settings
import qa_verdicts as verdicts


def parse_arguments(argv):
    p = argparse.ArgumentParser(prog="tembrix_qa", description=__doc__.split("\n\n")[1],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True, help="folder for the pictures, report and page (made if missing)")
    o = p.add_argument_group("orders")
    o.add_argument("--orders", help="order table (ordertrace's OUT_T)")
    o.add_argument("--flat", help="the flat field the orders were traced on (ordertrace's IN_F)")
    o.add_argument("--expected-orders", type=int, metavar="N",
                   help="the orders the instrument puts on the detector, for ordertrace's verdict")
    o.add_argument("--raw", help="a raw frame extract extracted (IN_S)")
    o.add_argument("--model", help="extract's model of it (OUT_M)")
    o.add_argument("--order", type=int, help="the order whose residuals are shown (default: the table's middle one)")
    o.add_argument("--extracted", nargs="+", default=[], action="extend", metavar="FRAME",
                   help="extracted frames (extract's OUT_S), for the orders without signal")
    a = p.add_argument_group("arcsolve")
    a.add_argument("--lines", help="output line table (OUT_T)")
    a.add_argument("--lines-3d", help='the slit pass\'s table (default: OUT_T with "_3D")')
    a.add_argument("--line-table", help="input line table (IN_T), for coef_2D and coef_3D")
    a.add_argument("--lamp", help="lamp frame (IN_W)")
    a.add_argument("--arcsolve-log", nargs="+", default=[], action="extend", metavar="FILE",
                   help="arcsolve's standard output or its TEMBRIX_LOG file, for the pass lines (both hold "
                        "them all; a file that repeats another's lines adds nothing)")
    a.add_argument("--truth", help="the generated lamp's truth (lamp_truth.txt)")
    a.add_argument("--identified", help="identify's line table (its OUT_T), drawn over --lamp")
    f = p.add_argument_group("flux")
    f.add_argument("--response", help="flux response (fluxgain's OUT_F); the standard star it came from is "
                                      "read as fluxgain's keyword file names it")
    f.add_argument("--photon", help="photon response (fluxgain's OUT_P)")
    f.add_argument("--true-response", help="the true flux response of a generated sample")
    f.add_argument("--spectrum", nargs="+", default=[], action="extend", metavar="FRAME",
                   help="calibrated spectra (OUT_S of fluxapply or fluxapply_rows)")
    f.add_argument("--true-flux", help="the object's true flux, one row per order (object_true)")
    f.add_argument("--margin", type=float, default=0.05,
                   help="fraction of each order left out at both ends in the flux figures (0.05)")
    v = p.add_argument_group("settings and verdicts")
    v.add_argument("--keys", nargs="+", default=[], action="extend", metavar="FILE",
                   help="keyword files of the steps (those the outputs' HISTORY cards name are found alone)")
    v.add_argument("--limit", action="append", default=[], metavar="KEY=PASS,WARN",
                   help="a check's limits instead of the documented ones (docs/guide.md, \"Verdicts\")")
    v.add_argument("--no-pictures", action="store_true",
                   help="verdicts, report and page without pictures (quick)")
    v.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)), metavar="N",
                   help="pictures drawn by N processes at once (default: the CPUs this process may use)")
    c = p.add_argument_group("the chain from raw frames (tools/chain.sh, tembrix_sample chain)")
    c.add_argument("--chain-report", metavar="FILE", help="tembrix_sample chain's report, added to this one")
    c.add_argument("--line-centres", metavar="TABLE",
                   help="the narrow lines' centres with both solutions (tembrix_sample chain's line_centres)")
    c.add_argument("--spectrum-truth", nargs=2, metavar=("FRAME", "TRUTH"),
                   help="a calibrated spectrum and its true flux on its grid, NaN where not compared "
                        "(tembrix_sample chain's OBJECT_true)")
    args = p.parse_args(argv)
    if args.jobs < 1:
        p.error(f"--jobs: {args.jobs}: at least 1 process draws the pictures")
    if not (args.lines or args.lamp or args.response or args.spectrum or args.orders or args.line_centres
            or args.spectrum_truth or args.chain_report or args.extracted or args.keys):
        p.error("nothing to look at: give --orders, --lines, --lamp, --extracted, --response, --spectrum, --keys "
                "or the chain's outputs")
    if (args.flat or args.raw or args.model or args.order is not None or args.expected_orders is not None) \
            and not args.orders:
        p.error("--flat, --raw, --model, --order and --expected-orders need --orders")
    if bool(args.raw) != bool(args.model):
        p.error("--raw and --model go together: the residuals are the raw frame less the model")
    if args.lines_3d and not args.lines:
        p.error("--lines-3d needs --lines (the slit offsets come from both)")
    if args.truth and not (args.lines and args.line_table):
        p.error("--truth needs --lines and --line-table (the solutions are in the line table)")
    if args.identified and not args.lamp:
        p.error("--identified needs --lamp (the lines are drawn over it)")
    if args.true_flux and not args.spectrum:
        p.error("--true-flux needs --spectrum")
    if not 0.0 <= args.margin < 0.5:
        p.error(f"--margin {args.margin}: must lie from 0 up to 0.5")
    return args


def slit_table_name(lines):
    """arcsolve's name for the slit pass's table: "_3D" before the
    extension of the last path component, else at the end."""
    head, base = os.path.split(lines)
    stem, dot, ext = base.rpartition(".") if "." in base.lstrip(".") else (base, "", "")
    return os.path.join(head, f"{stem}_3D{dot}{ext}")


# --------------------------------------------------------------- gather --

class Inputs:
    """Everything read and measured, before anything is written."""


def read_inputs(args):
    i = Inputs()
    i.orders = orders.OrderTable(inp.read_table(args.orders)) if args.orders else None
    i.flat = inp.read_frame(args.flat) if args.flat else None
    i.raw = inp.read_frame(args.raw) if args.raw else None
    i.model = inp.read_frame(args.model) if args.model else None
    for frame in (i.flat, i.raw, i.model):
        if frame is not None:
            orders.check_frame(frame, i.orders)
    i.order = None
    if i.raw is not None:
        i.order = args.order if args.order is not None else int(i.orders.order[i.orders.order.size // 2])
        i.orders.index(i.order)
    i.extracted = [inp.read_frame(n) for n in args.extracted]
    i.lines = fig.LineFit(inp.read_table(args.lines)) if args.lines else None
    i.lines_path = inp.file_name(args.lines) if args.lines else None
    i.lines_3d, i.lines_3d_path = None, None
    if args.lines:
        name = args.lines_3d or slit_table_name(args.lines)
        if args.lines_3d or os.path.isfile(inp.file_name(name)):
            i.lines_3d, i.lines_3d_path = fig.LineFit(inp.read_table(name)), inp.file_name(name)
    line_table = inp.read_table(args.line_table) if args.line_table else None
    i.coef_2d = fig.coefficients(line_table, "coef_2D", 25)
    i.coef_3d = fig.coefficients(line_table, "coef_3D", 35)
    i.offsets = fig.slit_offsets(i.lines, i.lines_3d) if i.lines_3d is not None else None
    i.lamp = inp.read_frame(args.lamp) if args.lamp else None
    if i.lamp is not None and i.orders is not None:
        orders.check_frame(i.lamp, i.orders)
    i.identified = inp.read_table(args.identified) if args.identified else None
    i.passes = inp.read_pass_lines(args.arcsolve_log)
    i.truth = fig.Truth(inp.read_truth(args.truth)) if args.truth else None
    order_frame = lambda name: inp.OrderFrame(inp.read_frame(name)) if name else None
    i.response, i.photon = order_frame(args.response), order_frame(args.photon)
    i.true_response = order_frame(args.true_response)
    i.spectra = [order_frame(s) for s in args.spectrum]
    i.true_flux = order_frame(args.true_flux)
    i.chain_report = read_text_lines(args.chain_report) if args.chain_report else []
    i.line_centres = inp.read_table(args.line_centres) if args.line_centres else None
    if i.line_centres is not None:
        for label in ("LAMBDA", "DPX_3D", "DPX_2D", "DKMS_3D", "DKMS_2D"):
            i.line_centres.column(label)  # refused now, not halfway through the pictures
    i.spectrum_truth = tuple(order_frame(n) for n in args.spectrum_truth) if args.spectrum_truth else None
    if i.spectrum_truth is not None and i.spectrum_truth[0].norders != i.spectrum_truth[1].norders:
        raise inp.InputError(f"{i.spectrum_truth[1].frame.path}: not the orders of {i.spectrum_truth[0].frame.path}")
    i.runs = settings.runs_of(input_files(args))
    i.keyword_files = settings.keyword_files(args.keys, i.runs)
    i.limits = verdicts.default_limits()
    verdicts.apply_limit_options(i.limits, args.limit)
    measure(i)
    return i


def read_text_lines(path):
    if not os.path.isfile(path):
        raise inp.InputError(f"{path}: no such file")
    with open(path) as f:
        return [line.rstrip("\n") for line in f]


def measure(i):
    """What the verdicts and the per-order pictures need, measured once."""
    i.arc = me.ArcLines(i.lines, i.coef_2d) if i.lines is not None else None
    i.arc_3d = me.ArcLines(i.lines_3d, i.coef_2d, recompute=False) if i.lines_3d is not None else None
    i.lamp_offsets = None
    if i.arc is not None and i.lamp is not None and i.orders is not None and i.coef_2d is not None:
        i.lamp_offsets = me.lamp_line_offsets(i.lamp, i.orders, i.arc)
    i.standard, i.standard_note = None, ""
    if i.response is not None:
        i.standard, i.standard_note = read_standard(i)
    i.overlaps = [me.overlaps(s) for s in i.spectra]


def read_standard(i):
    """The standard star the response came from, as fluxgain's keyword
    file names it: (StandardStar, note), or (None, why not)."""
    made_by = settings.runs_of([i.response.frame.path])
    keys, note = settings.fluxgain_keywords(made_by, i.keyword_files)
    if keys is None:
        return None, note
    try:
        near = [i.response.frame.path]
        star = inp.OrderFrame(inp.read_frame(keys.frame_name("IN_S", near)))
        flux = inp.read_table(keys.frame_name("IN_F", near))
        extinction = inp.read_table(keys.frame_name("IN_E", near))
        column = keys.values.get("IN_COL")
        if not column:
            raise inp.InputError(f"{keys.path}: no keyword IN_COL")
        airmass, gain, _, exptime = settings.numbers(keys.values.get("INPUTR"), 4)
        if gain <= 0.0 or exptime <= 0.0:
            raise inp.InputError(f"{keys.path}: INPUTR gives no gain or exposure time")
        standard = me.StandardStar(star, flux, extinction, column, airmass, gain, exptime)
    except inp.InputError as e:
        return None, f"{keys.path}: {e}"
    standard.grid_error = grid_difference(star, i.response)
    return standard, f"from {keys.path}{note}"


def grid_difference(star, response):
    """Why the response does not lie on the star's wavelength grid, or ""."""
    if star.norders != response.norders:
        return f"{response.norders} orders, the star {star.frame.path} has {star.norders}"
    if abs(star.step - response.step) > 1e-6 * abs(star.step):
        return f"STEP(1) {response.step:g}, the star's {star.step:g}"
    for o in range(star.norders):
        if star.nptot[o] != response.nptot[o] or abs(star.wstart[o] - response.wstart[o]) > 1e-3 * abs(star.step):
            return f"order {star.order_number(o)} is not on the star's grid"
    return ""


def judge(i, args):
    v = verdicts.Verdicts(i.limits)
    if i.orders is not None:
        verdicts.judge_ordertrace(v, i.orders, args.expected_orders)
    if i.extracted or i.model is not None:
        verdicts.judge_extract(v, i.extracted, i.model)
    if i.identified is not None:
        verdicts.judge_identify(v, i.identified, i.orders)
    if i.arc is not None:
        verdicts.judge_arcsolve(v, i.arc, i.arc_3d, i.orders, i.lamp_offsets, i.limits)
    if i.response is not None:
        if i.standard is None:
            v.note("response_scatter", f"not judged: {i.standard_note}")
        elif i.standard.grid_error:
            v.add("response_scatter", float("inf"), f"{i.response.frame.path}: {i.standard.grid_error}")
        else:
            verdicts.judge_fluxgain(v, i.standard, i.response, i.standard_note)
    for spectrum, pairs in zip(i.spectra, i.overlaps):
        if pairs:
            verdicts.judge_overlaps(v, spectrum.frame.path, pairs, i.limits)
        else:
            v.note("overlap", f"{spectrum.frame.path}: no neighbouring orders overlap")
    verdicts.judge_versions(v, i.runs)
    return v


# --------------------------------------------------------------- report --

def report_lines(i, args):
    lines = []
    if i.orders is not None:
        t = i.orders
        height = np.mean(t.edge_hi - t.edge_lo)
        lines.append(f"order table ({t.path}): {t.order.size} orders, {t.order.min()}-{t.order.max()}, slit "
                     f"{height:.2f} high, centre rms median {np.nanmedian(t.rms):.4f}, largest {np.nanmax(t.rms):.4f} "
                     "(world y)")
    if i.raw is not None:
        data, fitted, _, x = orders.order_window(i.raw, i.model, i.orders, i.orders.index(i.order))
        st = orders.residual_statistics(data, fitted)
        lines.append(f"order {i.order} of {i.raw.path} less the model {i.model.path} over {x.size} columns: robust "
                     f"sigma {st['sigma']:.4g} counts (the model's peak {st['peak']:.4g}), {st['left out']} pixels "
                     "left out")
    if i.passes:
        lines.append("arcsolve passes            radius   lines   rms (A)")
        for name, radius, count, rms in i.passes:
            label = {"guess": "guess", "final": "radius pass", "slit": "slit (no cleaning)"}[name]
            lines.append(f"  {label:<24} {radius:6d} {count:7d}   {rms:.6f}")
    if i.lines is not None:
        stats = i.lines.statistics(i.lines.dispersion(i.coef_2d))
        if stats is None:
            lines.append(f"final solution: no line used ({i.lines_path})")
        else:
            lines.append(f"final solution ({i.lines_path}): {stats['lines']} lines, rms {stats['angstrom']:.6f} A"
                         f" = {stats['pixels']:.4f} pixel = {stats['km_s']:.4f} km/s")
        if i.lines_3d is not None:
            # Per pixel as the two-dimensional solution has it: the slit
            # terms change the wavelength, hardly its step.
            s3 = i.lines_3d.statistics(i.lines_3d.dispersion(i.coef_2d))
            if s3 is not None:
                lines.append(f"slit solution ({i.lines_3d_path}): {s3['lines']} entries, rms "
                             f"{s3['angstrom']:.6f} A = {s3['pixels']:.4f} pixel = {s3['km_s']:.4f} km/s")
    for spectrum, pairs in zip(i.spectra, i.overlaps):
        if pairs:
            values = np.array([p.value for p in pairs])
            lines.append(f"overlap of neighbouring orders in {spectrum.frame.path}: {len(pairs)} pairs, order m / "
                         f"m + 1 median {np.median(values):.4f}, from {values.min():.4f} to {values.max():.4f}")
    return lines


def truth_report_lines(i, args):
    """The figures against a generated sample's truth, and the chain's
    own report."""
    lines = truth_lines(i) if i.truth is not None else []
    for spectrum, path in zip(i.spectra, args.spectrum):
        if i.true_flux is None:
            continue
        d = fig.flux_deviation(spectrum, i.true_flux, args.margin)
        if d is not None:
            lines.append(f"flux {spectrum.frame.path} against the true flux ({d['pixels']} pixels, "
                         f"{args.margin:.0%} of each order left out at both ends): |calibrated/true - 1| "
                         f"median {d['median']:.2e}, 99th percentile {d['p99']:.2e}")
    return lines + i.chain_report


def truth_lines(i):
    npix1 = int(i.truth.npix[0]) if i.truth.npix else (i.lamp.pixels.shape[1] if i.lamp is not None else
                                                     int(np.nanmax(i.lines.x)))
    errors = fig.truth_errors(i.truth, npix1, i.coef_2d, i.coef_3d, i.offsets)
    orders = f"orders {int(i.truth.orders[0])}-{int(i.truth.orders[-1])}, x = 1-{npix1}"
    lines = []
    if "2D" in errors:
        e = errors["2D"]
        lines.append(f"coef_2D against the truth ({orders}): largest error {e['largest']:.3f} pixel, "
                     f"rms {e['rms']:.3f} pixel")
    for s, e in errors.get("3D", {}).items():
        lines.append(f"coef_3D against the truth at slit offset {s:+g}: largest error {e['largest']:.3f} pixel, "
                     f"rms {e['rms']:.3f} pixel")
    return lines


def settings_lines(i):
    """The tool's source version, each output's runs and the keyword files."""
    lines = [f"tembrix_qa of tembrix {settings.suite_version() or '(version unknown)'}"]
    carriers = []
    for run in i.runs:
        if run.carrier not in carriers:
            carriers.append(run.carrier)
    for carrier in carriers:
        runs = [r for r in i.runs if r.carrier == carrier]
        lines.append(f"{carrier}: " + "; ".join(f"{r.program} {r.version}"
                                                 + (f" ({r.source})" if r.source else "") for r in runs))
    for k in i.keyword_files:
        lines.append(f"keyword file {k.path} ({k.program or 'program unknown'}): "
                     + ", ".join(f"{n} = {v}" for n, v in k.values.items()))
    return lines


# ------------------------------------------------------------- pictures --

SECTIONS = (("ordertrace", "Orders: ordertrace"), ("extract", "Extraction: extract"),
            ("identify", "Line identification: identify"), ("arcsolve", "Wavelength solution: arcsolve"),
            ("fluxgain", "Response: fluxgain"), ("fluxapply", "Calibrated spectra: fluxapply"),
            ("truth", "Against the truth (a generated sample)"))


def group_name(prefix, numbers, first, end):
    """The file of a picture of orders numbers[first:end]: PREFIX_LOW-HIGH.png."""
    group = [int(n) for n in numbers[first:end]]
    return f"{prefix}_{min(group)}-{max(group)}.png"


def pictures(i, args):
    """(file, caption, section, make) of every picture the inputs allow;
    make() draws the figure, one at a time (each name a make() reads is
    bound once, or passed as a default where a loop changes it)."""
    out = []
    limit = i.limits
    if i.flat is not None:
        out.append(("traces.png", f"The orders of {i.orders.path} on the flat field {i.flat.path}", "ordertrace",
                    lambda: orders.trace_picture(i.flat, i.orders)))
        for first, end in me.order_groups(i.orders.order.size):
            out.append((group_name("traces", i.orders.order, first, end),
                        f"Orders {i.orders.order[first]} to {i.orders.order[end - 1]} over the flat field",
                        "ordertrace", lambda f=first, e=end: panels.trace_band(i.flat, i.orders, f, e)))
    if i.raw is not None:
        out.append(("extraction.png", f"Order {i.order} of {i.raw.path} less the model {i.model.path}", "extract",
                    lambda: orders.extraction_picture(i.raw, i.model, i.orders, i.order)))
    if i.identified is not None:
        out.append(("identified.png", f"identify's lines of {i.identified.path} over the lamp frame {i.lamp.path}",
                    "identify", lambda: plots.identified_picture(i.lamp, i.identified)))
    if i.lines is not None:
        out.append(("residuals.png", f"Residuals of the final pass ({i.lines_path})", "arcsolve",
                    lambda: plots.residual_picture(i.lines, os.path.basename(i.lines_path))))
        arc_orders = i.orders.order if i.orders is not None else i.arc.orders
        out.append(("arc_orders.png", f"Residuals against order and lines per order ({i.lines_path})", "arcsolve",
                    lambda: panels.arc_by_order(i.arc, arc_orders, limit["arc_fewest"].pass_limit,
                                                limit["arc_rms"].pass_limit)))
        for first, end in me.order_groups(i.arc.orders.size):
            out.append((group_name("arc", i.arc.orders, first, end),
                        f"Orders {i.arc.orders[first]} to {i.arc.orders[end - 1]}: the lamp's lines and their "
                        "residuals against wavelength", "arcsolve",
                        lambda f=first, e=end: panels.arc_panels(i.arc, i.arc.orders[f:e], i.lamp, i.orders,
                                                                 limit["arc_rms"].pass_limit)))
    if i.lines_3d is not None:
        out.append(("residuals_3d.png", f"Residuals of the slit pass ({i.lines_3d_path})", "arcsolve",
                    lambda: plots.residual_3d_picture(i.lines_3d, i.offsets, os.path.basename(i.lines_3d_path))))
    if i.lamp is not None and i.lines is not None:
        out.append(("lamp.png", f"Lines of {i.lines_path} on the lamp frame {i.lamp.path}", "arcsolve",
                    lambda: plots.lamp_picture(i.lamp, i.lines)))
    if i.response is not None:
        out.append(("response.png", "Flux and photon response per order", "fluxgain",
                    lambda: plots.response_picture(i.response, i.photon, i.true_response)))
    if i.standard is not None and not i.standard.grid_error:
        star = i.standard.star
        out.append(("standard.png", f"The standard star {star.frame.path} and its flux table", "fluxgain",
                    lambda: panels.standard_overview(i.standard, i.response)))
        star_orders = [star.order_number(o) for o in range(star.norders)]
        for first, end in me.order_groups(star.norders):
            out.append((group_name("standard", star_orders, first, end),
                        f"Orders {star_orders[first]} to {star_orders[end - 1]}: the standard over its table before "
                        "smoothing, with the smoothed response", "fluxgain",
                        lambda f=first, e=end: panels.standard_panels(i.standard, i.response, f, e,
                                                                      limit["response_scatter"].pass_limit)))
    for spectrum, pairs in zip(i.spectra, i.overlaps):
        name = os.path.splitext(os.path.basename(spectrum.frame.path))[0]
        caption = f"Calibrated spectrum {spectrum.frame.path}" + (" against the true flux" if i.true_flux else "")
        out.append((f"spectrum_{name}.png", caption, "fluxapply",
                    lambda s=spectrum: plots.spectrum_picture(s, i.true_flux, args.margin)))
        if pairs:
            out.append((f"overlap_{name}.png", f"Neighbouring orders of {spectrum.frame.path} where they overlap",
                        "fluxapply", lambda s=spectrum, p=pairs: panels.overlap_picture(
                            s, p, limit["overlap"].pass_limit, limit["overlap"].warn_limit)))
    if i.spectrum_truth is not None:
        spectrum, truth = i.spectrum_truth
        out.append(("chain_spectrum.png", f"Calibrated spectrum {spectrum.frame.path} against its true flux "
                    f"{truth.frame.path}, away from the absorption lines", "truth",
                    lambda s=spectrum, t=truth: plots.spectrum_truth_picture(s, t)))
    if i.line_centres is not None:
        out.append(("line_centres.png", f"Centres of the narrow lines with coef_3D and coef_2D ({i.line_centres.path})",
                    "truth", lambda: plots.line_centres_picture(i.line_centres)))
    return out


# ----------------------------------------------------------------- page --

STATUS_COLOURS = {"pass": "#c8e6c9", "warn": "#ffe0b2", "fail": "#ffcdd2", "info": "#eeeeee"}


def verdict_table(v):
    if not v.checks:
        return "<p>No step could be judged from the inputs given.</p>"
    rows = []
    for step, verdict, checks in v.steps():
        for k, c in enumerate(checks):
            head = (f'<td rowspan="{len(checks)}" style="background:{STATUS_COLOURS[verdict]}"><b>{step}</b><br>'
                    f"{verdict}</td>") if k == 0 else ""
            judged = c.status != "info"
            value, rule = (c.limit.show(c.value), c.limit.rule()) if judged else ("", "")
            rows.append(f"<tr>{head}<td style=\"background:{STATUS_COLOURS[c.status]}\">{c.status}</td>"
                        f"<td>{html.escape(c.limit.label)}</td><td>{html.escape(value)}</td>"
                        f"<td>{html.escape(c.about)}</td><td>{html.escape(rule)}</td>"
                        f"<td><code>{c.key}</code></td></tr>")
    night = v.night() or "none judged"
    return (f'<p class="night" style="background:{STATUS_COLOURS.get(night, "#eeeeee")}">The night from its outputs '
            f"alone: <b>{night}</b></p>\n<table><tr><th>step</th><th>check</th><th>what</th><th>value</th>"
            f"<th>measured on</th><th>limits</th><th>key</th></tr>\n" + "\n".join(rows) + "</table>")


def settings_html(i):
    version = settings.suite_version() or "(version unknown)"
    parts = [f"<p>tembrix_qa of tembrix {html.escape(version)}.</p>"]
    if i.runs:
        rows = "".join(f"<tr><td>{html.escape(r.carrier)}</td><td>{html.escape(r.program)}</td>"
                       f"<td>{html.escape(r.version)}</td><td>{html.escape(r.source)}</td></tr>" for r in i.runs)
        parts.append("<table><tr><th>file</th><th>made by</th><th>version</th><th>keywords</th></tr>"
                     f"{rows}</table>")
    else:
        parts.append("<p>No input carries a HISTORY card of a tembrix program.</p>")
    for k in i.keyword_files:
        parts.append(f"<details><summary>keyword file {html.escape(k.path)} "
                     f"({html.escape(k.program or 'program unknown')})</summary><pre>{html.escape(k.text)}</pre>"
                     "</details>")
    return "\n".join(parts)


def write_page(path, v, report, truth, shown, i, inputs):
    sections = []
    for key, title in SECTIONS:
        items = [(f, c) for f, c, s in shown if s == key]
        if not items:
            continue
        figures = "\n".join(f'<figure><a href="{html.escape(f)}"><img src="{html.escape(f)}" alt="{html.escape(c)}">'
                            f"</a><figcaption>{html.escape(c)}</figcaption></figure>" for f, c in items)
        extra = f"<pre>{html.escape(chr(10).join(truth))}</pre>" if key == "truth" and truth else ""
        sections.append(f"<h2>{html.escape(title)}</h2>\n{extra}\n{figures}")
    if truth and not any(s == "truth" for _, _, s in shown):
        sections.append(f"<h2>{SECTIONS[-1][1]}</h2>\n<pre>{html.escape(chr(10).join(truth))}</pre>")
    text = f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>tembrix quality report</title>
<style>body {{ font-family: sans-serif; margin: 2em; max-width: 1400px; }}
pre {{ background: #f4f4f4; padding: 1em; overflow-x: auto; }}
table {{ border-collapse: collapse; margin: 1em 0; }} td, th {{ border: 1px solid #bbb; padding: 0.3em 0.6em;
text-align: left; vertical-align: top; font-size: 0.9em; }} p.night {{ padding: 0.5em 1em; font-size: 1.2em; }}
img {{ max-width: 100%; border: 1px solid #ccc; }} figure {{ margin: 2em 0; }}</style></head>
<body><h1>tembrix quality report</h1>
<p>From {html.escape(", ".join(inputs))}.</p>
<h2>Verdicts</h2>
{verdict_table(v)}
<p>Each check's limits are documented in docs/guide.md ("Verdicts"); <code>--limit KEY=PASS,WARN</code> changes
them.</p>
<h2>Settings and versions</h2>
{settings_html(i)}
<h2>Report</h2>
<pre>{html.escape(chr(10).join(report))}</pre>
{chr(10).join(sections)}
</body></html>
"""
    with open(path, "w") as f:
        f.write(text)


def input_files(args):
    frames = [args.orders, args.flat, args.raw, args.model, *args.extracted, args.lines, args.lines_3d,
              args.line_table, args.lamp, args.identified, args.response, args.photon, args.true_response,
              *args.spectrum, args.true_flux, args.line_centres, *(args.spectrum_truth or [])]
    return [inp.file_name(n) for n in frames if n] + [p for p in [*args.arcsolve_log, args.truth, args.chain_report]
                                                      if p]


# The pictures a forked process draws: set before the fork, so that the
# children find the figures' inputs in memory without pickling them.
_DRAWN, _OUT = [], None


def _draw(k):
    name, _, _, make = _DRAWN[k]
    return plots.save(make(), os.path.join(_OUT, name))


def draw_pictures(drawn, out, jobs):
    """Draws and writes every picture of drawn (pictures()); returns what
    each shows, by name.  The figures share nothing, so with jobs > 1 they
    are drawn by that many forked processes: matplotlib draws on one core,
    and a night of many orders and objects has dozens of figures."""
    global _DRAWN, _OUT
    _DRAWN, _OUT = drawn, out
    if jobs <= 1 or len(drawn) <= 1:
        shows = [_draw(k) for k in range(len(drawn))]
    else:
        with multiprocessing.get_context("fork").Pool(min(jobs, len(drawn))) as pool:
            shows = pool.map(_draw, range(len(drawn)), chunksize=1)
    return {name: show for (name, _, _, _), show in zip(drawn, shows)}


def main(argv):
    args = parse_arguments(argv)
    try:
        i = read_inputs(args)
        v = judge(i, args)
        report = report_lines(i, args)
        truth = truth_report_lines(i, args)
    except inp.InputError as e:
        print(f"tembrix_qa: {e}", file=sys.stderr)
        return 2
    os.makedirs(args.out, exist_ok=True)
    shown, counts = [], {}
    if not args.no_pictures:
        drawn = pictures(i, args)
        counts = draw_pictures(drawn, args.out, args.jobs)
        shown = [(name, caption, section) for name, caption, section, _ in drawn]
    text = v.lines()
    for heading, block in (("", report), ("against the truth:", truth)):
        if block:
            text += ([""] if text else []) + ([heading] if heading else []) + block
    text += ([""] if text else []) + ["settings and versions:"] + settings_lines(i)
    with open(os.path.join(args.out, "report.txt"), "w") as f:
        f.write("\n".join(text) + "\n")
    with open(os.path.join(args.out, "verdicts.json"), "w") as f:
        json.dump(v.as_dict(), f, indent=1)
    with open(os.path.join(args.out, "pictures.json"), "w") as f:
        json.dump(counts, f, indent=1, sort_keys=True)
    write_page(os.path.join(args.out, "index.html"), v, report, truth, shown, i, input_files(args))
    print("\n".join(text))
    print(f"\npictures: {', '.join(n for n, _, _ in shown) or 'none'}\npage: {os.path.join(args.out, 'index.html')}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
