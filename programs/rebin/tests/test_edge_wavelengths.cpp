// rebin's own routine: the wavelengths of a row's pixel edges through the
// solution, against the solution written out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "programs/rebin/rebin.h"
#include "programs/rebin/tests/rebin_fixtures.h"

namespace {

TEST(EdgeWavelengths, TheSolutionAtEachEdgeAndItsDirection) {
  DispersionSolution d = rebin_fixtures::solution(true);
  std::vector<double> edge(201);
  int fault = -1;
  EXPECT_EQ(edge_wavelengths(&d, 11.0, 2.0, 1.0, 1.0, 200, edge.data(), &fault), 1);
  EXPECT_EQ(fault, 0);
  for (int k : {0, 1, 100, 200}) EXPECT_NEAR(edge[k], rebin_fixtures::lambda(k + 0.5, 11.0, 2.0), 1e-9) << k;
  // The same solution read against a falling x axis.
  EXPECT_EQ(edge_wavelengths(&d, 11.0, 2.0, 200.0, -1.0, 200, edge.data(), &fault), -1);
  // A turn: m lambda = 55000 + 0.55 x - 0.0049 x^2 peaks at x = 56.1:
  // edge 56 (x = 56.5) is the last to rise, edge 57 (57.5) falls.
  DispersionSolution turn = rebin_fixtures::solution(false);
  turn.coef[11] = -0.0049;
  EXPECT_EQ(edge_wavelengths(&turn, 11.0, 0.0, 1.0, 1.0, 200, edge.data(), &fault), 0);
  EXPECT_EQ(fault, 57);
}

}  // namespace
