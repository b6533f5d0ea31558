/*
 * combine -- a master frame from several frames of one kind (biases,
 * flats, ...): per pixel the median of the frames' values, or their mean
 * within CLIP σ of that median, and the number of frames used.
 *
 * Keywords: IN_LIST (a text file naming the frames), OUT_S (master), OUT_N
 * (counts per pixel), METHOD (median or mean), CLIP, SCALE (none or
 * median), DEBUG.
 *
 * Every frame must have the size of the first.  Values that are not
 * finite numbers (blank pixels) are not used; a pixel without any value is
 * NaN in the master, with a count of 0.  The master carries the first
 * frame's descriptors and header cards and NCOMBINE, the number of frames
 * listed.  The frames are read a block of rows at a time, every frame's
 * rows of one block together, so that the memory does not grow with the
 * number of frames times their size.
 */
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <strings.h>

#include "env/tembrix.h"
#include "numkit/core/arrays.h"
#include "programs/combine/combine.h"
#include "programs/common/run.h"
#include "programs/declarations.h"

namespace {

// Values read in one block, over all frames: 32 MB of floats.
const long kBlockValues = 1L << 23;
// The frames a refusal of sizes names one by one; the rest are counted.
const int kNamedSizes = 6;
const int kMaxAxes = 8;

enum Method { kMedian, kMean };

struct Settings {
  Method method;
  double clip;
  bool scale;
  int debug;
};

Settings read_settings() {
  Settings s;
  char word[64];
  read_name_keyword("METHOD", word);
  if (strcasecmp(word, "median") == 0)
    s.method = kMedian;
  else if (strcasecmp(word, "mean") == 0)
    s.method = kMean;
  else
    refuse_input("METHOD", "\"%s\" is neither median nor mean", word);
  float clip;
  read_real_keyword("CLIP", &clip);
  // Below 1 σ even the values next to the median could all be rejected.
  if (s.method == kMean && !(clip >= 1.0f && std::isfinite(clip)))
    refuse_input("CLIP", "%g: the clipped mean's limit must be a number of sigmas from 1 on", clip);
  s.clip = clip;
  read_name_keyword("SCALE", word);
  if (strcasecmp(word, "none") == 0)
    s.scale = false;
  else if (strcasecmp(word, "median") == 0)
    s.scale = true;
  else
    refuse_input("SCALE", "\"%s\" is neither none nor median", word);
  read_int_keyword("DEBUG", &s.debug);
  return s;
}

// An output must not replace one of the frames it is made from.
void refuse_output_over_frame(const char *key, const char *output, const char *list, const FrameList &frames) {
  for (int k = 1; k <= frames.count; ++k)
    if (tembrix_same_file(output, frames.files[k]))
      refuse_input(key, "names the frame of line %d of %s (%s): the run would write over it", frames.lines[k], list,
                   frames.names[k]);
}

// NAXIS and NPIX(1..naxis) of an open frame (named name) in
// shape[0..naxis], naxis <= kMaxAxes.
void read_shape(int imno, const char *name, int *shape) {
  int count, unit, null;
  SCDRDI(imno, "NAXIS", 1, 1, &count, shape, &unit, &null);
  if (shape[0] > kMaxAxes) refuse_input(name, "a frame of %d axes; combine takes up to %d", shape[0], kMaxAxes);
  SCDRDI(imno, "NPIX", 1, shape[0], &count, shape + 1, &unit, &null);
}

bool same_shape(const int *a, const int *b) {
  if (a[0] != b[0]) return false;
  for (int i = 1; i <= a[0]; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// "4096 x 4096" for NPIX of shape.
void shape_text(const int *shape, char *text, int size) {
  int at = 0;
  for (int i = 1; i <= shape[0] && at < size; ++i)
    at += std::snprintf(text + at, static_cast<std::size_t>(size - at), i == 1 ? "%d" : " x %d", shape[i]);
}

// Refuses frames whose size is not the first frame's, naming each of them
// with its size; otherwise returns the pixel count.
int common_size(const FrameList &frames, const char *list, int *const *shapes) {
  int differ = 0;
  for (int k = 2; k <= frames.count; ++k) differ += !same_shape(shapes[k], shapes[1]);
  if (differ > 0) {
    // Long names are cut at the end of reason, as the message would be.
    char reason[480], size[64];
    const int room = static_cast<int>(sizeof reason);
    int at = 0, named = 0;
    reason[0] = '\0';
    for (int k = 2; k <= frames.count && named < kNamedSizes && at < room; ++k) {
      if (same_shape(shapes[k], shapes[1])) continue;
      shape_text(shapes[k], size, sizeof size);
      at += std::snprintf(reason + at, static_cast<std::size_t>(room - at), "%s is %s, ", frames.names[k], size);
      ++named;
    }
    if (differ > named && at < room)
      std::snprintf(reason + at, static_cast<std::size_t>(room - at), "%d more %s, ", differ - named,
                    differ - named == 1 ? "differs" : "differ");
    shape_text(shapes[1], size, sizeof size);
    refuse_input(list, "frames of different sizes: %sthe first (%s) is %s", reason, frames.names[1], size);
  }
  double pixels = 1.0;
  for (int i = 1; i <= shapes[1][0]; ++i) pixels *= shapes[1][i];
  if (pixels > std::numeric_limits<int>::max())
    refuse_input(frames.names[1], "%.0f pixels, more than a frame's positions of 32 bits address", pixels);
  return static_cast<int>(pixels);
}

// The values of pixel p of a block, scaled, without those that are not
// finite: v[1..returned].
int pixel_values(const float *block, int nframes, long block_pixels, long p, const double *factor, float *v) {
  int n = 0;
  for (int k = 1; k <= nframes; ++k) {
    const float x = block[(k - 1) * block_pixels + p];
    if (!std::isfinite(x)) continue;
    v[++n] = factor != nullptr ? static_cast<float>(x * factor[k]) : x;
  }
  return n;
}

}  // namespace

int main() {
  start_program(&combine_declaration);

  char in_list[64], out_s[64], out_n[64];
  read_name_keyword("IN_LIST", in_list);
  read_name_keyword("OUT_S", out_s);
  read_name_keyword("OUT_N", out_n);
  const Settings settings = read_settings();
  const FileKeyword files[] = {{"IN_LIST", in_list, 0}, {"OUT_S", out_s, 1}, {"OUT_N", out_n, 1}};
  refuse_shared_outputs(files, 3);

  FrameList frames;
  read_frame_list(in_list, &frames);
  refuse_output_over_frame("OUT_S", out_s, in_list, frames);
  refuse_output_over_frame("OUT_N", out_n, in_list, frames);
  const int nframes = frames.count;

  int *ids = ivector(1, nframes);
  int **shapes = imatrix(1, nframes, 0, kMaxAxes);
  for (int k = 1; k <= nframes; ++k) {
    SCFOPN(frames.files[k], 10, 0, 1, &ids[k]);
    read_shape(ids[k], frames.files[k], shapes[k]);
  }
  const int size = common_size(frames, in_list, shapes);
  const int npix1 = shapes[1][1];

  double *factor = nullptr;
  if (settings.scale) {
    factor = dvector(1, nframes);
    float first_level = 0.0f;
    for (int k = 1; k <= nframes; ++k) {
      const float level = frame_level(ids[k], frames.files[k], size);
      if (k == 1) first_level = level;
      factor[k] = static_cast<double>(first_level) / level;
      if (settings.debug > 1) std::printf("%s: median %g, scaled by %.6f\n", frames.files[k], level, factor[k]);
    }
  } else if (settings.debug > 1) {
    for (int k = 1; k <= nframes; ++k) std::printf("%s\n", frames.files[k]);
  }

  int master_id, counts_id;
  SCFCRE(out_s, 10, 1, 1, size, &master_id);
  SCFCRE(out_n, 10, 1, 1, size, &counts_id);
  SCDCOP(ids[1], master_id, 3, "");
  for (const char *geometry : {"NAXIS", "NPIX", "START", "STEP"}) SCDCOP(ids[1], counts_id, 4, geometry);
  int unit = 0;
  SCDWRI(master_id, "NCOMBINE", &nframes, 1, 1, &unit);
  SCDWRI(counts_id, "NCOMBINE", &nframes, 1, 1, &unit);

  long rows_per_block = kBlockValues / (static_cast<long>(npix1) * nframes);
  if (rows_per_block < 1) rows_per_block = 1;
  const long block_pixels = rows_per_block * npix1;
  float *block = fvector(0, nframes * block_pixels - 1);
  float *master = fvector(0, block_pixels - 1);
  float *counts = fvector(0, block_pixels - 1);
  float *v = fvector(1, nframes);
  float *work = fvector(1, nframes);
  double *dev = dvector(1, nframes);
  long rejected = 0;
  for (long first = 1; first <= size; first += block_pixels) {
    const long pixels = size - first + 1 < block_pixels ? size - first + 1 : block_pixels;
    if (settings.debug <= 1) {
      char line[80];
      std::snprintf(line, sizeof line, "combine: rows %ld to %ld of %ld", (first - 1) / npix1 + 1,
                    (first + pixels - 2) / npix1 + 1, (static_cast<long>(size) + npix1 - 1) / npix1);
      SCTDIS(line, 79);
    }
    for (int k = 1; k <= nframes; ++k) {
      int got;
      SCFGET(ids[k], static_cast<int>(first), static_cast<int>(pixels), &got, block + (k - 1) * block_pixels);
    }
    for (long p = 0; p < pixels; ++p) {
      const int n = pixel_values(block, nframes, block_pixels, p, factor, v);
      int used = n;
      if (n == 0)
        master[p] = std::numeric_limits<float>::quiet_NaN();
      else if (settings.method == kMedian)
        master[p] = combine_median(v, n, work);
      else
        master[p] = combine_clipped_mean(v, n, settings.clip, work, dev, &used);
      counts[p] = static_cast<float>(used);
      rejected += n - used;
    }
    SCFPUT(master_id, static_cast<int>(first), static_cast<int>(pixels), master);
    SCFPUT(counts_id, static_cast<int>(first), static_cast<int>(pixels), counts);
  }
  if (settings.debug <= 1) SCTDIS(" ", 79);

  char summary[160];
  if (settings.method == kMedian)
    std::snprintf(summary, sizeof summary, "%d frames, median", nframes);
  else
    std::snprintf(summary, sizeof summary, "%d frames, mean within %g sigma of the median: %ld %s rejected",
                  nframes, settings.clip, rejected, rejected == 1 ? "value" : "values");
  SCTPUT(summary);

  SCFCLO(counts_id);
  SCFCLO(master_id);
  for (int k = 1; k <= nframes; ++k) SCFCLO(ids[k]);
  free_dvector(dev, 1, nframes);
  free_fvector(work, 1, nframes);
  free_fvector(v, 1, nframes);
  free_fvector(counts, 0, block_pixels - 1);
  free_fvector(master, 0, block_pixels - 1);
  free_fvector(block, 0, nframes * block_pixels - 1);
  if (factor != nullptr) free_dvector(factor, 1, nframes);
  free_imatrix(shapes, 1, nframes, 0, kMaxAxes);
  free_ivector(ids, 1, nframes);
  free_frame_list(&frames);
  SCSEPI();
  return 0;
}
