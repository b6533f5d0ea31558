// identify's routines on small fixtures whose answer is known: the sum
// along a trace, the peaks of a spectrum, the vote, the fit of m lambda,
// the pairing with the catalogue and the choice of the table's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "numkit/core/arrays.h"
#include "programs/common/order_table.h"
#include "programs/identify/identify.h"
#include "testsupport/param_name.h"

namespace {

// The light of a Gaussian line of unit area, centre c and width sigma,
// falling on the pixel centred at x.
double pixel_light(double x, double c, double sigma) {
  const double s = sigma * std::sqrt(2.0);
  return 0.5 * (std::erf((x + 0.5 - c) / s) - std::erf((x - 0.5 - c) / s));
}

// One straight order across a frame of npix1 x npix2, its centre at row
// centre, the slit 13 rows high, usable from x = xmin to xmax.
OrderTable straight_order(int npix1, int npix2, double centre, double xmin, double xmax) {
  OrderTable t;
  alloc_order_table(&t, 1, 2);
  t.npix[0] = npix1;
  t.npix[1] = npix2;
  t.start[0] = t.start[1] = 1.0;
  t.step[0] = t.step[1] = 1.0;
  t.order[1] = 100;
  t.xmin[1] = xmin;
  t.xmax[1] = xmax;
  t.edge_lo[1] = -6.5;
  t.edge_hi[1] = 6.5;
  t.coef[1][1] = centre;
  t.coef[1][2] = 0.0;
  return t;
}

struct Spectrum {
  std::vector<double> flux, var;  // [1..n]
  std::vector<int> valid;
};

Spectrum summed(const std::vector<float>& pixels, const OrderTable& t, double gain, double ron) {
  Spectrum s;
  const int n = t.npix[0];
  s.flux.assign(n + 1, 0.0);
  s.var.assign(n + 1, 0.0);
  s.valid.assign(n + 1, 0);
  sum_along_trace(pixels.data(), n, t.npix[1], &t, 1, gain, ron, s.flux.data(), s.var.data(), s.valid.data());
  return s;
}

// A flat frame: every valid column sums the 13 rows of the slit, the rows
// at its edges in part.  The centre at row 15.3 puts the edges at 8.8 and
// 21.8: row 9 counts 0.7, rows 10-21 wholly, row 22 0.3, so the variance
// holds 0.49 + 12 + 0.09 = 12.58 pixel variances of (2 * 10 + 9) / 4.
TEST(SumAlongTrace, AFlatFrameSumsTheSlitsRowsAndTheirVariance) {
  const int npix1 = 50, npix2 = 30;
  std::vector<float> pixels(npix1 * npix2, 10.0f);
  OrderTable t = straight_order(npix1, npix2, 15.3, 5.0, 45.0);
  const Spectrum s = summed(pixels, t, 2.0, 3.0);
  for (int c = 1; c <= npix1; ++c) {
    const bool inside = c >= 5 && c <= 45;
    EXPECT_EQ(s.valid[c], inside ? 1 : 0) << c;
    EXPECT_NEAR(s.flux[c], inside ? 130.0 : 0.0, 1e-9) << c;
    EXPECT_NEAR(s.var[c], inside ? 12.58 * 7.25 : 0.0, 1e-9) << c;
  }
  free_order_table(&t);
  // A slit that leaves the frame is not summed.
  OrderTable low = straight_order(npix1, npix2, 6.9, 1.0, 50.0);
  const Spectrum cut = summed(pixels, low, 2.0, 3.0);
  for (int c = 1; c <= npix1; ++c) EXPECT_EQ(cut.valid[c], 0) << c;
  free_order_table(&low);
}

// A line tilted 0.1 pixel per row: the rows about the trace count
// symmetrically (0.8 of row 24 at offset -6.2, 0.2 of row 37 at +6.8, the
// rows between whole), so the sum's line lies where the line crosses the
// trace.
TEST(SumAlongTrace, ATiltedLinesSumLiesWhereItCrossesTheTrace) {
  const int npix1 = 200, npix2 = 60;
  const double x0 = 100.3, tilt = 0.1, trace = 30.2;
  std::vector<float> pixels(npix1 * npix2);
  for (int j = 1; j <= npix2; ++j)
    for (int c = 1; c <= npix1; ++c)
      pixels[(j - 1) * npix1 + (c - 1)] = static_cast<float>(50.0 + 5000.0 * pixel_light(c, x0 + tilt * (j - trace), 1.2));
  OrderTable t = straight_order(npix1, npix2, trace, 1.0, npix1);
  const Spectrum s = summed(pixels, t, 1.0, 0.0);
  Peak peaks[8];
  ASSERT_EQ(find_peaks(s.flux.data(), s.var.data(), s.valid.data(), npix1, 10.0, peaks, 7), 1);
  // The float pixels and the sum's broadening (0.65 pixel over the slit)
  // leave the centre within a thousandth of a pixel.
  EXPECT_NEAR(peaks[1].x, x0, 1e-3);
  free_order_table(&t);
}

// Lines on a sloping background: each found at its centre, with its
// width; a single-column spike, a line below the threshold and a line on
// columns outside the order are not.
TEST(FindPeaks, LinesAreFoundAtTheirCentresAndSpikesAndFaintLinesAreNot) {
  const int n = 400;
  const double sigma = 1.2;
  const double centres[] = {50.3, 120.77, 200.0, 260.5};
  std::vector<double> flux(n + 1), var(n + 1);
  std::vector<int> valid(n + 1, 1);
  for (int c = 1; c <= n; ++c) {
    flux[c] = 100.0 + 0.05 * c;
    for (double x : centres) flux[c] += 12000.0 * pixel_light(c, x, sigma);
    flux[c] += 50.0 * pixel_light(c, 360.2, sigma);   // about 2 sigma high
    flux[c] += 12000.0 * pixel_light(c, 380.0, sigma);
    if (c == 320) flux[c] += 5000.0;
    var[c] = flux[c];
  }
  for (int c = 370; c <= 390; ++c) valid[c] = 0;
  Peak peaks[20];
  const int found = find_peaks(flux.data(), var.data(), valid.data(), n, 10.0, peaks, 19);
  ASSERT_EQ(found, 4);
  for (int k = 0; k < 4; ++k) {
    // The log-parabola is exact for a Gaussian, and within 1e-4 pixel
    // for one integrated over pixels; the background's medians add less
    // than a few thousandths.
    EXPECT_NEAR(peaks[k + 1].x, centres[k], 0.005) << k;
    // Integrated over a pixel, the width grows to sqrt(sigma^2 + 1/12).
    EXPECT_NEAR(peaks[k + 1].width, std::sqrt(sigma * sigma + 1.0 / 12.0), 0.01) << k;
    EXPECT_NEAR(peaks[k + 1].height, 12000.0 * pixel_light(std::round(centres[k]), centres[k], sigma), 10.0) << k;
  }
}

// ---- the vote --------------------------------------------------------------

// A spectrograph of ten orders (50-59) on 2000 columns: m lambda = K + D u
// + C u^2 + E (m - 54.5) u, u = x - 1000.5, curving ten pixels' worth at
// the frame's ends; a catalogue of one line per 40 pixels drawn at random,
// every line of it a peak where it falls, and one peak in ten with no
// catalogue line.
struct VoteFixture {
  static constexpr double K = 300000.0, D = 3.0, C = -3.0e-5, E = 2e-4 * 3.0;
  static constexpr double kCentre = 1000.5;
  OrderPeaks peaks;
  Catalogue cat;
  std::vector<double> lambdas;
  std::vector<std::vector<Peak>> store;
  std::vector<int> m, npeak, first, last;
  std::vector<Peak*> rows;

