/*
 * Levenberg-Marquardt engine, one iteration per call, in one, two and three
 * independent variables.
 */
#pragma once

/* Model functions: value at one point and the derivatives dyda[1..ma] by
   each parameter a[1..ma]. */
typedef void (*dlm_model1)(double x, const double *a, double *value, double *dyda, int ma);
typedef void (*dlm_model2)(double x1, double x2, const double *a, double *value, double *dyda,
                           int ma);
typedef void (*dlm_model3)(double x1, double x2, double x3, const double *a, double *value,
                           double *dyda, int ma);

void dlm_step1(const double *x, const double *y, const double *sig, int ndata, double *a,
               const int *ia, int ma, double **covar, double **alpha, double *chisq,
               dlm_model1 funcs, double *alamda);
void dlm_step2(const double *x1, const double *x2, const double *y, const double *sig, int ndata,
               double *a, const int *ia, int ma, double **covar, double **alpha, double *chisq,
               dlm_model2 funcs, double *alamda);
void dlm_step3(const double *x1, const double *x2, const double *x3, const double *y,
               const double *sig, int ndata, double *a, const int *ia, int ma, double **covar,
               double **alpha, double *chisq, dlm_model3 funcs, double *alamda);

void dlm_normal1(const double *x, const double *y, const double *sig, int ndata, const double *a,
                 const int *ia, int ma, double **alpha, double *beta, double *chisq,
                 dlm_model1 funcs);
void dlm_normal2(const double *x1, const double *x2, const double *y, const double *sig,
                 int ndata, const double *a, const int *ia, int ma, double **alpha, double *beta,
                 double *chisq, dlm_model2 funcs);
void dlm_normal3(const double *x1, const double *x2, const double *x3, const double *y,
                 const double *sig, int ndata, const double *a, const int *ia, int ma,
                 double **alpha, double *beta, double *chisq, dlm_model3 funcs);
