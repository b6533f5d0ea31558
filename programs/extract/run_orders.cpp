/* extract_frame: the whole frame's work shared out on threads while the
   frame is read (run_orders.h). */
#include "programs/extract/run_orders.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "env/tembrix.h"
#include "programs/extract/flat_field.h"

namespace {

const int kMostThreads = 4;
const int kChunkRows = 128;  // rows read at a time

/* What the threads share, under lock: how far the frame has been read,
   which gaps are measured, which tasks were handed out. */
struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<int> next_geometry{0};
  int geometry_done = 0;
  bool planned = false;      // every order's geometry known, the background allocated
  int rows_read = 0;
  int next_gap = 0, gaps = 0;
  std::vector<char> gap_done;
  int gaps_complete = 0;     // gaps 0 .. gaps_complete - 1 all measured
  int next_order = 0;        // from the lowest up (bg->up)
  std::vector<int> gap_rows, order_rows;  // rows each needs read
};

int thread_count(int norders) {
  return std::max(1, std::min({kMostThreads, static_cast<int>(std::thread::hardware_concurrency()), norders}));
}

/* Once every order's geometry is known: the orders sorted, and the rows
   each gap and each order needs. */
void plan(const FrameRun *run, Shared *sh) {
  const int norders = run->table->norders;
  alloc_background(run->bg, run->geometry, norders, run->frame->npix1, run->fit_background);
  sh->gaps = std::max(norders - 1, 0);
  sh->gap_done.assign(sh->gaps, 0);
  sh->order_rows.assign(norders + 1, 0);
  for (int o = 1; o <= norders; ++o)
    for (int c = 1; c <= run->frame->npix1; ++c)
      if (run->geometry[o].usable[c]) sh->order_rows[o] = std::max(sh->order_rows[o], run->geometry[o].r1[c]);
  // A gap lies below the order above it.
  sh->gap_rows.assign(sh->gaps, 0);
  for (int i = 0; i < sh->gaps; ++i) sh->gap_rows[i] = sh->order_rows[run->bg->up[i + 1]];
  sh->planned = true;
}

/* Whether the order k-th from the bottom can be extracted: its rows read,
   and the gaps its scattered light is drawn from measured (the nearest
   measured gap at or above it, and the next one too when none lies below
   it). */
bool order_ready(const FrameRun *run, const Shared *sh, int k) {
  const int o = run->bg->up[k];
  if (sh->order_rows[o] > sh->rows_read) return false;
  if (!run->bg->fit || sh->gaps == 0) return true;
  if (sh->gaps_complete == sh->gaps) return true;
  if (sh->gaps_complete < std::min(k + 1, sh->gaps)) return false;
  bool below = false;
  for (int i = 0; i < k && i < sh->gaps; ++i) below = below || run->bg->measured[i];
  int wanted = below ? 1 : 2;
  for (int i = k; i < sh->gaps_complete; ++i)
    if (run->bg->measured[i] && --wanted == 0) return true;
  return false;
}

/* A thread's share: orders' geometry while any is left, then, once all
   is known, gaps and orders as the rows they need arrive. */
void work(const FrameRun *run, Shared *sh) {
  const int norders = run->table->norders, npix1 = run->frame->npix1, npix2 = run->frame->npix2;
  for (int i = sh->next_geometry++; i < norders; i = sh->next_geometry++) {
    order_geometry(run->table, i + 1, npix1, npix2, &run->geometry[i + 1]);
    std::lock_guard<std::mutex> hold(sh->lock);
    if (++sh->geometry_done == norders) {
      plan(run, sh);
      sh->changed.notify_all();
    }
  }
  std::unique_ptr<OrderWork> own;
  std::unique_lock<std::mutex> hold(sh->lock);
  for (;;) {
    sh->changed.wait(hold, [&] {
      return sh->planned &&
             ((sh->next_gap < sh->gaps && sh->gap_rows[sh->next_gap] <= sh->rows_read) ||
              (sh->next_order < norders && order_ready(run, sh, sh->next_order)) ||
              (sh->next_gap == sh->gaps && sh->next_order == norders));
    });
    if (sh->next_gap < sh->gaps && sh->gap_rows[sh->next_gap] <= sh->rows_read) {
      const int i = sh->next_gap++;
      hold.unlock();
      measure_gap(run->frame, run->geometry, run->bg, i);
      hold.lock();
      sh->gap_done[i] = 1;
      while (sh->gaps_complete < sh->gaps && sh->gap_done[sh->gaps_complete]) ++sh->gaps_complete;
      sh->changed.notify_all();
    } else if (sh->next_order < norders && order_ready(run, sh, sh->next_order)) {
      const int o = run->bg->up[sh->next_order++];
      hold.unlock();
      if (!own) {
        own.reset(new OrderWork);
        int height = 0;
        for (int q = 1; q <= norders; ++q) height = std::max(height, run->geometry[q].height);
        alloc_order_work(own.get(), npix1, height);
      }
      const std::size_t row = static_cast<std::size_t>(o - 1) * npix1;
      extract_order(run->frame, run->geometry, run->bg, o, run->settings, own.get(), &run->values[row],
                    &run->variances[row], run->model, &run->reports[o]);
      hold.lock();
    } else {
      break;  // everything handed out
    }
  }
  hold.unlock();
  if (own) free_order_work(own.get());
}

}  // namespace

void extract_frame(const FrameRun *run) {
  const int norders = run->table->norders, npix1 = run->frame->npix1, npix2 = run->frame->npix2;
  Shared sh;
  std::vector<std::thread> helpers;
  for (int k = 1; k < thread_count(norders); ++k) helpers.emplace_back(work, run, &sh);
  // The frame, a chunk of rows at a time, on this thread alone (the
  // environment is not shared); each chunk frees the work that waits on it.
  for (int first = 1; first <= npix2; first += kChunkRows) {
    const int rows = std::min(kChunkRows, npix2 - first + 1);
    int got;
    float *chunk = const_cast<float *>(run->frame->pixels) + static_cast<std::size_t>(first - 1) * npix1;
    SCFGET(run->raw_id, (first - 1) * npix1 + 1, rows * npix1, &got, chunk);
    const std::size_t at = static_cast<std::size_t>(first - 1) * npix1;
    if (run->bias != nullptr || run->sensitivity != nullptr)
      calibrate_rows(chunk, static_cast<long>(rows) * npix1, run->bias != nullptr ? run->bias + at : nullptr,
                     run->sensitivity != nullptr ? run->sensitivity + at : nullptr);
    std::lock_guard<std::mutex> hold(sh.lock);
    sh.rows_read = first + rows - 1;
    sh.changed.notify_all();
  }
  work(run, &sh);
  for (std::thread &h : helpers) h.join();
}
