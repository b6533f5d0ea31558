#include "programs/fluxgain/running_median.h"

#include <cmath>
#include <cstring>

#include "numkit/numkit.h"

namespace {

/* Four floats, and four ints for the outcome of comparing them: plain
   vector arithmetic that the compiler maps onto the machine's SIMD
   registers.  Every operation on them is a comparison, a selection or an
   integer count, so no result depends on how the work is laid out. */
typedef float Floats4 __attribute__((vector_size(16)));
typedef int Ints4 __attribute__((vector_size(16)));
const int kLanes = 4;

Floats4 load4(const float *a) {
  Floats4 v;
  std::memcpy(&v, a, sizeof v);
  return v;
}

Floats4 splat4(float x) { return Floats4{x, x, x, x}; }

int lane_sum(Ints4 v) { return v[0] + v[1] + v[2] + v[3]; }

/* How many of a[0..w-1] are below m and how many not above it. */
void count_around(const float *a, int w, float m, int *below, int *not_above) {
  const Floats4 mm = splat4(m);
  Ints4 lt = {}, le = {};
  int k = 0;
  for (; k + kLanes <= w; k += kLanes) {
    const Floats4 v = load4(a + k);
    lt -= v < mm;  // a true comparison is -1 in every bit
    le -= v <= mm;
  }
  int l = lane_sum(lt), e = lane_sum(le);
  for (; k < w; ++k) {
    l += a[k] < m;
    e += a[k] <= m;
  }
  *below = l;
  *not_above = e;
}

int count_equal(const float *a, int w, float m) {
  const Floats4 mm = splat4(m);
  Ints4 eq = {};
  int k = 0;
  for (; k + kLanes <= w; k += kLanes) eq -= load4(a + k) == mm;
  int e = lane_sum(eq);
  for (; k < w; ++k) e += a[k] == m;
  return e;
}

/* The value of a[0..w-1] nearest to m on one side of it: the least value
   above m (Above) or the greatest below it.  The caller knows that there
   is one.  Two running bests halve the chain of dependent selections. */
template <bool Above>
float nearest_beyond(const float *a, int w, float m) {
  auto beyond = [](auto v, auto mark) { return Above ? v > mark : v < mark; };
  auto nearer = [](auto u, auto v) { return Above ? (u < v ? u : v) : (u > v ? u : v); };
  const Floats4 mm = splat4(m), none = splat4(Above ? INFINITY : -INFINITY);
  Floats4 best = none, best2 = none;
  int k = 0;
  for (; k + 2 * kLanes <= w; k += 2 * kLanes) {
    const Floats4 v = load4(a + k), v2 = load4(a + k + kLanes);
    best = nearer(beyond(v, mm) ? v : none, best);
    best2 = nearer(beyond(v2, mm) ? v2 : none, best2);
  }
  for (; k + kLanes <= w; k += kLanes) {
    const Floats4 v = load4(a + k);
    best = nearer(beyond(v, mm) ? v : none, best);
  }
  best = nearer(best, best2);
  float b = best[0];
  for (int l = 1; l < kLanes; ++l) b = nearer(best[l], b);
  for (; k < w; ++k)
    if (beyond(a[k], m)) b = nearer(a[k], b);
  return b;
}

/* The zero of rank r (from 0) among the zeros of a[0..w-1], in the order
   of their positions: -0.0 and 0.0 compare equal, and a straight
   insertion leaves them in that order. */
float zero_of_rank(const float *a, int w, int r) {
  for (int k = 0; k < w; ++k)
    if (a[k] == 0.0f && r-- == 0) return a[k];
  return 0.0f;
}

int not_numbers(const float *a, int w) {
  int count = 0;
  for (int k = 0; k < w; ++k) count += std::isnan(a[k]);
  return count;
}

}  // namespace

void running_median(const float *in, float *out, int n, int w) {
  const int h = static_cast<int>(w * 0.5);
  if (n <= h) return;

  if (n - h > h) {
    const int rank = (w - 1) / 2;
    // The median m of the current window, with the number of window values
    // below it and not above it: below <= rank < not_above.
    float m = 0.0f;
    int below = 0, not_above = 0;
    bool known = false;
    int nan_count = not_numbers(in, w);
    for (int i = h; i <= n - h - 1; ++i) {
      const float *window = in + (i - h);
      if (i > h) nan_count += std::isnan(window[w - 1]) - std::isnan(window[-1]);
      if (nan_count > 0) {
        out[i] = median_lower(w, window);
        known = false;
        continue;
      }
      if (!known) {
        m = median_lower(w, window);
        count_around(window, w, m, &below, &not_above);
        known = true;
      } else {
        const float leaving = window[-1], entering = window[w - 1];
        below += (entering < m) - (leaving < m);
        not_above += (entering <= m) - (leaving <= m);
        // One value out and one in move the median by at most one place.
        if (not_above <= rank) {
          m = nearest_beyond<true>(window, w, m);
          below = not_above;
          not_above = below + count_equal(window, w, m);
        } else if (below > rank) {
          m = nearest_beyond<false>(window, w, m);
          not_above = below;
          below = not_above - count_equal(window, w, m);
        }
      }
      out[i] = m == 0.0f ? zero_of_rank(window, w, rank - below) : m;
    }
  }

  for (int i = 0; i < h; ++i) out[i] = out[h];
  for (int i = n - h; i < n; ++i) out[i] = out[n - h - 1];
}
