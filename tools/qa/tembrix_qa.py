#!/usr/bin/env python3
"""tembrix_qa -- quality pictures and a report from the suite's outputs.

Turns ordertrace's order table over the flat field, an order's extraction
residuals, arcsolve's line tables, the lamp frame, fluxgain's responses
and calibrated spectra into PNG pictures, a short report and one HTML
page that gathers them.  With the truth of a generated sample (the lamp's
true solution, the object's true flux) the report also says how far the
results lie from it.  Every input is optional; give those you have:

  tembrix_qa.py --out qa --lines lines_out --line-table lines --lamp lamp \\
                --arcsolve-log arcsolve.out arcsolve.log \\
                --response gain_flux --photon gain_photon --spectrum object_flux

Names of frames and tables follow the suite's rule: a name without an
extension means NAME.fits.  Written into --out: traces.png,
extraction.png, residuals.png, residuals_3d.png, lamp.png, identified.png
(identify's table over the lamp, with --identified), response.png,
spectrum_NAME.png (one per spectrum), report.txt, pictures.json (what
each picture shows) and index.html.  Exit status 0; 2 with one line on
standard error when an
input cannot be used (nothing is written then).
"""

import argparse
import html
import json
import os
import sys

import numpy as np

import qa_figures as fig
import qa_inputs as inp
import qa_orders as orders
import qa_plots as plots


def parse_arguments(argv):
    p = argparse.ArgumentParser(prog="tembrix_qa", description=__doc__.split("\n\n")[1],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True, help="folder for the pictures, report and page (made if missing)")
    o = p.add_argument_group("orders")
    o.add_argument("--orders", help="order table (ordertrace's OUT_T)")
    o.add_argument("--flat", help="the flat field the orders were traced on (ordertrace's IN_F)")
    o.add_argument("--raw", help="a raw frame extract extracted (IN_S)")
    o.add_argument("--model", help="extract's model of it (OUT_M)")
    o.add_argument("--order", type=int, help="the order whose residuals are shown (default: the table's middle one)")
    a = p.add_argument_group("arcsolve")
    a.add_argument("--lines", help="output line table (OUT_T)")
    a.add_argument("--lines-3d", help='the slit pass\'s table (default: OUT_T with "_3D")')
    a.add_argument("--line-table", help="input line table (IN_T), for coef_2D and coef_3D")
    a.add_argument("--lamp", help="lamp frame (IN_W)")
    a.add_argument("--arcsolve-log", nargs="+", default=[], metavar="FILE",
                   help="arcsolve's standard output and its TEMBRIX_LOG file, for the pass lines")
    a.add_argument("--truth", help="the generated lamp's truth (lamp_truth.txt)")
    a.add_argument("--identified", help="identify's line table (its OUT_T), drawn over --lamp")
    f = p.add_argument_group("flux")
    f.add_argument("--response", help="flux response (fluxgain's OUT_F)")
    f.add_argument("--photon", help="photon response (fluxgain's OUT_P)")
    f.add_argument("--true-response", help="the true flux response of a generated sample")
    f.add_argument("--spectrum", nargs="+", default=[], metavar="FRAME",
                   help="calibrated spectra (OUT_S of fluxapply or fluxapply_rows)")
    f.add_argument("--true-flux", help="the object's true flux, one row per order (object_true)")
    f.add_argument("--margin", type=float, default=0.05,
                   help="fraction of each order left out at both ends in the flux figures (0.05)")
    args = p.parse_args(argv)
    if not (args.lines or args.lamp or args.response or args.spectrum or args.orders):
        p.error("nothing to look at: give --orders, --lines, --lamp, --response or --spectrum")
    if (args.flat or args.raw or args.model or args.order is not None) and not args.orders:
        p.error("--flat, --raw, --model and --order need --orders")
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
    """Everything read, before anything is written."""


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
    i.identified = inp.read_table(args.identified) if args.identified else None
    i.passes = inp.read_pass_lines(args.arcsolve_log)
    i.truth = fig.Truth(inp.read_truth(args.truth)) if args.truth else None
    order_frame = lambda name: inp.OrderFrame(inp.read_frame(name)) if name else None
    i.response, i.photon = order_frame(args.response), order_frame(args.photon)
    i.true_response = order_frame(args.true_response)
    i.spectra = [order_frame(s) for s in args.spectrum]
    i.true_flux = order_frame(args.true_flux)
    return i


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
    if i.truth is not None:
        lines += truth_lines(i)
    for spectrum, path in zip(i.spectra, args.spectrum):
        if i.true_flux is None:
            continue
        d = fig.flux_deviation(spectrum, i.true_flux, args.margin)
        if d is not None:
            lines.append(f"flux {spectrum.frame.path} against the true flux ({d['pixels']} pixels, "
                         f"{args.margin:.0%} of each order left out at both ends): |calibrated/true - 1| "
                         f"median {d['median']:.2e}, 99th percentile {d['p99']:.2e}")
    return lines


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


