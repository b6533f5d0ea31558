/*
 * The Levenberg-Marquardt engine, written once for every number of
 * independent variables.  Internal to numkit/lm: the public variants in
 * lm.cpp only bind their abscissae and model function into a Points
 * object and keep one Workspace each.
 *
 * A Points object is called as points(i, a, &value, dyda, ma) and
 * evaluates the model at data point i.
 */
#pragma once

#include "numkit/core/arrays.h"
#include "numkit/gaussj/gaussj.h"

namespace lm_engine {

/* What one fit keeps between calls.  active is false while no fit is
   under way. */
struct Workspace {
  bool active = false;
  int ma = 0;
  int mfit = 0;
  double best_chisq = 0.0;
  double *trial = nullptr;  /* trial[1..ma] */
  double *beta = nullptr;   /* gradient[1..mfit] */
  double *step = nullptr;   /* step[1..mfit], also the trial gradient */
  double **rhs = nullptr;   /* rhs[1..mfit][1..1] for dgaussj */
};

inline int count_fitted(const int *ia, int ma) {
  int mfit = 0;
  for (int j = 1; j <= ma; j++)
    if (ia[j]) mfit++;
  return mfit;
}

/*
 * Packed curvature alpha[1..mfit][1..mfit], gradient beta[1..mfit] and
 * chi-square at the parameters a[1..ma].
 *
 * Notes:
 *  1. Only the lower triangle is accumulated, each derivative product
 *     once, and then mirrored; the sums run point by point in data order.
 */
template <typename Points>
void normal_equations(const Points &points, const double *y, const double *sig, int ndata,
                      const double *a, const int *ia, int ma, double **alpha, double *beta,
                      double *chisq) {
  double *dyda = dvector(1, ma);
  int mfit = count_fitted(ia, ma);
  /* The fitted parameters in order, so that the sums visit them without
     testing every parameter at every point. */
  int *fitted = ivector(1, mfit);
  for (int j = 0, l = 1; l <= ma; l++)
    if (ia[l]) fitted[++j] = l;
  for (int j = 1; j <= mfit; j++) {
    for (int k = 1; k <= j; k++) alpha[j][k] = 0.0;
    beta[j] = 0.0;
  }
  *chisq = 0.0;
  for (int i = 1; i <= ndata; i++) {
    double ymod;
    points(i, a, &ymod, dyda, ma);
    double w = 1.0 / (sig[i] * sig[i]);
    double dy = y[i] - ymod;
    for (int j = 1; j <= mfit; j++) {
      double t = dyda[fitted[j]] * w;
      double *row = alpha[j];
      for (int k = 1; k <= j; k++) row[k] += t * dyda[fitted[k]];
      beta[j] += dy * t;
    }
    *chisq += dy * dy * w;
  }
  for (int j = 2; j <= mfit; j++)
    for (int k = 1; k < j; k++) alpha[k][j] = alpha[j][k];
  free_ivector(fitted, 1, mfit);
  free_dvector(dyda, 1, ma);
}

inline void release(Workspace &ws) {
  free_dmatrix(ws.rhs, 1, ws.mfit, 1, 1);
  free_dvector(ws.step, 1, ws.ma);
  free_dvector(ws.beta, 1, ws.ma);
  free_dvector(ws.trial, 1, ws.ma);
  ws = Workspace();
}

/*
 * One call of the engine; see lm.h for the protocol.  routine names the
 * public variant in the messages of the refused calls.  Returns 0, or the
 * status of dgaussj_status when the damped matrix (or, in the final call,
 * the curvature) is singular: the fit is then abandoned and its workspace
 * released, so that the next call must start a new fit.
 */
template <typename Points>
int step(Workspace &ws, const char *routine, const Points &points, const double *y,
          const double *sig, int ndata, double *a, const int *ia, int ma, double **covar,
          double **alpha, double *chisq, double *alamda) {
  if (*alamda < 0.0) {
    int mfit = count_fitted(ia, ma);
    if (mfit == 0) toolkit_errorf("%s: ia marks no parameter as fitted", routine);
    /* A fit left unfinished by its caller is abandoned, not leaked. */
    if (ws.active) release(ws);
    ws.trial = dvector(1, ma);
    ws.beta = dvector(1, ma);
    ws.step = dvector(1, ma);
    ws.ma = ma;
    ws.mfit = mfit;
    ws.rhs = dmatrix(1, mfit, 1, 1);
    ws.active = true;
    *alamda = 0.001;
    normal_equations(points, y, sig, ndata, a, ia, ma, alpha, ws.beta, chisq);
    ws.best_chisq = *chisq;
    for (int j = 1; j <= ma; j++) ws.trial[j] = a[j];
  } else if (!ws.active) {
    toolkit_errorf("%s: alamda >= 0 but no fit was started", routine);
  }

  int mfit = ws.mfit;
  for (int j = 1; j <= mfit; j++) {
    for (int k = 1; k <= mfit; k++) covar[j][k] = alpha[j][k];
    covar[j][j] = alpha[j][j] * (1.0 + *alamda);
    ws.rhs[j][1] = ws.beta[j];
  }
  int status = dgaussj_status(covar, mfit, ws.rhs, 1);
  if (status != 0) {
    release(ws);
    return status;
  }
  for (int j = 1; j <= mfit; j++) ws.step[j] = ws.rhs[j][1];

  if (*alamda == 0.0) {
    dcovar_expand(covar, ma, ia, mfit);
    release(ws);
    return 0;
  }

  for (int j = 0, l = 1; l <= ma; l++)
    if (ia[l]) ws.trial[l] = a[l] + ws.step[++j];
  normal_equations(points, y, sig, ndata, ws.trial, ia, ma, covar, ws.step, chisq);

  /* Strictly smaller only: an equal chi-square, or one that is not a
     number, counts as a failed step and the damping grows instead. */
  if (*chisq < ws.best_chisq) {
    *alamda *= 0.1;
    ws.best_chisq = *chisq;
    for (int j = 1; j <= mfit; j++) {
      for (int k = 1; k <= mfit; k++) alpha[j][k] = covar[j][k];
      ws.beta[j] = ws.step[j];
    }
    for (int l = 1; l <= ma; l++)
      if (ia[l]) a[l] = ws.trial[l];
  } else {
    *alamda *= 10.0;
    *chisq = ws.best_chisq;
  }
  return 0;
}

}  // namespace lm_engine
