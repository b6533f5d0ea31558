// The flux sample: a standard star and an object observed in the orders of
// the lamp sample, extracted and rebinned outside the suite to one
// wavelength step, with the instrument response they were drawn from.
//
// Counts follow the calibration model the flux programs invert:
//   counts = R * (step * t) * (1e-16 * flux) / (10^(X k / 2.5) * gain),
// with R the true response of the order (a blaze on a smooth throughput),
// t the exposure time, X the air mass, k the extinction.  The star's flux
// and the extinction are the natural cubic splines through their tables,
// as the programs read them, so that a perfect calibration recovers the
// object's flux to the precision of single floats.
#pragma once

#include <string>
#include <vector>

#include "tools/sample/lamp.h"

namespace flux_sample {

// The published tables the sample uses, read from the data folder: the
// star's flux (1e-16 erg cm-2 s-1 A-1, from its AB magnitudes) and the
// extinction (magnitudes per air mass) against wavelength (angstrom).
struct Sources {
  std::vector<double> star_lambda, star_flux;
  std::vector<double> extinction_lambda, extinction;
};

// The tables in data_dir (thar.dat is the lamp's, see lamp_wavelengths):
// feige34.dat and kpnoextinct.dat.  Errors as read_text_columns.
Sources read_sources(const std::string& data_dir);

// The thorium-argon wavelengths of data_dir/thar.dat, ascending.
std::vector<double> lamp_wavelengths(const std::string& data_dir);

// The echelle order frame's layout: row o (0-based) holds order
// first_order + o, npix pixels per row, one wavelength step for all.
struct Orders {
  int first_order = 0, norders = 0, npix = 0;
  double step = 0.0;
  std::vector<double> wstart;  // [0..norders-1], a multiple of step
  std::vector<int> nptot;      // [0..norders-1]
};

// The lamp's orders rebinned to step: each order runs over the
// wavelengths the lamp frame shows of it, from its first multiple of step.
Orders orders_of(const lamp::Sample& lamp, double step);

// The true flux response of order o of g at lambda (counts per 1e-16
// erg cm-2 A-1 at one second and gain 1): the echelle's blaze, a sinc^2
// that peaks in the middle of the order and falls to 0.44 at its ends,
// on the throughput of telescope and detector.
double true_response(const Orders& g, int o, double lambda);

// The orders first_order .. first_order + norders - 1 of the lamp's
// frame, laid out as orders_of lays out the lamp's own (an order beyond
// the lamp's runs over the wavelengths the frame's columns show of it).
Orders orders_of(const lamp::Sample& lamp, double step, int first_order, int norders);

// An absorption line of the object: 1 - depth * exp(-(l - lambda)^2 / (2 sigma^2))
// multiplies its continuum (angstrom).
struct AbsorptionLine {
  double lambda, depth, sigma;
};

// The object's lines: H beta, Mg b and Na D, then some 250 narrow lines
// (depth 0.25 to 0.6, sigma 0.035 to 0.065 A) spread over 4380-6340 A,
// at least 2.5 A from each other and clear of the wide ones.
const std::vector<AbsorptionLine>& object_lines();

// The object's continuum, 1e-16 erg cm-2 s-1 A-1: 120 (5000 / lambda)^1.2.
double object_continuum(double lambda);

// The object's true flux, 1e-16 erg cm-2 s-1 A-1: the continuum times
// every line of object_lines.
double object_flux(double lambda);

// Writes star, object, object_rows (3 rows per order), response (the true
// flux response), object_true (the object's true flux in erg cm-2 s-1
// A-1, as fluxapply writes it), star_flux and extinction (tables), and the
// keyword files fluxgain.keys, fluxapply.keys and fluxapply_rows.keys into
// dir.
void write(const Sources& sources, const Orders& orders, const std::string& dir);

// Compares a flux-calibrated object frame (one or more rows per order, the
// layout in its WSTART, NPTOT and STEP) with the object's true flux and
// prints the ratio's mean and largest deviation.  Returns 0 when every
// valid pixel lies within 2 per cent, 1 otherwise.
int check(const std::string& frame);

}  // namespace flux_sample
