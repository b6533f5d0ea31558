// What the benchmarks share: timing a run in a child process and starting
// a program with a keyword file.
#pragma once

#include <functional>
#include <string>

namespace bench {

struct Measure {
  double seconds = 1e30;  // best of the runs
  double peak_mb = 0.0;   // largest of the runs
};

// Runs body in a child process `runs` times; the best wall time and the
// largest resident set.  A run that fails ends the benchmark.
Measure measure(int runs, const std::function<void()>& body);

// In a child: runs the program at path in dir with the keyword file keys,
// its standard output thrown away.  Never returns.
[[noreturn]] void run_program(const std::string& path, const std::string& dir, const std::string& keys);

}  // namespace bench
