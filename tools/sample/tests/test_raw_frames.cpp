// The raw frames of the generated spectrograph: their truth is what the
// frames hold, the counts follow the flux sample's calibration model, and
// the flat's orders differ as the tests of order tracing need.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "programs/fluxgain/star_flux.h"
#include "tools/sample/flux_sample.h"
#include "tools/sample/sample_data.h"
#include "tools/sample/lamp.h"
#include "tools/sample/raw_frames.h"

namespace {

// A few orders of the sample's spectrograph: its dispersion and traces,
// 400 rows instead of 2048.
lamp::Sample few_orders() {
  lamp::Design d;
  d.npix2 = 400;
  d.norders = 6;
  d.first_order = 100;
  d.noise = false;
  return lamp::make(d);
}

const flux_sample::Sources& sources() {
  static const flux_sample::Sources s = flux_sample::read_sources(sample_data::folder());
  return s;
}

// Only the source: no noise, sky, scattered light or cosmic rays.
raw_sample::Design bare() {
  raw_sample::Design d;
  d.noise = false;
  d.sky = false;
  d.scattered = 0.0;
  d.cosmics_per_hour = 0.0;
  return d;
}

TEST(RawFrames, ThePointSourcesTruthIsWhatEachColumnOfItsOrderHolds) {
  const lamp::Sample lamp = few_orders();
  const lamp::Design& d = lamp.design;
  for (int which : {1, 2}) {
    const raw_sample::Frame f = raw_sample::make_frame(lamp, sources(), bare(), which);
    ASSERT_EQ(f.truth.size(), static_cast<std::size_t>(d.norders) * d.npix1);
    for (int o = 0; o < d.norders; ++o)
      for (int c = 0; c < d.npix1; c += 37) {
        const double yc = lamp::trace_y(d, c + 1.0, d.first_order + o);
        double column = 0.0;  // every row within reach of the slit; the orders lie 57 rows apart
        for (int r = static_cast<int>(yc) - 12; r <= static_cast<int>(yc) + 12; ++r)
          column += f.pixels[static_cast<std::size_t>(r - 1) * d.npix1 + c];
        // Sums of some twenty floats against the sum in double, rounded
        // once: a few float ulps.
        EXPECT_NEAR(column, f.truth[static_cast<std::size_t>(o) * d.npix1 + c], 1e-6 * column)
            << f.name << " order " << d.first_order + o << " column " << c + 1;
        EXPECT_GT(column, 0.0);
      }
  }
}

// The counts of a column, computed here from the calibration model at the
// column's wavelength at the source's slit offset, against the truth:
// away from the object's lines the two differ only by the curvature of the
// spectrum over a pixel and over the profile's spread in wavelength (the
// tilt), both below 1e-4 of the counts.
TEST(RawFrames, TheCountsFollowTheFluxSamplesCalibrationModel) {
  const lamp::Sample lamp = few_orders();
  const lamp::Design& d = lamp.design;
  const raw_sample::Design design = bare();
  const flux_sample::Orders g = flux_sample::orders_of(lamp, 0.04, d.first_order, d.norders);
  const raw_sample::Frame object = raw_sample::make_frame(lamp, sources(), design, 2);
  const std::vector<double>& ext_l = sources().extinction_lambda;
  int compared = 0;
  for (int o = 0; o < d.norders; ++o) {
    const int m = d.first_order + o;
    for (int c = 20; c < d.npix1 - 20; c += 11) {
      const double x = c + 1.0 - d.tilt * design.object_offset;
      const double lambda = lamp::true_lambda(lamp, x, m);
      bool near_line = false;
      for (const flux_sample::AbsorptionLine& a : flux_sample::object_lines())
        if (std::fabs(lambda - a.lambda) < 6.0 * a.sigma + 0.3) near_line = true;
      if (near_line) continue;
      const double dispersion = (lamp::true_lambda(lamp, x + 0.5, m) - lamp::true_lambda(lamp, x - 0.5, m));
      // The extinction by linear interpolation of the table, whose spline
      // the frames use: the table is smooth, so the two agree to 1e-4 mag.
      const std::size_t i = std::upper_bound(ext_l.begin(), ext_l.end(), lambda) - ext_l.begin();
      const double w = (lambda - ext_l[i - 1]) / (ext_l[i] - ext_l[i - 1]);
      const double k = (1.0 - w) * sources().extinction[i - 1] + w * sources().extinction[i];
      const double expected = flux_sample::true_response(g, o, lambda) * design.object_exptime * kStarFluxUnit *
                              flux_sample::object_flux(lambda) * dispersion /
                              (std::pow(10.0, design.object_airmass * k / 2.5) * d.gain);
      EXPECT_NEAR(object.truth[static_cast<std::size_t>(o) * d.npix1 + c] / expected, 1.0, 5e-4)
          << "order " << m << " column " << c + 1;
      ++compared;
    }
  }
  EXPECT_GT(compared, 500);
}

// The flat: every lamp order reaches at least flat_level at its blaze
// peak (signal-to-noise 100 at the gain of 2), and the brightest order is
// ten times brighter than the faintest or more.
TEST(RawFrames, TheFlatsOrdersDifferTenfoldAndTheFaintestReachesItsLevel) {
  lamp::Design ld;
  ld.noise = false;
  const lamp::Sample lamp = lamp::make(ld);
  const raw_sample::Design design = bare();
  const raw_sample::Frame flat = raw_sample::make_frame(lamp, sources(), design, 0);
  std::vector<double> peaks;
  for (int o = 0; o < ld.norders; ++o) {
    double peak = 0.0;
    for (int c = 0; c < ld.npix1; c += 8) {
      const int row = static_cast<int>(std::lround(lamp::trace_y(ld, c + 1.0, ld.first_order + o)));
      peak = std::max(peak, static_cast<double>(flat.pixels[static_cast<std::size_t>(row - 1) * ld.npix1 + c]));
    }
    peaks.push_back(peak);
  }
  const double faintest = *std::min_element(peaks.begin(), peaks.end());
  EXPECT_GE(*std::max_element(peaks.begin(), peaks.end()) / faintest, 10.0);
  // Sampled every 8 columns: the peak found lies within 0.5% of the true one.
  EXPECT_GE(faintest, 0.995 * design.flat_level);
  EXPECT_GE(std::sqrt(ld.gain * faintest), 99.0);
}

TEST(RawFrames, AFrameIsTheSameForTheSameDesignAndItsHitsAreWhereTheTruthSays) {
  const lamp::Sample lamp = few_orders();
  raw_sample::Design design;
  const raw_sample::Frame a = raw_sample::make_frame(lamp, sources(), design, 2);
  const raw_sample::Frame b = raw_sample::make_frame(lamp, sources(), design, 2);
  EXPECT_TRUE(a.pixels == b.pixels);
  ASSERT_GT(a.cosmics.size(), 100u);
  design.cosmics_per_hour = 0.0;
  const raw_sample::Frame clean = raw_sample::make_frame(lamp, sources(), design, 2);
  std::vector<double> added(clean.pixels.size(), 0.0);
  for (const raw_sample::Cosmic& h : a.cosmics)
    added[static_cast<std::size_t>(h.y - 1) * lamp.design.npix1 + (h.x - 1)] += h.counts;
  for (std::size_t k = 0; k < added.size(); ++k)
    ASSERT_NEAR(a.pixels[k] - clean.pixels[k], added[k], 0.01 * (1.0 + added[k] / 1000.0)) << k;
}

}  // namespace
