// tembrix: runs a reduction program with its keywords, or shows a frame or
// table.
//
//   tembrix run PROGRAM [KEY=VALUE ...] [--keys FILE]
//   tembrix show NAME [--all]
#include <cstdio>
#include <string>
#include <vector>

#include "env/launcher/launcher.h"

int usage() {
  std::fputs(
      "usage: tembrix run PROGRAM [KEY=VALUE ...] [--keys FILE]\n"
      "       tembrix show NAME [--all]\n"
      "  run   writes a keyword file from FILE (default: $TEMBRIX_KEYWORDS or\n"
      "        ./keywords.txt, when present) with KEY=VALUE replacing its keys,\n"
      "        and runs PROGRAM with it; exits with the program's status\n"
      "  show  prints a frame's geometry and descriptors, or a table's columns\n"
      "        and rows (--all: every value of long descriptors)\n",
      stderr);
  return 2;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "run") return run_command(args, argv[0]);
  if (command == "show") return show_command(args);
  return usage();
}
