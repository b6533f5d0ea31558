/*
 * run_orders.h -- a whole raw frame's extraction, its work shared out on
 * the machine's cores while the frame is read.
 */
#pragma once

#include "programs/extract/extract.h"
#include "programs/extract/order.h"

/* What one run works on and where its results go. */
struct FrameRun {
  const struct OrderTable *table;
  const struct RawFrame *frame;    /* its pixels filled here, row after row */
  int raw_id;                      /* the raw frame, open */
  const float *bias, *sensitivity; /* the master bias and the pixels' sensitivity (flat_field.h), or null */
  struct OrderGeometry *geometry;  /* [1..norders], allocated, filled here */
  struct Background *bg;           /* allocated and measured here (free_background) */
  int fit_background;
  const struct ExtractSettings *settings;
  float *values, *variances;       /* row o - 1 for order o */
  float *model;                    /* the model frame, or null */
  struct OrderReport *reports;     /* [1..norders] */
};

/*
 * extract_frame: every order of the frame.
 *
 * Given:    run, its arrays allocated.
 * Returned: the frame's pixels, every order's geometry, the background,
 *           the values, variances, model and reports.
 *
 * Notes:
 * 1. This thread reads the frame in chunks of 128 rows, each corrected
 *    for the bias and the sensitivity (calibrate_rows); meanwhile as many
 *    helper threads as the machine has further cores (up to 3) trace the
 *    orders' geometry, which needs the order table only, then measure
 *    each gap between orders and extract each order, from the lowest up,
 *    as soon as the rows it needs have been read (an order waits for the
 *    gaps its scattered light is drawn from).  Once the frame is read
 *    this thread joins them.
 * 2. Every gap and every order is worked alike on any thread: the
 *    results do not depend on the number of threads or the order in
 *    which they finish.
 */
void extract_frame(const struct FrameRun *run);
