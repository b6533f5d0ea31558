/*
 * running_median -- a row smoothed by the lower median of a sliding window.
 */
#pragma once

/*
 * Given in[0..n-1] and the window w (at least 1), writes out[0..n-1]:
 *   h = w / 2 (truncated);
 *   out[i] = median_lower(w, in + i - h)   for i = h .. n-h-1,
 *            the lower median of in[i-h .. i-h+w-1];
 *   out[i] = out[h]                        for i = 0 .. h-1;
 *   out[i] = out[n-h-1]                    for i = n-h .. n-1 (after the line above).
 * in is not changed, and nothing outside out[0..n-1] is written.
 *
 * Notes:
 * 1. An odd window is centred on i; an even one reaches one value further
 *    down than up.
 * 2. With h + 1 <= n <= 2h no window fits: no median is taken and the two
 *    copies spread the values out[h] and out[n-h-1] that the caller left
 *    there.  With n <= h nothing is written at all.
 * 3. The median is carried from one position to the next with the number
 *    of window values below it and not above it.  One value out and one in
 *    move it by at most one place in the sorted window, so it stays, or
 *    becomes the nearest value above or below it, found by one pass over
 *    the window; no window is sorted.  -0.0 and 0.0 compare equal, and a
 *    straight insertion (median_lower) leaves equal values in the order of
 *    their positions: a median of zero is the zero of its rank in that
 *    order.  The result is thus the same value bit for bit.  A window
 *    holding a value that is not a number has no such order; it is handed
 *    to median_lower itself, and so is every window of fewer than 4
 *    values.
 * 4. The first and second half of the row are computed side by side, each
 *    carrying its own median, so that their steps overlap in the processor.
 */
void running_median(const float *in, float *out, int n, int w);
