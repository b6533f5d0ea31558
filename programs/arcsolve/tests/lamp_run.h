// The end-to-end fixture of arcsolve's tests: a small generated lamp
// exposure with its line table, catalogue and keywords in a folder, run
// through the programs' kit.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "env/tembrix.h"
#include "programs/common/tests/kit.h"
#include "tools/sample/lamp.h"

namespace arctest {

// A small lamp frame: eight orders of 2048 pixels, 400 rows.
inline lamp::Design small_design() {
  lamp::Design d;
  d.npix1 = 2048;
  d.npix2 = 400;
  d.norders = 8;
  d.first_order = 100;
  d.lines_per_order = 36;
  d.identified_per_order = 6;
  return d;
}

// The sample of small_design(), drawn once: the same design gives the same
// sample bit for bit, and drawing it is most of a refused run's time.
inline const lamp::Sample& small_sample() {
  static const lamp::Sample sample = lamp::make(small_design());
  return sample;
}

struct LampRun {
  testsupport::TempDir dir;
  lamp::Sample sample;
  std::map<std::string, std::string> keys;

  LampRun() : LampRun(small_sample()) {}
  explicit LampRun(const lamp::Sample& s) : sample(s) {
    lamp::write_inputs(sample, dir.path());
    keys = kit::read_keywords(dir.file("arcsolve.keys"));
  }

  // Writes the inputs again, after a change to the sample.
  void rewrite() { lamp::write_inputs(sample, dir.path()); }

  kit::Result run(const std::map<std::string, std::string>& env = {}) {
    return kit::run_program(ARCSOLVE_PATH, dir.path(), {{}, {}, keys, env});
  }

  // A column of a table in the folder, read through the environment.
  std::vector<double> column(const std::string& table, const std::string& label, int rows) {
    int tid, col, null;
    TCTOPN(dir.file(table).c_str(), 0, &tid);
    TCCSER(tid, label.c_str(), &col);
    std::vector<double> values;
    for (int r = 1; r <= rows && col > 0; ++r) {
      double v;
      TCERDD(tid, r, col, &v, &null);
      values.push_back(null ? std::nan("") : v);
    }
    TCTCLO(tid);
    return values;
  }
  int rows(const std::string& table) {
    int tid, ncol, nrow, nsort, allcol, allrow;
    TCTOPN(dir.file(table).c_str(), 0, &tid);
    TCIGET(tid, &ncol, &nrow, &nsort, &allcol, &allrow);
    TCTCLO(tid);
    return nrow;
  }
};

// The lines of standard output, one string each.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace arctest
