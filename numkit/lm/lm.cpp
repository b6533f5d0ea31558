/* dlm_step1..3, dlm_step1_status, dlm_normal1..3: the public variants of the Levenberg-Marquardt engine. */
#include "numkit/gaussj/gaussj.h"
#include "numkit/lm/lm.h"
#include "numkit/lm/lm_engine.h"

namespace {

/* The variants differ only in the abscissae of point i that reach the
   model; each binds its own into a Points object for the one engine. */
struct Points1 {
  // Abscissae indexed by data point, so x[i] for i in 1..ndata reaches the model; the pointer is
  // held, not copied, for the duration of one call.
  const double *x;
  dlm_model1 model;
  // Forwards only point i's abscissa with the engine's a, value and dyda; the engine's call
  // signature stays the same for every variant.
  void operator()(int i, const double *a, double *value, double *dyda, int ma) const {
    model(x[i], a, value, dyda, ma);
  }
};

struct Points2 {
  const double *x1, *x2;
  dlm_model2 model;
  void operator()(int i, const double *a, double *value, double *dyda, int ma) const {
    model(x1[i], x2[i], a, value, dyda, ma);
  }
};

struct Points3 {
  const double *x1, *x2, *x3;
  dlm_model3 model;
  void operator()(int i, const double *a, double *value, double *dyda, int ma) const {
    model(x1[i], x2[i], x3[i], a, value, dyda, ma);
  }
};

// One workspace per variant keeps the state between calls of a fit, so fits of different variants
// can be open at the same time, while two fits of the same variant share one workspace.
lm_engine::Workspace workspace1, workspace2, workspace3;

}  // namespace

int dlm_step1_status(const double *x, const double *y, const double *sig, int ndata, double *a,
                     const int *ia, int ma, double **covar, double **alpha, double *chisq,
                     dlm_model1 funcs, double *alamda) {
  // The routine name appears in the engine's refusal messages; a non-zero status means the engine
  // has already released workspace1 and the next call must start a new fit.
  return lm_engine::step(workspace1, "dlm_step1", Points1{x, funcs}, y, sig, ndata, a, ia, ma,
                         covar, alpha, chisq, alamda);
}

void dlm_step1(const double *x, const double *y, const double *sig, int ndata, double *a,
               const int *ia, int ma, double **covar, double **alpha, double *chisq,
               dlm_model1 funcs, double *alamda) {
  int status = dlm_step1_status(x, y, sig, ndata, a, ia, ma, covar, alpha, chisq, funcs, alamda);
  // Turns the returned status (1 or 2) into the fatal exit with dgaussj's singular-matrix message,
  // so dlm_step1 behaves like dlm_step2 and dlm_step3.
  if (status != 0) dgaussj_singular(status);
}

void dlm_step2(const double *x1, const double *x2, const double *y, const double *sig, int ndata,
               double *a, const int *ia, int ma, double **covar, double **alpha, double *chisq,
               dlm_model2 funcs, double *alamda) {
  // Same engine call as the status form but with workspace2, so a two-variable fit leaves the one-
  // and three-variable fits untouched.
  int status = lm_engine::step(workspace2, "dlm_step2", Points2{x1, x2, funcs}, y, sig, ndata, a,
                               ia, ma, covar, alpha, chisq, alamda);
  if (status != 0) dgaussj_singular(status);
}

void dlm_step3(const double *x1, const double *x2, const double *x3, const double *y,
               const double *sig, int ndata, double *a, const int *ia, int ma, double **covar,
               double **alpha, double *chisq, dlm_model3 funcs, double *alamda) {
  int status = lm_engine::step(workspace3, "dlm_step3", Points3{x1, x2, x3, funcs}, y, sig, ndata,
                               a, ia, ma, covar, alpha, chisq, alamda);
  if (status != 0) dgaussj_singular(status);
}

void dlm_normal1(const double *x, const double *y, const double *sig, int ndata, const double *a,
                 const int *ia, int ma, double **alpha, double *beta, double *chisq,
                 dlm_model1 funcs) {
  // Uses no workspace, so it may be called at any time, even during an open fit, and writes only
  // alpha, beta and *chisq.
  lm_engine::normal_equations(Points1{x, funcs}, y, sig, ndata, a, ia, ma, alpha, beta, chisq);
}

void dlm_normal2(const double *x1, const double *x2, const double *y, const double *sig,
                 int ndata, const double *a, const int *ia, int ma, double **alpha, double *beta,
                 double *chisq, dlm_model2 funcs) {
  lm_engine::normal_equations(Points2{x1, x2, funcs}, y, sig, ndata, a, ia, ma, alpha, beta,
                              chisq);
}

void dlm_normal3(const double *x1, const double *x2, const double *x3, const double *y,
                 const double *sig, int ndata, const double *a, const int *ia, int ma,
                 double **alpha, double *beta, double *chisq, dlm_model3 funcs) {
  lm_engine::normal_equations(Points3{x1, x2, x3, funcs}, y, sig, ndata, a, ia, ma, alpha, beta,
                              chisq);
}
