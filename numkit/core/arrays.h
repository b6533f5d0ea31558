/*
 * One-based arrays and the toolkit's fatal-error path.
 *
 * A vector handle v allocated over nl..nh addresses exactly nh - nl + 1
 * elements v[nl..nh]; the handle behaves as a plain pointer, so v + k
 * addresses the same block from a shifted origin.  A matrix is a vector of
 * row handles m[nrl..nrh], each row a separate block m[i][ncl..nch]; rows
 * are not contiguous.  Contents of new arrays are undefined.
 *
 * Two families:
 *   - environment memory (osmmget / osmmfree), never tested for failure
 *     here, since the environment ends the program itself:
 *       ivector cvector fvector dvector, imatrix cmatrix fmatrix dmatrix;
 *   - the standard allocator, a failure ending the program through
 *     toolkit_error with the allocator's message:
 *       vector, matrix, and the views submatrix and convert_matrix.
 * Each array goes back through the releaser of its own allocator, with the
 * lower bounds it was allocated with.
 */
#pragma once

/*
 * toolkit_error, toolkit_errorf: the toolkit's single failure path.
 *
 * Given:    message, or a printf format and its arguments that compose it.
 * Returned: never; writes three lines to standard error,
 *             "Numerical toolkit run-time error...",
 *             the message,
 *             "...now exiting to system...",
 *           and ends the program with exit status 1.
 *
 * Notes:
 *  1. toolkit_error(message) is toolkit_errorf("%s", message): a message
 *     that holds a '%' is written as it stands.
 *  2. Routines that name themselves or an argument in their refusal compose
 *     the message through toolkit_errorf, so that no caller keeps a buffer
 *     of its own whose size could cut a message short.
 */
[[noreturn]] void toolkit_error(const char *message);
[[noreturn]] void toolkit_errorf(const char *format, ...) __attribute__((format(printf, 1, 2)));

int *ivector(long nl, long nh);
unsigned char *cvector(long nl, long nh);
float *fvector(long nl, long nh);
double *dvector(long nl, long nh);
float *vector(long nl, long nh);

void free_ivector(int *v, long nl, long nh);
void free_cvector(unsigned char *v, long nl, long nh);
void free_fvector(float *v, long nl, long nh);
void free_dvector(double *v, long nl, long nh);
void free_vector(float *v, long nl, long nh);

int **imatrix(long nrl, long nrh, long ncl, long nch);
unsigned char **cmatrix(long nrl, long nrh, long ncl, long nch);
float **fmatrix(long nrl, long nrh, long ncl, long nch);
double **dmatrix(long nrl, long nrh, long ncl, long nch);
float **matrix(long nrl, long nrh, long ncl, long nch);

/* Releasers visit the rows from nrh down to nrl, then the row vector. */
void free_imatrix(int **m, long nrl, long nrh, long ncl, long nch);
void free_cmatrix(unsigned char **m, long nrl, long nrh, long ncl, long nch);
void free_fmatrix(float **m, long nrl, long nrh, long ncl, long nch);
void free_dmatrix(double **m, long nrl, long nrh, long ncl, long nch);
void free_matrix(float **m, long nrl, long nrh, long ncl, long nch);

/*
 * submatrix: a view of a[oldrl..oldrh][oldcl..] indexed from
 * [newrl][newcl]; element [newrl + k][newcl + j] is a[oldrl + k][oldcl + j].
 * oldch is not used.  Only the row vector is allocated.
 */
float **submatrix(float **a, long oldrl, long oldrh, long oldcl, long oldch,
                  long newrl, long newcl);
/*
 * convert_matrix: a view of the contiguous zero-based array a, holding
 * nrh - nrl + 1 rows of nch - ncl + 1 elements, such that element
 * [nrl + i][ncl + j] is a[i * (nch - ncl + 1) + j].
 */
float **convert_matrix(float *a, long nrl, long nrh, long ncl, long nch);
/* Release a view's row vector only; the bounds after nrl are not used. */
void free_submatrix(float **b, long nrl, long nrh, long ncl, long nch);
void free_convert_matrix(float **b, long nrl, long nrh, long ncl, long nch);