  static double mlambda(double x, double order) {
    const double u = x - kCentre;
    return K + D * u + C * u * u + E * (order - 54.5) * u;
  }

  VoteFixture() {
    unsigned long state = 12345;
    auto uniform = [&state] {
      state = state * 6364136223846793005UL + 1442695040888963407UL;
      return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    const double lo = mlambda(1.0, 59) / 59, hi = mlambda(2000.0, 50) / 50;
    const int count = static_cast<int>((hi - lo) / (40.0 * D / 55.0));
    for (int k = 0; k < count; ++k) lambdas.push_back(lo + (hi - lo) * uniform());
    std::sort(lambdas.begin(), lambdas.end());
    store.resize(11);
    for (int o = 1; o <= 10; ++o) {
      const int order = 49 + o;
      for (double l : lambdas) {
        // The x of l in this order, by Newton's method.
        double x = kCentre + (order * l - K) / D;
        for (int it = 0; it < 20; ++it) x -= (mlambda(x, order) - order * l) / (mlambda(x + 0.5, order) - mlambda(x - 0.5, order));
        if (x < 1.0 || x > 2000.0) continue;
        store[o].push_back(Peak{x, 1000.0, 1.2});
      }
      const size_t real = store[o].size();
      for (size_t k = 0; k < real / 10; ++k) store[o].push_back(Peak{1.0 + 1999.0 * uniform(), 500.0, 1.2});
      std::sort(store[o].begin(), store[o].end(), [](const Peak& a, const Peak& b) { return a.x < b.x; });
      store[o].insert(store[o].begin(), Peak{0.0, 0.0, 0.0});  // one-based
    }
    m.assign(11, 0);
    npeak.assign(11, 0);
    first.assign(11, 1);
    last.assign(11, 2000);
    rows.assign(11, nullptr);
    for (int o = 1; o <= 10; ++o) {
      m[o] = 49 + o;
      npeak[o] = static_cast<int>(store[o].size()) - 1;
      rows[o] = store[o].data();
    }
    peaks = OrderPeaks{10, m.data(), npeak.data(), first.data(), last.data(), rows.data()};
    lambdas.insert(lambdas.begin(), 0.0);
    cat = Catalogue{static_cast<int>(lambdas.size()) - 1, lambdas.data()};
  }
};

struct VoteCase {
  const char* name;
  double k_factor, d_factor;
  bool stands_out;
};
const VoteCase kVoteCases[] = {
    {"exact", 1.0, 1.0, true},
    {"high", 1.0025, 1.06, true},
    {"low", 0.9975, 0.94, true},
    {"near_the_tolerances", 1.0045, 0.87, true},
    {"two_per_cent_high", 1.02, 1.0, false},
    {"two_per_cent_low", 0.98, 1.0, false},
};

class Voting : public ::testing::TestWithParam<VoteCase> {};

// Inside the tolerances the best cell lies on the true m lambda and
// dispersion, far above the rest; outside them nothing stands out.
TEST_P(Voting, TheBestCellIsTheTruePriorInsideTheTolerances) {
  const VoteCase& c = GetParam();
  const VoteFixture f;
  const Prior prior = {VoteFixture::K * c.k_factor, VoteFixture::D * c.d_factor, 0.005, 0.15};
  Vote v;
  vote_prior(&f.peaks, &f.cat, VoteFixture::kCentre, 250.0, &prior, &v);
  if (!c.stands_out) {
    // Chance coincidences alone: about four standard deviations in a
    // histogram of some 50000 cells.
    EXPECT_LT(v.significance, 6.0);
    return;
  }
  // Some 120 true pairs lie within the reach; a cell's edge near the true
  // m lambda splits them between two cells (14 to 18 here).
  EXPECT_GT(v.significance, 12.0) << v.votes << " against " << v.background;
  // The cell is one column's worth wide; the curvature moves the lines
  // within the reach by up to 0.6 of a cell, all one way.
  EXPECT_NEAR(v.mlambda, VoteFixture::K, 2.0 * VoteFixture::D);
  // A step of the dispersion moves m lambda by a cell at the reach.
  EXPECT_NEAR(v.dispersion, VoteFixture::D, 3.0 * VoteFixture::D / 250.0);
}

INSTANTIATE_TEST_SUITE_P(Priors, Voting, ::testing::ValuesIn(kVoteCases), testsupport::ParamName());

// ---- the fit ---------------------------------------------------------------

GratingFit empty_fit(int nx, int nm) {
  GratingFit f;
  f.nx = nx;
  f.nm = nm;
  f.centre = VoteFixture::kCentre;
  f.half_x = 1000.0;
  f.m_mid = 54.5;
  f.half_m = 4.5;
  for (auto& row : f.a)
    for (double& a : row) a = 0.0;
  return f;
}

// The vote fixture's pairs: every catalogue line in every order; every
// tenth moved by three pixels' worth of m lambda.
std::vector<Match> true_pairs(const VoteFixture& f, int only_order) {
  std::vector<Match> pairs(1);
  for (int o = 1; o <= 10; ++o) {
    if (only_order != 0 && o != only_order) continue;
    for (int p = 1; p <= f.npeak[o]; ++p) {
      const double x = f.store[o][p].x, m = f.m[o];
      if (f.store[o][p].height < 1000.0) continue;  // a peak without a line
      double lambda = VoteFixture::mlambda(x, m) / m;
      if (pairs.size() % 10 == 0) lambda += 3.0 * VoteFixture::D / m;
      pairs.push_back(Match{o, p, 0, x, lambda, m});
    }
  }
  return pairs;
}

// The fixture's m lambda is a polynomial of degree 2 in x with a term in
// m x, which the fit holds exactly: every line but the moved ones fits to
// rounding, and exactly the moved ones are rejected, with a residual of
// 3 D over the slope at the line, which the curvature makes 2.94 to 3.06.
TEST(FitGrating, RecoversAnExactPolynomialAndRejectsTheMovedLines) {
  const VoteFixture vf;
  std::vector<Match> pairs = true_pairs(vf, 0);
  const int n = static_cast<int>(pairs.size()) - 1;
  GratingFit f = empty_fit(3, 1);
  std::vector<int> kept(n + 1);
  std::vector<double> resid(n + 1);
  double sigma, rms;
  const int nkept = fit_grating(pairs.data(), n, 4.0, &f, kept.data(), resid.data(), &sigma, &rms);
  int moved = 0;
  for (int k = 1; k <= n; ++k) {
    const bool was_moved = k % 10 == 0;
    moved += was_moved;
    EXPECT_EQ(kept[k], was_moved ? 0 : 1) << k;
    EXPECT_NEAR(resid[k], was_moved ? 3.0 : 0.0, was_moved ? 0.07 : 1e-6) << k;
  }
  EXPECT_EQ(nkept, n - moved);
  EXPECT_LT(rms, 1e-6);
  EXPECT_NEAR(grating_value(&f, 1500.0, 57.0), VoteFixture::mlambda(1500.0, 57.0), 1e-6);
  EXPECT_NEAR(grating_slope(&f, VoteFixture::kCentre, 54.5), VoteFixture::D, 1e-9);
}

// Lines of one order say nothing about m: the terms in m are dropped, not
// fatal, and the order is still fitted exactly.
TEST(FitGrating, OneOrderLeavesTheTermsInMUndeterminedButHarmless) {
  const VoteFixture vf;
  std::vector<Match> pairs = true_pairs(vf, 4);
  const int n = static_cast<int>(pairs.size()) - 1;
  GratingFit f = empty_fit(2, 1);
  std::vector<int> kept(n + 1);
  std::vector<double> resid(n + 1);
  double sigma, rms;
  fit_grating(pairs.data(), n, 4.0, &f, kept.data(), resid.data(), &sigma, &rms);
  for (int k = 1; k <= n; ++k)
    if (kept[k]) {
      EXPECT_NEAR(resid[k], 0.0, 1e-6) << k;
    }
  EXPECT_NEAR(grating_value(&f, 700.0, 53.0), VoteFixture::mlambda(700.0, 53.0), 1e-5);
}

// ---- pairing and choosing --------------------------------------------------

// One order (m = 100) with m lambda = 500000 + 5 (x - 500), valid over
// columns 1-1000: catalogue lines at x = 100, 200 and 200.3, 300, 400,
// and the peaks given.
struct PairFixture {
  std::vector<double> lambdas{0.0};
  std::vector<Peak> row{Peak{0, 0, 0}};
  int m[2] = {0, 100}, npeak[2] = {0, 0}, first[2] = {0, 1}, last[2] = {0, 1000};
  Peak* rows[2];
  OrderPeaks peaks;
  Catalogue cat;
  GratingFit f;

