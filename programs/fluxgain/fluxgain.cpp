/*
 * fluxgain -- the instrument's flux and photon response from one exposure
 * of a spectrophotometric standard star.
 *
 * Keywords: IN_S (the star's extracted spectrum, one row per order), IN_F
 * (the star's flux table: lambda, flux in 1e-16 erg cm-2 s-1 A-1), IN_E and
 * IN_COL (extinction table and column), OUT_F and OUT_P (the flux- and
 * photon-response frames to create); INPUTI(1) the running-median window
 * of the flux response; INPUTR(1) air mass, (2) detector gain, (3)
 * collecting area in cm2, (4) exposure time in s; DEBUG.
 *
 * Per pixel the counts are corrected for extinction, gain, exposure time
 * and wavelength step and divided by the star's flux, once in energy units
 * (R) and once in photons (P); each row is smoothed with a running median,
 * R with the chosen window, P with a window of 50.
 *
 * The smoothing costs as much as everything else together, so it runs on
 * a second thread: while one order is being smoothed, the main thread
 * reads, resamples and divides the next one and writes the one before.
 * Every environment call stays on the main thread, in the order of a
 * single pass, and every value is computed exactly as it would be there.
 * TEMBRIX_THREADS=1 in the environment, or a run confined to one
 * processor, keeps it on one thread.
 */
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "env/tembrix.h"
#include "numkit/numkit.h"
#include "programs/common/echelle.h"
#include "programs/fluxgain/running_median.h"

