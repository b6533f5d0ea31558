// What the benchmarks share: timing a run in a child process, starting a
// program with a keyword file, the floor of a plain CFITSIO read, the
// large frame's design and writing a keyword file.
#pragma once

#include <functional>
#include <string>

#include "tools/sample/lamp.h"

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

// The frame at path read whole into memory with CFITSIO alone, as the
// programs read it: the floor a program's time is held against.  A read
// that fails ends the benchmark's child with status 4.
void plain_read(const std::string& path, long npix);

// The benchmarks' large spectrograph: 4096 x 4096 pixels, 70 orders from
// order 80 up; callers add what else they need.
lamp::Design large_design();

// Writes text as the file at path (a keyword file).
void write_text(const std::string& path, const std::string& text);

}  // namespace bench
