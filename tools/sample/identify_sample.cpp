// identify's share of the lamp sample (identify_sample.h).
#include "tools/sample/identify_sample.h"

#include <cstdio>
#include <stdexcept>

#include "programs/common/order_table.h"
#include "tools/sample/flux_sample.h"
#include "tools/sample/sample_data.h"

namespace identify_sample {

// The order m in the middle of the range need not be whole: with the default 36 orders from 85 it
// is 102.5, and true_lambda takes it as a real number. The dispersion is the central difference of
// lambda over one pixel about the centre column, scaled by m like mlambda.
Prior true_prior(const lamp::Sample& s) {
  const lamp::Design& d = s.design;
  const double xc = 0.5 * (d.npix1 + 1), m = d.first_order + 0.5 * (d.norders - 1);
  Prior p;
  p.mlambda = m * lamp::true_lambda(s, xc, m);
  p.dispersion = m * (lamp::true_lambda(s, xc + 0.5, m) - lamp::true_lambda(s, xc - 0.5, m));
  return p;
}

std::string keyword_text(const lamp::Sample& s, const Prior& p) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "IN_W = lamp\nIN_O = orders      # ordertrace's table of the flat\nIN_C = thar\n"
                "OUT_T = identified\n"
                "MLAMBDA = %.10g   # m lambda at the centre column, angstrom\n"
                "DISPERSION = %.10g   # its change per pixel\n"
                "GAIN = %g          # electrons per count\nRON = %g           # read noise, electrons\n",
                p.mlambda, p.dispersion, s.design.gain, s.design.read_noise);
  return text;
}

void write_keywords(const lamp::Sample& s, const std::string& dir) {
  const std::string path = dir + "/identify.keys";
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  std::fputs(keyword_text(s, true_prior(s)).c_str(), f);
  std::fclose(f);
}

// Over t = -1 .. 1, P_2 runs from -1/2 at the centre to 1 at the ends. So the trace lies bend/3 -
// bend/3 = 0 above trace_y at the centre and bend/3 + 2 bend/3 = trace_bend r^2 above it at the
// ends. This matches trace_y at u = r.
void write_true_orders(const lamp::Design& d, const std::string& path) {
  // trace_y rises trace_bend u^2 from the middle, u = (x - xc) / xc; over
  // the table's t = (2x - 1 - npix1) / (npix1 - 1), u = r t with r =
  // (npix1 - 1) / (npix1 + 1), and t^2 = (2 P_2(t) + 1) / 3.
  const double r = (d.npix1 - 1.0) / (d.npix1 + 1.0), xc = 0.5 * (d.npix1 + 1);
  OrderTable t;
  alloc_order_table(&t, d.norders, 3);
  t.npix[0] = d.npix1;
  t.npix[1] = d.npix2;
  for (int a = 0; a < 2; ++a) {
    t.start[a] = 1.0;
    t.step[a] = 1.0;
  }
  for (int o = 1; o <= d.norders; ++o) {
    const int m = d.first_order + o - 1;
    const double bend = d.trace_bend * r * r;
    t.order[o] = m;
    t.xmin[o] = 1.0;
    t.xmax[o] = d.npix1;
    t.edge_lo[o] = -0.5 * d.slit_rows;
    t.edge_hi[o] = 0.5 * d.slit_rows;
    t.coef[o][1] = lamp::trace_y(d, xc, m) + bend / 3.0;
    t.coef[o][2] = 0.0;
    t.coef[o][3] = 2.0 * bend / 3.0;
  }
  // The table is freed before any throw, so a failed write does not keep the allocation.
  const int status = write_order_table(path.c_str(), &t);
  free_order_table(&t);
  if (status != 0) throw std::runtime_error("cannot write " + path);
}

// The lambda runs once, on first use, and C++ makes that initialisation thread-safe. The design
// keeps its defaults apart from the line list, so the seed and noise are those of lamp::Design.
const lamp::Sample& sample_lamp_exposure() {
  static const lamp::Sample sample = [] {
    lamp::Design d;
    d.wavelengths = flux_sample::lamp_wavelengths(sample_data::folder());
    return lamp::make(d);
  }();
  return sample;
}

}  // namespace identify_sample
