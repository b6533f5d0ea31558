/* dfit_ech: the echelle model fitted by the Levenberg-Marquardt engine. */
#include <cmath>
#include <cstdio>

#include "numkit/core/arrays.h"
#include "numkit/core/work_vectors.h"
#include "numkit/core/require.h"
#include "numkit/echfit/echfit.h"
#include "numkit/lm/lm.h"

namespace {

/* At least four iterations after the start call, so that a first rejected
   step cannot end the fit; then until the chi-square changes by at most
   3e-5 of itself. */
const DlmStopRule kStopRule = {3e-5, 4, 0, 0};

/* Index of the u^1 coefficient, where the start values put 0.25. */
int first_power_index(bool cubic) { return cubic ? 6 : 5; }

// ma is checked first so that p[first_power] is in range. Every coefficient from p5 on is zeroed
// before the u^1 slot gets 0.25, so in the cubic case p5, the v^3 term, starts at 0.
void load_start_values(double *p, int ma, bool cubic) {
  const int first_power = first_power_index(cubic);
  require_at_least("dfit_ech", "ma", ma, first_power, "the coefficients the start values set");
  p[1] = 3625.0;
  p[2] = -36.5;
  p[3] = 0.0;
  p[4] = -0.057;
  for (int j = 5; j <= ma; j++) p[j] = 0.0;
  p[first_power] = 0.25;
}

void print_coefficients(const double *p, int ma) {
  for (int j = 1; j <= ma; j++) std::printf("  %15.7f", p[j]);
  std::printf("\n");
}

// The line shows the square root of chi-square, not chi-square itself.
void print_iteration(int iteration, int n, double chisq) {
  std::printf("   ...dfit_ech: %2d iterations %7d lines ==> chi = %9.7f\n", iteration, n,
              std::sqrt(chisq));
}

void report_engine_call(int debug, int iteration, int n, double chisq, const double *p,
                        int ma) {
  if (debug >= 1) print_iteration(iteration, n, chisq);
  if (debug >= 2) print_coefficients(p, ma);
}

}  // namespace

void dfit_ech(const double *y_in, const double *u_in, const double *v_in, int n, double *out,
              const double *ue, const double *ve, int m, int ma, double *p, int *start,
              int debug, int variant) {
  // Any variant other than 1, such as 5, gives the plain model.
  const bool cubic = variant == 1;
  const dlm_model2 model = cubic ? dech_model_cubic : dech_model;

  // The engine works on one-based arrays, so the caller's zero-based data are copied into u[1..n],
  // v[1..n] and y[1..n].
  double *u = one_based_copy(u_in, n);
  double *v = one_based_copy(v_in, n);
  double *y = one_based_copy(y_in, n);
  if (*start == 1) {
    load_start_values(p, ma, cubic);
    *start = 0;
  }
  // These are unit weights, and ia[j] = 1 for j = 1..ma, which leaves every coefficient free.
  double *sig = one_based_filled(n, 1.0);
  int *ia = one_based_filled(ma, 1);
  double **covar = dmatrix(1, ma, 1, ma);
  double **alpha = dmatrix(1, ma, 1, ma);

  if (debug >= 2) {
    std::printf("   ...dfit_ech: guess values\n");
    print_coefficients(p, ma);
  }

  int iteration = 0;
  double chisq = 0.0;
  double lambda = -1.0;
  // This call with lambda -1 is the start call, and the stop rule counts from it.
  dlm_step2(u, v, y, sig, n, p, ia, ma, covar, alpha, &chisq, model, &lambda);
  report_engine_call(debug, iteration, n, chisq, p, ma);
  double previous;
  do {
    iteration++;
    previous = chisq;
    dlm_step2(u, v, y, sig, n, p, ia, ma, covar, alpha, &chisq, model, &lambda);
    report_engine_call(debug, iteration, n, chisq, p, ma);
    // iteration counts the calls after the start call.
  } while (dlm_keep_iterating(previous, chisq, lambda, iteration + 1, &kStopRule));

  // A lambda of 0 marks the final call. The debug 0 line then reports its chi-square with the
  // iteration count of the loop.
  lambda = 0.0;
  dlm_step2(u, v, y, sig, n, p, ia, ma, covar, alpha, &chisq, model, &lambda);
  if (debug == 0) print_iteration(iteration, n, chisq);
  if (debug >= 2) print_coefficients(p, ma);

  free_dmatrix(alpha, 1, ma, 1, ma);
  free_dmatrix(covar, 1, ma, 1, ma);
  free_ivector(ia, 1, ma);
  free_dvector(sig, 1, n);

  // The evaluation uses only p and the zero-based ue and ve, so out[i] belongs to (ue[i], ve[i]);
  // with m = 0 nothing is written.
  for (int i = 0; i < m; i++)
    out[i] = cubic ? dech_value_cubic(ue[i], ve[i], p, ma) : dech_value(ue[i], ve[i], p, ma);

  free_dvector(y, 1, n);
  free_dvector(v, 1, n);
  free_dvector(u, 1, n);
}
