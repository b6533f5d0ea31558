/*
 * combine.h -- the routines of combine: the list of frames, the value of
 * one pixel from its frames, and the level of a frame.
 */
#pragma once

/* -------------------------------------------------------------- the list -- */

/* The frames of a list file: names[k] as the list writes it, files[k] the
   name to open (resolved against the list's folder), lines[k] its line in
   the list; k = 1..count.  The names point into text, the list's
   contents. */
struct FrameList {
  int count;
  char **names;
  char **files;
  int *lines;
  char *text;
};

/*
 * read_frame_list: the frames named in a list file.
 *
 * Given:    list, the file's name as the keyword gives it.
 * Returned: *frames, count >= 2 frames in the list's order; released with
 *           free_frame_list.
 *
 * Notes:
 * 1. One name per line; surrounding blanks (and a CR before the line's
 *    end) are not part of it; blank lines and lines whose first character
 *    other than a blank is '#' are skipped.
 * 2. A name that does not start with '/' is taken from the list's folder,
 *    so that a list travels with its frames.
 * 3. Refused, naming the list: a file that cannot be read or holds a NUL
 *    byte, fewer than two names, and a frame listed twice (two names of
 *    one file, tembrix_same_file), naming both lines.
 */
void read_frame_list(const char *list, struct FrameList *frames);
void free_frame_list(struct FrameList *frames);

/* ------------------------------------------------------------ one pixel -- */

/*
 * combine_median, combine_clipped_mean: one pixel of the master frame from
 * the values of the frames.
 *
 * Given:    v[1..n], the pixel's values (finite numbers), n >= 1; clip >= 1,
 *           the rejection limit in σ (combine_clipped_mean); scratch
 *           work[1..n] and dev[1..n].
 * Returned: combine_median: the median of v[1..n], the middle value for
 *           odd n, the mean of the two central values for even n (formed
 *           in double, rounded once to float).
 *           combine_clipped_mean: the mean of the values within clip σ of
 *           that median, *kept their number (1..n); v is not changed.
 *
 * Notes:
 * 1. σ is 1.4826 × the median absolute deviation from the median (for a
 *    normal distribution the standard deviation), so that a cosmic ray in
 *    one frame of a few cannot widen the limit that is to reject it.  A
 *    value is rejected when |v - median| > clip σ, in one pass: the median
 *    and σ do not depend on the outliers, so that a second pass would
 *    only cut into the values' own spread.
 * 2. When more than half of the values are equal, σ is 0 and every value
 *    other than theirs is rejected: the result is that value.  The value
 *    or the two values nearest the median lie within one median absolute
 *    deviation, so with clip >= 1 one is always kept; of two values
 *    neither is ever rejected.
 * 3. The mean is summed in double over the kept values in frame order and
 *    rounded once to float.
 */
float combine_median(const float *v, int n, float *work);
float combine_clipped_mean(const float *v, int n, double clip, float *work, double *dev, int *kept);

/* -------------------------------------------------------- a frame's level -- */

/*
 * frame_level: the median of a frame's pixels, to scale frames of one
 * kind to one level.
 *
 * Given:    frame imno (named name) of size pixels.
 * Returned: the median of its finite pixels, or of every s-th of them
 *           (positions 1, 1 + s, 1 + 2s, ...) when the frame has more than
 *           kLevelSample pixels, s = ceil(size / kLevelSample).
 *
 * Notes:
 * 1. Refused, naming the frame: no finite pixel, or a median that is not
 *    above 0 (no level to scale by).
 * 2. The sample holds the memory to kLevelSample floats however large
 *    the frame.  Only the ratios of the levels matter, and frames of one
 *    size are sampled at the same positions.
 */
float frame_level(int imno, const char *name, int size);
extern const int kLevelSample;
