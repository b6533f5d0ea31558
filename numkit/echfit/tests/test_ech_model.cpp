// The echelle rational model: values against the written-out formula,
// derivatives against central differences, and the refusal of too few
// coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numkit/echfit/echfit.h"
#include "numkit/echfit/tests/ech_reference.h"
#include "testsupport/child.h"

namespace {

struct Model {
  const char* name;
  bool cubic;
  void (*model)(double, double, const double*, double*, double*, int);
  double (*value)(double, double, const double*, int);
  std::vector<double> p;  // one-based, element 0 unused
};

const Model kModels[] = {
    {"variant 0", false, dech_model, dech_value, {0, 3610, -36, 0.003, -0.055, 0.27, 2e-4, -3e-6}},
    {"variant 1", true, dech_model_cubic, dech_value_cubic,
     {0, 3610, -36, 0.003, -0.055, 0.01, 0.27, 2e-4, -3e-6}},
};

const double kPoints[][2] = {{-45.0, 1.0}, {-3.5, 2.5}, {0.0, 4.0}, {12.25, 5.0}, {50.0, 7.0},
                             {7.0, -1.5}};

TEST(EchModel, ValuesFollowTheFormula) {
  // Values near 5000 from a handful of rounded terms: relative 1e-14.
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    const int ma = static_cast<int>(m.p.size()) - 1;
    for (const auto& pt : kPoints) {
      const double u = pt[0], v = pt[1];
      const double expected = ech_reference::value(m.cubic, u, v, m.p);
      std::vector<double> dyda(ma + 1);
      double value = 0.0;
      m.model(u, v, m.p.data(), &value, dyda.data(), ma);
      EXPECT_NEAR(value, expected, 1e-14 * std::fabs(expected)) << u << ", " << v;
      // The value routine shares the model's arithmetic to the last bit, so
      // data made with it are fitted with zero residuals.
      EXPECT_EQ(m.value(u, v, m.p.data(), ma), value) << u << ", " << v;
    }
  }
}

TEST(EchModel, DerivativesMatchCentralDifferences) {
  // Step h = 1e-5: the model is linear in every coefficient but p4, whose
  // relative truncation error h^2 f'''/(6 f') = h^2 v^2 / D^2 stays below
  // 2e-8 at these points; rounding adds |f| eps / h, about 1e-7 absolute.
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    const int ma = static_cast<int>(m.p.size()) - 1;
    for (const auto& pt : kPoints) {
      const double u = pt[0], v = pt[1];
      std::vector<double> dyda(ma + 1);
      double value = 0.0;
      m.model(u, v, m.p.data(), &value, dyda.data(), ma);
      for (int j = 1; j <= ma; j++) {
        const double h = 1e-5;
        std::vector<double> up = m.p, down = m.p;
        up[j] += h;
        down[j] -= h;
        const double numeric =
            (ech_reference::value(m.cubic, u, v, up) - ech_reference::value(m.cubic, u, v, down)) /
            (up[j] - down[j]);
        EXPECT_NEAR(dyda[j], numeric, 1e-6 * std::max(std::fabs(numeric), 1.0))
            << "p" << j << " at " << u << ", " << v;
      }
    }
  }
}

TEST(EchModel, PowersOfZeroAreZero) {
  // At u = 0 every u-power derivative is 0 and the value is (p1 + p2 v) / D
  // (+ p5 v^3 for variant 1).
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.name);
    const int ma = static_cast<int>(m.p.size()) - 1;
    std::vector<double> dyda(ma + 1, 99.0);
    double value = 0.0;
    m.model(0.0, 2.0, m.p.data(), &value, dyda.data(), ma);
    for (int j = m.cubic ? 6 : 5; j <= ma; j++) EXPECT_EQ(dyda[j], 0.0) << j;
    EXPECT_EQ(dyda[3], 0.0);
  }
}

TEST(EchModel, TooFewCoefficientsEndTheProgram) {
  const struct {
    const char* name;
    std::function<void(const double*, double*)> call;
    const char* message;
  } cases[] = {
      {"model", [](const double* p, double* d) { double f; dech_model(1, 1, p, &f, d, 3); },
       "dech_model: ma = 3 is below 4, the model's leading coefficients"},
      {"cubic model",
       [](const double* p, double* d) { double f; dech_model_cubic(1, 1, p, &f, d, 4); },
       "dech_model_cubic: ma = 4 is below 5, the model's leading coefficients"},
      {"value", [](const double* p, double*) { dech_value(1, 1, p, 2); },
       "dech_value: ma = 2 is below 4, the model's leading coefficients"},
      {"cubic value", [](const double* p, double*) { dech_value_cubic(1, 1, p, 4); },
       "dech_value_cubic: ma = 4 is below 5, the model's leading coefficients"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::ChildResult r = testsupport::run_in_child([&] {
      const double p[] = {0, 1, 1, 1, 1, 1, 1};
      double dyda[7];
      c.call(p, dyda);
    });
    testsupport::expect_toolkit_exit(r, c.message);
  }
}

}  // namespace