namespace {

const int kPhotonWindow = 50;

/* How long a wait for the other thread spins before it sleeps: about what
   one order of a large frame takes, and what it costs to put a thread to
   sleep and wake it again. */
const std::chrono::microseconds kSpinTime(200);

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

/* Planck's constant times the speed of light, both as single-precision
   constants, multiplied in double. */
const double kPlanckTimesLight = static_cast<double>(6.62e-27f) * static_cast<double>(3e10f);

/* What turns a row of counts into responses, the same for every order. */
struct ResponseSetup {
  float gain, area, exptime;
  float step;  // STEP(1) as a float
  int window;  // of the flux response's running median
  int npix;    // NPIX(1)
};

/* The rows of one order, zero-based over 0..npix: filled from the frame and
   the tables by the main thread, turned into the two smoothed responses by
   the smoothing thread, written by the main thread. */
struct OrderRows {
  int n;  // NPTOT of the order
  double *lambda, *flux, *factor;
  float *counts;
  float *flux_ratio, *photon_ratio;         // R and P
  float *flux_response, *photon_response;  // smoothed
};

/* Which orders have passed from the main thread to the smoothing thread
   and back. */
struct Handover {
  std::atomic<int> handed{-1};    // the last order handed over for smoothing
  std::atomic<int> smoothed{-1};  // the last order smoothed
  std::mutex lock;
  std::condition_variable changed;
};

void wait_for(Handover *handover, const std::atomic<int> &counter, int order) {
  const auto give_up = std::chrono::steady_clock::now() + kSpinTime;
  while (counter.load(std::memory_order_acquire) < order) {
    if (std::chrono::steady_clock::now() > give_up) {
      std::unique_lock<std::mutex> hold(handover->lock);
      handover->changed.wait(hold, [&] { return counter.load(std::memory_order_acquire) >= order; });
      return;
    }
    pause_briefly();
  }
}

void announce(Handover *handover, std::atomic<int> *counter, int order) {
  {
    std::lock_guard<std::mutex> hold(handover->lock);
    counter->store(order, std::memory_order_release);
  }
  handover->changed.notify_all();
}

OrderRows allocate_order_rows(int npix) {
  OrderRows rows;
  rows.n = 0;
  rows.lambda = dvector(0, npix);
  rows.flux = dvector(0, npix);
  rows.factor = dvector(0, npix);
  rows.counts = fvector(0, npix);
  rows.flux_ratio = fvector(0, npix);
  rows.photon_ratio = fvector(0, npix);
  rows.flux_response = fvector(0, npix);
  rows.photon_response = fvector(0, npix);
  return rows;
}

void free_order_rows(OrderRows *rows, int npix) {
  free_dvector(rows->lambda, 0, npix);
  free_dvector(rows->flux, 0, npix);
  free_dvector(rows->factor, 0, npix);
  free_fvector(rows->counts, 0, npix);
  free_fvector(rows->flux_ratio, 0, npix);
  free_fvector(rows->photon_ratio, 0, npix);
  free_fvector(rows->flux_response, 0, npix);
  free_fvector(rows->photon_response, 0, npix);
}

/* A row shorter than half a window plus one leaves no value to spread; its
   response stays 0.0, and the user is told. */
void warn_if_too_short(int order, int n, int window, const char *frame) {
  if (n > window / 2) return;
  char text[256];
  std::snprintf(text, sizeof text,
                "warning: order %d has %d pixels, too few for a running median of %d: "
                "its row of %s is 0.0",
                order, n, window, frame);
  SCTPUT(text);
}

/* The two unsmoothed responses of one order from its counts, the star's
   flux and the extinction factors. */
void compute_responses(const ResponseSetup &x, OrderRows *rows) {
  const int n = rows->n;
  const double *lambda = rows->lambda, *factor = rows->factor, *flux = rows->flux;
  const float *counts = rows->counts;
  for (int j = 0; j < n; ++j) {
    const double e = factor[j];
    rows->flux_ratio[j] = static_cast<float>(e * counts[j] * x.gain /
                                             (static_cast<double>(x.step) * x.exptime) /
                                             (1e-16 * flux[j]));
  }
  for (int j = 0; j < n; ++j) {
    // Photons per second, square centimetre and angstrom: the flux
    // (1e-16 erg) at a wavelength in angstrom (1e-8 cm) over h c.
    const float photons = static_cast<float>(flux[j] * lambda[j] * 1e-24 / kPlanckTimesLight);
    const double e = factor[j];
    rows->photon_ratio[j] = static_cast<float>(e * counts[j] * x.gain /
                                               (static_cast<double>(x.exptime) * x.area * x.step) /
                                               photons);
  }
}

/* Both responses of one order smoothed along the order; pixels from NPTOT
   on stay 0.0. */
void smooth_responses(const ResponseSetup &x, OrderRows *rows) {
  for (int j = 0; j < x.npix; ++j) rows->flux_response[j] = rows->photon_response[j] = 0.0f;
  running_median(rows->flux_ratio, rows->flux_response, rows->n, x.window);
  running_median(rows->photon_ratio, rows->photon_response, rows->n, kPhotonWindow);
}

/* The smoothing thread: each order in turn, as soon as it is handed over. */
void smooth_orders(const ResponseSetup *x, OrderRows *slots, int norders, Handover *handover) {
  for (int o = 0; o < norders; ++o) {
    wait_for(handover, handover->handed, o);
    smooth_responses(*x, &slots[o % 2]);
    announce(handover, &handover->smoothed, o);
  }
}

/* Hands an order over for smoothing; without a smoothing thread it is
   smoothed here and now. */
void hand_over(Handover *handover, bool threaded, const ResponseSetup &x, OrderRows *rows, int order) {
  if (threaded) {
    announce(handover, &handover->handed, order);
  } else {
    smooth_responses(x, rows);
    announce(handover, &handover->smoothed, order);
  }
}

/* Whether the smoothing gets a thread of its own: not when TEMBRIX_THREADS
   is 1, which is checked first (values other than whole numbers from 1
   are refused), and not when the run may use only one processor, where
   the two threads would only take turns and every wait would spin in
   vain. */
bool smoothing_thread_wanted() {
  const char *setting = std::getenv("TEMBRIX_THREADS");
  if (setting != nullptr && *setting != '\0') {
    char *end;
    const long threads = std::strtol(setting, &end, 10);
    if (*end != '\0' || threads < 1)
      refuse_input("TEMBRIX_THREADS", "\"%s\" is not a number of threads (1 or more)", setting);
    if (threads == 1) return false;
  }
  cpu_set_t usable;
  if (sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) < 2) return false;
  return true;
}

/* The DEBUG 3 lines of one order: the pixels strictly inside 5100.0 and
   5100.5 angstrom. */
void print_pixels_near_5100(const OrderRows &rows) {
  for (int j = 0; j < rows.n; ++j) {
    if (rows.lambda[j] > 5100.0 && rows.lambda[j] < 5100.5)
      std::printf("%f9.3 %f7.1 %e %f7.1 \n", rows.lambda[j], static_cast<double>(rows.counts[j]),
                  static_cast<double>(rows.flux_response[j]),
                  static_cast<double>(rows.photon_response[j]));
  }
}

}  // namespace