  static double lambda_at(double x) { return (500000.0 + 5.0 * (x - 500.0)) / 100.0; }

  PairFixture(const std::vector<double>& peak_x, const std::vector<double>& heights) {
    for (double x : {100.0, 200.0, 200.3, 300.0, 400.0}) lambdas.push_back(lambda_at(x));
    for (size_t k = 0; k < peak_x.size(); ++k) row.push_back(Peak{peak_x[k], heights[k], 1.2});
    npeak[1] = static_cast<int>(peak_x.size());
    rows[0] = nullptr;
    rows[1] = row.data();
    peaks = OrderPeaks{1, m, npeak, first, last, rows};
    cat = Catalogue{static_cast<int>(lambdas.size()) - 1, lambdas.data()};
    f = empty_fit(1, 0);
    f.centre = 500.0;
    f.half_x = 500.0;
    f.m_mid = 100.0;
    f.half_m = 1.0;
    f.a[0][0] = 500000.0;
    f.a[1][0] = 5.0 * 500.0;
  }
};

// A peak pairs with the one line within the tolerance; none with two
// lines there (200.1), no two peaks with one line (300.0 and 300.4), and
// no peak beyond the reach.
TEST(MatchLines, OnlyUnambiguousPairsWithinTheReach) {
  PairFixture p({100.1, 200.1, 300.0, 300.4, 400.2, 600.0}, std::vector<double>(6, 100.0));
  Match match[8];
  int n = match_lines(&p.peaks, &p.cat, &p.f, 500.0, 1.0, match, 7);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(match[1].peak, 1);
  EXPECT_EQ(match[1].line, 1);
  EXPECT_EQ(match[2].peak, 5);
  EXPECT_EQ(match[2].line, 5);
  EXPECT_DOUBLE_EQ(match[2].lambda, p.lambdas[5]);
  EXPECT_EQ(match[2].m, 100.0);
  n = match_lines(&p.peaks, &p.cat, &p.f, 250.0, 1.0, match, 7);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(match[1].peak, 5);
}

// Four stretches of 250 columns, and in each the brightest kept pair
// whose peak and line stand isolated (8 columns): in the first, 150 has
// the peak 155 beside it, so 50 is taken; in the second 350 is brighter
// but the fit left it out, so 300; in the third 600 has the catalogue line
// 603 beside it, so none; in the fourth 900.
TEST(ChooseLines, TheBrightestIsolatedPairOfEachStretch) {
  PairFixture p({50.0, 150.0, 155.0, 300.0, 350.0, 600.0, 900.0}, {100, 200, 50, 300, 500, 400, 80});
  p.lambdas = {0.0};
  for (double x : {50.0, 150.0, 300.0, 350.0, 600.0, 603.0, 900.0}) p.lambdas.push_back(PairFixture::lambda_at(x));
  p.cat = Catalogue{7, p.lambdas.data()};
  const double pair_x[] = {50.0, 150.0, 300.0, 350.0, 600.0, 900.0};
  const int pair_peak[] = {1, 2, 4, 5, 6, 7}, pair_line[] = {1, 2, 3, 4, 5, 7};
  Match match[7];
  int kept[7], n = 6;
  double resid[7];
  for (int k = 1; k <= n; ++k) {
    match[k] = Match{1, pair_peak[k - 1], pair_line[k - 1], pair_x[k - 1], p.lambdas[pair_line[k - 1]], 100.0};
    kept[k] = 1;
    resid[k] = 0.01 * k;
  }
  kept[4] = 0;
  Chosen chosen[5];
  const int got = choose_lines(match, kept, resid, n, 1, &p.peaks, &p.cat, &p.f, 8.0, 4, chosen, 4);
  ASSERT_EQ(got, 3);
  EXPECT_EQ(chosen[1].match.x, 50.0);
  EXPECT_EQ(chosen[2].match.x, 300.0);
  EXPECT_EQ(chosen[3].match.x, 900.0);
  EXPECT_EQ(chosen[1].height, 100.0);
  EXPECT_DOUBLE_EQ(chosen[3].resid, 0.06);
}

}  // namespace
