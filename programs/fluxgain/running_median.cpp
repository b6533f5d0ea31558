#include "programs/fluxgain/running_median.h"

#include <cmath>
#include <cstring>

#include "numkit/numkit.h"

namespace {

/* First position of s[0..k-1] whose value is not below v. */
int first_not_below(const float *s, int k, float v) {
  int lo = 0, hi = k;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (s[mid] < v)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

/* First position of s[0..k-1] whose value is above v. */
int first_above(const float *s, int k, float v) {
  int lo = 0, hi = k;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (s[mid] <= v)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

/* The newest value goes after every equal one: ties stay in position order. */
void insert_sorted(float *s, int *k, float v) {
  int at = first_above(s, *k, v);
  std::memmove(s + at + 1, s + at, static_cast<size_t>(*k - at) * sizeof(float));
  s[at] = v;
  ++*k;
}

/* The oldest value of the window is the first of the values equal to it. */
void remove_sorted(float *s, int *k, float v) {
  int at = first_not_below(s, *k, v);
  std::memmove(s + at, s + at + 1, static_cast<size_t>(*k - at - 1) * sizeof(float));
  --*k;
}

/* Removal of the oldest value and insertion of the newest in one move:
   only the values between the two places shift.  The places are counted
   rather than bisected for: over a noisy row every comparison is a coin
   toss, which a branch would mispredict half the time, while a count
   takes no branch at all. */
void replace_sorted(float *s, int k, float leaving, float entering) {
  int out = 0, in = 0;
  for (int i = 0; i < k; ++i) out += s[i] < leaving;
  for (int i = 0; i < k; ++i) in += s[i] <= entering;
  // The count for the newest value took in the oldest one (at out) when
  // it is not above the newest; the newest goes after every equal value.
  in -= leaving <= entering;
  if (in >= out) {
    for (int i = out; i < in; ++i) s[i] = s[i + 1];
  } else {
    for (int i = out; i > in; --i) s[i] = s[i - 1];
  }
  s[in] = entering;
}

}  // namespace

void running_median(const float *in, float *out, int n, int w) {
  const int h = static_cast<int>(w * 0.5);
  if (n <= h) return;

  if (n - h > h) {
    // sorted[0..count-1]: the window's values that are numbers, in order.
    float *sorted = fvector(0, w - 1);
    int count = 0, not_numbers = 0;
    for (int k = 0; k < w; ++k) {
      if (std::isnan(in[k]))
        ++not_numbers;
      else
        insert_sorted(sorted, &count, in[k]);
    }
    for (int i = h; i <= n - h - 1; ++i) {
      const float *window = in + (i - h);
      if (i > h) {
        const float leaving = window[-1], entering = window[w - 1];
        if (!std::isnan(leaving) && !std::isnan(entering)) {
          replace_sorted(sorted, count, leaving, entering);
        } else {
          if (std::isnan(leaving))
            --not_numbers;
          else
            remove_sorted(sorted, &count, leaving);
          if (std::isnan(entering))
            ++not_numbers;
          else
            insert_sorted(sorted, &count, entering);
        }
      }
      out[i] = not_numbers > 0 ? median_lower(w, window) : sorted[(w - 1) / 2];
    }
    free_fvector(sorted, 0, w - 1);
  }

  for (int i = 0; i < h; ++i) out[i] = out[h];
  for (int i = n - h; i < n; ++i) out[i] = out[n - h - 1];
}