int main() {
  start_program("fluxgain");

  char in_s[64], in_f[64], in_e[64], in_col[64], out_f[64], out_p[64];
  read_name_keyword("IN_S", in_s);
  read_name_keyword("IN_F", in_f);
  read_name_keyword("IN_E", in_e);
  read_name_keyword("IN_COL", in_col);
  read_name_keyword("OUT_F", out_f);
  read_name_keyword("OUT_P", out_p);
  int inputi[8], debug;
  float inputr[8];
  double inputd[8];
  read_parameter_keywords(inputi, inputr, inputd, &debug);
  const float airmass = inputr[0];
  ResponseSetup x;
  x.window = inputi[0];
  x.gain = inputr[1];
  x.area = inputr[2];
  x.exptime = inputr[3];
  if (x.window < 1) refuse_input("INPUTI(1)", "the running-median window %d is below 1", x.window);
  if (x.area == 0.0f) refuse_input("INPUTR(3)", "the collecting area is zero");
  bool threaded = smoothing_thread_wanted();

  if (debug > 1) std::printf("open input frame %s\n", in_s);
  int in_id;
  SCFOPN(in_s, 10, 0, 1, &in_id);
  double start[2], step[2];
  int npix[2];
  read_frame_geometry(in_id, start, step, npix);
  const int npix1 = npix[0], norders = npix[1];
  x.npix = npix1;
  x.step = static_cast<float>(step[0]);
  check_step_and_exposure(in_s, x.step, x.exptime);

  // Two sets of rows: one being smoothed while the other is filled or written.
  OrderRows slots[2] = {allocate_order_rows(npix1), allocate_order_rows(npix1)};
  double *wstart = dvector(0, norders);
  int *nptot = ivector(0, norders);
  if (debug > 1) std::printf("number of orders: %d\n", norders);
  read_order_descriptors(in_id, in_s, norders, norders, npix1, wstart, nptot);

  double *flux_lambda, *flux_value, *ext_lambda, *ext_value;
  int nflux, next;
  read_table_curve(in_f, "lambda", "flux", &flux_lambda, &flux_value, &nflux);
  read_table_curve(in_e, "lambda", in_col, &ext_lambda, &ext_value, &next);

  const int size = frame_size(out_f, npix1, norders);
  int out_f_id, out_p_id;
  SCFCRE(out_f, 10, 1, 1, size, &out_f_id);
  SCFCRE(out_p, 10, 1, 1, size, &out_p_id);
  if (debug > 1) std::printf("read input frame %s\n", in_s);

  Handover handover;
  std::thread smoother;
  if (threaded) {
    try {
      smoother = std::thread(smooth_orders, &x, slots, norders, &handover);
    } catch (const std::system_error &) {
      threaded = false;  // no thread to be had: smooth on this one
    }
  }
  // Order o is read while order o-1 is smoothed, then written while order
  // o is smoothed.
  for (int o = 0; o <= norders; ++o) {
    if (o < norders) {
      OrderRows *rows = &slots[o % 2];
      const int n = rows->n = nptot[o + 1];
      if (debug <= 1) show_order_progress(o + 1, n);
      order_wavelengths(wstart[o + 1], step[0], n, rows->lambda);
      dspline_resample(flux_lambda, flux_value, nflux, rows->lambda, rows->flux, n);
      dspline_resample(ext_lambda, ext_value, next, rows->lambda, rows->factor, n);
      int got;
      SCFGET(in_id, o * npix1 + 1, n, &got, rows->counts);
      extinction_factors(airmass, rows->factor, n);
      compute_responses(x, rows);
      warn_if_too_short(o + 1, n, x.window, out_f);
      warn_if_too_short(o + 1, n, kPhotonWindow, out_p);
    }
    if (o > 0) wait_for(&handover, handover.smoothed, o - 1);
    if (o < norders) hand_over(&handover, threaded, x, &slots[o % 2], o);
    if (o > 0) {
      const OrderRows &rows = slots[(o - 1) % 2];
      if (debug > 2) print_pixels_near_5100(rows);
      SCFPUT(out_f_id, (o - 1) * npix1 + 1, npix1, rows.flux_response);
      SCFPUT(out_p_id, (o - 1) * npix1 + 1, npix1, rows.photon_response);
    }
  }
  if (smoother.joinable()) smoother.join();
  if (debug <= 1) clear_order_progress();

  copy_order_descriptors(in_id, out_f_id, 0);
  SCFCLO(out_f_id);
  copy_order_descriptors(in_id, out_p_id, 0);
  SCFCLO(out_p_id);
  SCFCLO(in_id);
  free_order_rows(&slots[0], npix1);
  free_order_rows(&slots[1], npix1);
  SCSEPI();
  return 0;
}
