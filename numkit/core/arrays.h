/*
 * One-based arrays and the toolkit's fatal-error path.
 *
 * Two families of arrays:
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

/*
 * ivector, cvector, fvector, dvector, vector: one-based vectors of int,
 * unsigned char, float, double and float.
 *
 * Given:    nl, nh the index range; nh < nl asks for no element.
 * Returned: the handle v, v[nl..nh] addressing exactly nh - nl + 1
 *           elements; their contents are undefined.
 *
 * Notes:
 *  1. The handle behaves as a plain pointer: v + k addresses the same
 *     block from a shifted origin, (v + k)[i] being v[k + i].
 *  2. vector takes its block from the standard allocator and ends the
 *     program with "allocation failure in vector()" when it cannot; the
 *     others take theirs from the environment and make no test.
 */
int *ivector(long nl, long nh);
unsigned char *cvector(long nl, long nh);
float *fvector(long nl, long nh);
double *dvector(long nl, long nh);
float *vector(long nl, long nh);

/*
 * free_ivector, free_cvector, free_fvector, free_dvector, free_vector:
 * release a vector.
 *
 * Given:    v, the handle returned by the allocator of the same name, and
 *           the nl it was allocated with; nh is not used.
 * Returned: nothing; the block goes back to the service it came from.
 */
void free_ivector(int *v, long nl, long nh);
void free_cvector(unsigned char *v, long nl, long nh);
void free_fvector(float *v, long nl, long nh);
void free_dvector(double *v, long nl, long nh);
void free_vector(float *v, long nl, long nh);

/*
 * imatrix, cmatrix, fmatrix, dmatrix, matrix: one-based matrices of int,
 * unsigned char, float, double and float.
 *
 * Given:    nrl, nrh the row range; ncl, nch the column range.
 * Returned: the row-pointer vector m[nrl..nrh], each row m[i][ncl..nch] a
 *           block of its own; contents undefined.
 *
 * Notes:
 *  1. The row-pointer vector is allocated first, then rows nrl to nrh in
 *     order.  Rows are not contiguous: nothing may assume that row i + 1
 *     follows row i in memory.
 *  2. matrix takes its blocks from the standard allocator and ends the
 *     program with "allocation failure 1 in matrix()" for the row-pointer
 *     vector, "allocation failure 2 in matrix()" for a row; the others make
 *     no test.
 */
int **imatrix(long nrl, long nrh, long ncl, long nch);
unsigned char **cmatrix(long nrl, long nrh, long ncl, long nch);
float **fmatrix(long nrl, long nrh, long ncl, long nch);
double **dmatrix(long nrl, long nrh, long ncl, long nch);
float **matrix(long nrl, long nrh, long ncl, long nch);

/*
 * free_imatrix, free_cmatrix, free_fmatrix, free_dmatrix, free_matrix:
 * release a matrix.
 *
 * Given:    m, the handle returned by the allocator of the same name, and
 *           the nrl, nrh and ncl it was allocated with; nch is not used.
 * Returned: nothing; rows nrh down to nrl go back, then the row-pointer
 *           vector.
 */
void free_imatrix(int **m, long nrl, long nrh, long ncl, long nch);
void free_cmatrix(unsigned char **m, long nrl, long nrh, long ncl, long nch);
void free_fmatrix(float **m, long nrl, long nrh, long ncl, long nch);
void free_dmatrix(double **m, long nrl, long nrh, long ncl, long nch);
void free_matrix(float **m, long nrl, long nrh, long ncl, long nch);

/*
 * submatrix: a view of part of a float matrix, indexed from new bounds.
 *
 * Given:    a[oldrl..oldrh][oldcl..]; newrl, newcl the view's first row
 *           and column index.  oldch is not used.
 * Returned: b[newrl..newrl + oldrh - oldrl], element [newrl + k][newcl + j]
 *           being a[oldrl + k][oldcl + j].
 *
 * Notes:
 *  1. Only the row-pointer vector is allocated (standard allocator; a
 *     failure ends the program with "allocation failure in submatrix()").
 *     The elements stay a's: writing through the view changes a.
 */
float **submatrix(float **a, long oldrl, long oldrh, long oldcl, long oldch,
                  long newrl, long newcl);

/*
 * convert_matrix: a matrix view of a contiguous float array.
 *
 * Given:    a[0..(nrh - nrl + 1) * (nch - ncl + 1) - 1], the rows one after
 *           the other; the view's bounds nrl, nrh, ncl, nch.
 * Returned: b[nrl..nrh][ncl..nch], element [nrl + i][ncl + j] being
 *           a[i * (nch - ncl + 1) + j].
 *
 * Notes:
 *  1. As submatrix: only the row-pointer vector is allocated ("allocation
 *     failure in convert_matrix()"), and the elements stay a's.
 */
float **convert_matrix(float *a, long nrl, long nrh, long ncl, long nch);

/*
 * free_submatrix, free_convert_matrix: release a view.
 *
 * Given:    b, the view, and the nrl it was made with; the bounds after
 *           nrl are not used.
 * Returned: nothing; only the row-pointer vector is released.
 */
void free_submatrix(float **b, long nrl, long nrh, long ncl, long nch);
void free_convert_matrix(float **b, long nrl, long nrh, long ncl, long nch);
