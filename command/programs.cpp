// The programs tembrix runs, from the suite's keyword declarations, and
// the look-ups in that list.
//
// Notes:
// 1. The list is all tembrix will run: a name not in it is refused, so the
//    command never becomes a way to start any executable at all.
// 2. Overrides on the command line are checked against the keywords a
//    program declares; a keyword file may hold others (one file can serve
//    several programs).
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "env/internal.h"
#include "command/launcher.h"

namespace {

// Edits (insertion, deletion, substitution, swap of neighbours) that turn
// a into b, letters compared without regard to case.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::string x = tembrix_env::upper(a), y = tembrix_env::upper(b);
  std::vector<std::vector<std::size_t>> d(x.size() + 1, std::vector<std::size_t>(y.size() + 1));
  for (std::size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i)
    for (std::size_t j = 1; j <= y.size(); ++j) {
      std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[x.size()][y.size()];
}

}  // namespace

ProgramList suite_program_list() {
  return ProgramList(suite_programs, suite_programs + suite_program_count);
}

const ProgramDeclaration* find_program(const ProgramList& programs, const std::string& name) {
  for (const ProgramDeclaration* p : programs)
    if (p->name == name) return p;
  return nullptr;
}

std::string nearest_name(const std::string& name, const std::vector<std::string>& known) {
  // Two slips at most, and no more than half the name: "IN" is too short
  // to tell IN_S from IN_E.
  std::size_t limit = std::min<std::size_t>(2, name.size() / 2);
  std::string best;
  std::size_t best_distance = limit + 1;
  for (const std::string& k : known) {
    // The lengths alone may rule a name out, sparing the table of a long one.
    std::size_t length_gap = name.size() > k.size() ? name.size() - k.size() : k.size() - name.size();
    if (length_gap > limit) continue;
    std::size_t d = edit_distance(name, k);
    if (d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}
