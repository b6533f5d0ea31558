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

/* A window a[0..w-1], w >= 4, read as whole groups of four: the last group
   ends at the window's end, so when w is not a multiple of four it repeats
   values of the group before it; tail_mask leaves those lanes out of every
   count. */
struct Window {
  const float *a;
  int w;
  int groups;      // whole groups before the last
  Ints4 tail_mask;  // lanes of the last group not yet counted
};

/* How many of a[0..w-1] are below m and how many not above it. */
inline void count_around(const Window &win, float m, int *below, int *not_above) {
  const Floats4 mm = splat4(m);
  Ints4 lt = {}, le = {};
  for (int g = 0; g < win.groups; ++g) {
    const Floats4 v = load4(win.a + g * kLanes);
    lt -= v < mm;  // a true comparison is -1 in every bit
    le -= v <= mm;
  }
  const Floats4 v = load4(win.a + win.w - kLanes);
  lt -= (v < mm) & win.tail_mask;
  le -= (v <= mm) & win.tail_mask;
  *below = lane_sum(lt);
  *not_above = lane_sum(le);
}

inline int count_equal(const Window &win, float m) {
  const Floats4 mm = splat4(m);
  Ints4 eq = {};
  for (int g = 0; g < win.groups; ++g) eq -= load4(win.a + g * kLanes) == mm;
  eq -= (load4(win.a + win.w - kLanes) == mm) & win.tail_mask;
  return lane_sum(eq);
}

/* The value of the window nearest to m on one side of it: the least value
   above m (Above) or the greatest below it.  The caller knows that there
   is one.  Two running bests halve the chain of dependent selections; the
   overlapping last group only repeats candidates. */
template <bool Above>
inline float nearest_beyond(const Window &win, float m) {
  auto beyond = [](auto v, auto mark) { return Above ? v > mark : v < mark; };
  auto nearer = [](auto u, auto v) { return Above ? (u < v ? u : v) : (u > v ? u : v); };
  const Floats4 mm = splat4(m), none = splat4(Above ? INFINITY : -INFINITY);
  Floats4 best = none, best2 = none;
  int g = 0;
  for (; g + 2 <= win.groups; g += 2) {
    const Floats4 v = load4(win.a + g * kLanes), v2 = load4(win.a + (g + 1) * kLanes);
    best = nearer(beyond(v, mm) ? v : none, best);
    best2 = nearer(beyond(v2, mm) ? v2 : none, best2);
  }
  if (g < win.groups) {
    const Floats4 v = load4(win.a + g * kLanes);
    best = nearer(beyond(v, mm) ? v : none, best);
  }
  const Floats4 v = load4(win.a + win.w - kLanes);
  best2 = nearer(beyond(v, mm) ? v : none, best2);
  best = nearer(best, best2);
  best = nearer(best, Floats4{best[2], best[3], best[0], best[1]});
  return nearer(best[0], best[1]);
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

/* The median m of the current window with the number of window values
   below it and not above it: below <= rank < not_above. */
struct Carried {
  float m;
  int below, not_above, not_numbers;
  bool known;
};

/* The lower median of the window win.a[0..w-1], the window before it
   being described by *c (first: there is none). */
inline float median_step(Carried *c, const Window &win, int rank, bool first) {
  const float *a = win.a;
  const int w = win.w;
  if (first) {
    c->not_numbers = not_numbers(a, w);
    c->known = false;
  } else {
    c->not_numbers += std::isnan(a[w - 1]) - std::isnan(a[-1]);
  }
  if (c->not_numbers > 0) {
    c->known = false;
    return median_lower(w, a);
  }
  if (!c->known) {
    c->m = median_lower(w, a);
    count_around(win, c->m, &c->below, &c->not_above);
    c->known = true;
  } else {
    const float m = c->m, leaving = a[-1], entering = a[w - 1];
    c->below += (entering < m) - (leaving < m);
    c->not_above += (entering <= m) - (leaving <= m);
    // One value out and one in move the median by at most one place.
    if (c->not_above <= rank) {
      c->m = nearest_beyond<true>(win, m);
      c->below = c->not_above;
      c->not_above = c->below + count_equal(win, c->m);
    } else if (c->below > rank) {
      c->m = nearest_beyond<false>(win, m);
      c->not_above = c->below;
      c->below = c->not_above - count_equal(win, c->m);
    }
  }
  return c->m == 0.0f ? zero_of_rank(a, w, rank - c->below) : c->m;
}

}  // namespace

void running_median(const float *in, float *out, int n, int w) {
  const int h = static_cast<int>(w * 0.5);
  if (n <= h) return;

  if (n - h > h) {
    const int rank = (w - 1) / 2;
    if (w < kLanes) {
      for (int i = h; i <= n - h - 1; ++i) out[i] = median_lower(w, in + (i - h));
    } else {
      Window win;
      win.w = w;
      win.groups = (w - 1) / kLanes;
      const int counted = win.groups * kLanes - (w - kLanes);  // lanes of the last group already seen
      for (int l = 0; l < kLanes; ++l) win.tail_mask[l] = l < counted ? 0 : -1;
      // Two stretches of the row advance side by side, so that the
      // processor can overlap their chains of dependent steps.
      const int first = h, last = n - h - 1, half = (last - first + 1) / 2;
      Carried a, b;
      Window wa = win, wb = win;
      for (int k = 0; k < half; ++k) {
        wa.a = in + k;
        wb.a = in + half + k;
        out[first + k] = median_step(&a, wa, rank, k == 0);
        out[first + half + k] = median_step(&b, wb, rank, k == 0);
      }
      for (int i = first + 2 * half; i <= last; ++i) {
        wb.a = in + (i - h);
        out[i] = median_step(&b, wb, rank, half == 0);
      }
    }
  }

  for (int i = 0; i < h; ++i) out[i] = out[h];
  for (int i = n - h; i < n; ++i) out[i] = out[n - h - 1];
}
