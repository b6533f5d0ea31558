// frame_level: the median of a frame's pixels, to scale frames to one level.
#include <cmath>

#include "env/tembrix.h"
#include "numkit/core/arrays.h"
#include "numkit/median/median.h"
#include "programs/combine/combine.h"
#include "programs/common/run.h"

const int kLevelSample = 1 << 20;

namespace {

// Pixels read at a time.
const int kChunk = 1 << 16;

}  // namespace

float frame_level(int imno, const char *name, int size) {
  const int stride = size / kLevelSample + (size % kLevelSample != 0);
  float *chunk = fvector(0, kChunk - 1);
  float *sample = fvector(1, kLevelSample);
  int n = 0;
  for (int first = 1; first <= size; first += kChunk) {
    int got;
    SCFGET(imno, first, size - first + 1 < kChunk ? size - first + 1 : kChunk, &got, chunk);
    // Positions 1, 1 + stride, ...: the first in this chunk and on.
    const int offset = (first - 1) % stride == 0 ? 0 : stride - (first - 1) % stride;
    for (int i = offset; i < got; i += stride)
      if (std::isfinite(chunk[i])) sample[++n] = chunk[i];
  }
  free_fvector(chunk, 0, kChunk - 1);
  if (n == 0) {
    free_fvector(sample, 1, kLevelSample);
    refuse_input(name, "no pixel is a finite number: no level to scale by");
  }
  const float level = median_select(sample, n);
  free_fvector(sample, 1, kLevelSample);
  if (!(level > 0.0f)) refuse_input(name, "median %g is not above 0: no level to scale by", level);
  return level;
}
