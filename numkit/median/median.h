/*
 * Medians, sorting and k-th smallest selection over float and double
 * arrays.  median_lower and dmedian_lower read a zero-based array and leave
 * it unchanged; every other routine works in place on a one-based array
 * a[1..n] and never touches a[0].
 *
 * Counts below 1 (medians) and ranks outside 1..n (selections) are refused
 * through toolkit_error with "<routine>: count n below 1" or
 * "<routine>: rank k outside 1..n".
 */
#pragma once

/*
 * median_lower, dmedian_lower: the lower median of a zero-based array.
 *
 * Given:    a[0..n-1] (zero-based), only read; n >= 1.
 * Returned: the element of rank (n-1)/2 + 1 (counted from 1) in ascending
 *           order: the median for odd n, the lower of the two central
 *           values for even n (no averaging).
 *
 * Notes:
 *  1. Sorts a scratch copy by straight insertion, allocated over 0..n+1
 *     with vector (float; a failed allocation ends the program with
 *     "allocation failure in vector()") or dvector (double) and released
 *     before returning.
 *  2. The result is a stored element, bit for bit.
 */
float median_lower(int n, const float *a);
double dmedian_lower(int n, const double *a);

/*
 * insertion_sort: sorts a one-based array in place by straight insertion.
 *
 * Given:    a[1..n]; n <= 1 leaves a as it is.
 * Returned: a[1..n] ascending.
 *
 * Notes:
 *  1. Stable: equal values keep their order (only a strictly greater value
 *     moves up).
 */
void insertion_sort(int n, float *a);

/*
 * median_sort: the median of a one-based array, by sorting it.
 *
 * Given:    a[1..n], n >= 1.
 * Returned: a[1..n] sorted ascending (insertion_sort); the middle value for
 *           odd n, the mean of the two central values for even n.
 *
 * Notes:
 *  1. The mean's sum and halving are done in double and rounded once to
 *     float, so the sum of two large values cannot overflow.
 */
float median_sort(float *a, int n);

/*
 * select_kth, select_kth_signed, dselect_kth: the k-th smallest of a
 * one-based array, by quickselect with median-of-three partitioning.
 *
 * Given:    a[1..n]; the rank k, 1 <= k <= n.
 * Returned: a[k], the k-th smallest; a[1..n] rearranged so that no element
 *           of a[1..k-1] is greater and none of a[k+1..n] smaller.
 *
 * Notes:
 *  1. The three differ only in element type and in whether the rank and
 *     count are unsigned or signed; for 1 <= k <= n they behave alike.
 *  2. For n = 2 the two values end in ascending order.
 */
float select_kth(unsigned long k, unsigned long n, float *a);
float select_kth_signed(int k, int n, float *a);
double dselect_kth(unsigned long k, unsigned long n, double *a);

/*
 * median_select, dmedian_select: the median of a one-based array, by
 * selection.
 *
 * Given:    a[1..n], n >= 1.
 * Returned: the middle value for odd n, the mean of the two central values
 *           for even n; a[1..n] rearranged.
 *
 * Notes:
 *  1. The lower central value is the largest of a[1..n/2] once the upper
 *     one has been selected.  The mean's sum and halving are done in
 *     double; median_select rounds the mean once to float.
 */
float median_select(float *a, int n);
double dmedian_select(double *a, int n);

/*
 * round_to_int: a float to an int by adding one half and truncating.
 *
 * Given:    x, with x + 0.5 inside the int range.
 * Returned: (int)(x + 0.5), the half added in double: the nearest integer
 *           for x >= -0.5, halves upward (2.5 gives 3); below -0.5 the
 *           ceiling of x + 0.5 (-1.2 gives 0, -1.5 gives -1, -1.7 gives
 *           -1), which is not the nearest integer.
 *
 * Notes:
 *  1. The half is added in double, so the largest float below one half
 *     gives 0, not 1 as float arithmetic would.
 *  2. To turn positions and order numbers into integers, use
 *     round_half_away: it rounds every value to the nearest integer.
 */
int round_to_int(float x);

/*
 * round_half_away: a double to the nearest int, halves away from zero.
 *
 * Given:    x.
 * Returned: the integer nearest to x; of two equally near, the one farther
 *           from zero (2.5 gives 3, -2.5 gives -3, -1.5 gives -2, 0.4
 *           gives 0, -0.5 gives -1, 10.5 gives 11).
 *
 * Notes:
 *  1. Exact for every double: 0.49999999999999994, the largest double
 *     below one half, gives 0 (adding 0.5 and truncating would give 1).
 *  2. It differs from round_to_int below -0.5, where round_to_int
 *     truncates toward zero (-1.2: -1 here, 0 there; -1.5: -2 here, -1
 *     there), and in taking a double.
 *  3. A value whose nearest integer is outside the int range, an infinity
 *     or a value that is not a number is refused through toolkit_error with
 *     "round_half_away: x = <x> is outside the int range" (x printed with
 *     %.17g): no int stands for it, and a clipped one would send a pixel
 *     index or an order number silently astray.
 */
int round_half_away(double x);