# ------------------------------------------------------------- pictures --

def pictures(i, args):
    """(file, caption, figure) of every picture the inputs allow."""
    out = []
    if i.flat is not None:
        out.append(("traces.png", f"The orders of {i.orders.path} on the flat field {i.flat.path}",
                    orders.trace_picture(i.flat, i.orders)))
    if i.raw is not None:
        out.append(("extraction.png", f"Order {i.order} of {i.raw.path} less the model {i.model.path}",
                    orders.extraction_picture(i.raw, i.model, i.orders, i.order)))
    if i.lines is not None:
        out.append(("residuals.png", f"Residuals of the final pass ({i.lines_path})",
                    plots.residual_picture(i.lines, os.path.basename(i.lines_path))))
    if i.lines_3d is not None:
        out.append(("residuals_3d.png", f"Residuals of the slit pass ({i.lines_3d_path})",
                    plots.residual_3d_picture(i.lines_3d, i.offsets, os.path.basename(i.lines_3d_path))))
    if i.lamp is not None and i.lines is not None:
        out.append(("lamp.png", f"Lines of {i.lines_path} on the lamp frame {i.lamp.path}",
                    plots.lamp_picture(i.lamp, i.lines)))
    if i.identified is not None:
        out.append(("identified.png", f"identify's lines of {i.identified.path} over the lamp frame {i.lamp.path}",
                    plots.identified_picture(i.lamp, i.identified)))
    if i.response is not None:
        out.append(("response.png", "Flux and photon response per order",
                    plots.response_picture(i.response, i.photon, i.true_response)))
    for spectrum in i.spectra:
        name = os.path.splitext(os.path.basename(spectrum.frame.path))[0]
        caption = f"Calibrated spectrum {spectrum.frame.path}" + (" against the true flux" if i.true_flux else "")
        out.append((f"spectrum_{name}.png", caption, plots.spectrum_picture(spectrum, i.true_flux, args.margin)))
    return out


def write_page(path, report, shown, inputs):
    items = "\n".join(f'<figure><a href="{html.escape(f)}"><img src="{html.escape(f)}" alt="{html.escape(c)}">'
                      f"</a><figcaption>{html.escape(c)}</figcaption></figure>" for f, c in shown)
    text = f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>tembrix quality report</title>
<style>body {{ font-family: sans-serif; margin: 2em; max-width: 1400px; }}
pre {{ background: #f4f4f4; padding: 1em; overflow-x: auto; }}
img {{ max-width: 100%; border: 1px solid #ccc; }} figure {{ margin: 2em 0; }}</style></head>
<body><h1>tembrix quality report</h1>
<p>From {html.escape(", ".join(inputs))}.</p>
<h2>Report</h2>
<pre>{html.escape(chr(10).join(report))}</pre>
<h2>Pictures</h2>
{items}
</body></html>
"""
    with open(path, "w") as f:
        f.write(text)


def input_files(args):
    frames = [args.orders, args.flat, args.raw, args.model, args.lines, args.lines_3d, args.line_table, args.lamp,
              args.identified, args.response, args.photon, args.true_response, *args.spectrum, args.true_flux]
    return [inp.file_name(n) for n in frames if n] + [p for p in [*args.arcsolve_log, args.truth] if p]


def main(argv):
    args = parse_arguments(argv)
    try:
        i = read_inputs(args)
        report = report_lines(i, args)
    except inp.InputError as e:
        print(f"tembrix_qa: {e}", file=sys.stderr)
        return 2
    os.makedirs(args.out, exist_ok=True)
    shown, counts = [], {}
    for name, caption, figure in pictures(i, args):
        counts[name] = plots.save(figure, os.path.join(args.out, name))
        shown.append((name, caption))
    with open(os.path.join(args.out, "report.txt"), "w") as f:
        f.write("\n".join(report) + "\n")
    with open(os.path.join(args.out, "pictures.json"), "w") as f:
        json.dump(counts, f, indent=1, sort_keys=True)
    write_page(os.path.join(args.out, "index.html"), report, shown, input_files(args))
    print("\n".join(report))
    print(f"\npictures: {', '.join(n for n, _ in shown)}\npage: {os.path.join(args.out, 'index.html')}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
