/*
 * keywords_bench -- loading time of long keyword files.
 *
 *   keywords_bench [WORKDIR]
 *
 * Writes keyword files of 10,000, 30,000 and 100,000 lines (one name in
 * ten repeats an earlier one, so that later lines replace earlier ones)
 * and times, best of three, the first keyword read after SCSPRO, which
 * loads the whole file, against the least any loader keeping the lines by
 * name must do: read the file line by line with std::getline and put each
 * line into a hash map under its first word.  Target: 100,000 lines within
 * 3 times that floor (a search of the names kept so far for each line grows
 * with the square of the file and took 41 s there).  The smaller files show
 * how the two grow; small maps fit the caches, so there the ratio says
 * little.
 */
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_map>

#include "env/tembrix.h"

namespace {

double best_of_three(const std::function<void()>& body) {
  double best = 1e30;
  for (int k = 0; k < 3; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    body();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

void write_file(const std::string& path, int lines) {
  std::ofstream out(path);
  for (int i = 0; i < lines; ++i) {
    int name = i % 10 == 9 ? i / 2 : i;
    out << "KEY_" << name << " = " << i << ".5, " << i << " # line " << i + 1 << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  std::string path = dir + "/keywords_bench.keys";
  setenv("TEMBRIX_KEYWORDS", path.c_str(), 1);
  double ratio = 0;
  std::printf("%8s  %12s  %12s  %8s\n", "lines", "load (s)", "floor (s)", "ratio");
  for (int lines : {10000, 30000, 100000}) {
    write_file(path, lines);
    double load = best_of_three([&] {
      SCSPRO("keywords_bench");  // forgets the keywords read before
      double v[2];
      int n = 0;
      SCKRDD("KEY_0", 1, 2, &n, v, nullptr, nullptr);
    });
    double floor = best_of_three([&] {
      std::ifstream in(path);
      std::string line;
      std::unordered_map<std::string, std::string> by_name;
      while (std::getline(in, line)) by_name[line.substr(0, line.find(' '))] = line;
      if (by_name.empty()) std::abort();
    });
    std::printf("%8d  %12.4f  %12.4f  %8.2f\n", lines, load, floor, load / floor);
    ratio = load / floor;
  }
  unlink(path.c_str());
  bool met = ratio <= 3;
  std::printf("load against the floor at 100,000 lines: %.2f (target <= 3): %s\n", ratio, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
