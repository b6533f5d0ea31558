// tembrix: runs a reduction program with its keywords, shows a frame or
// table, or tells how.
//
//   tembrix run PROGRAM [KEY=VALUE ...] [--keys FILE]
//   tembrix show NAME [--all]
//   tembrix table import|export|select ...
//   tembrix stdstar FILE -o TABLE
//   tembrix multispec import|export ...
//   tembrix help [PROGRAM]
//   tembrix --help | -h | --version
//
// Notes:
// 1. Asked for, help and the version go to standard output with exit
//    status 0.  A wrong call says in one line on standard error what is
//    wrong and exits with status 2; only a bare "tembrix" prints the usage
//    there.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "command/launcher.h"

namespace {

const char kUsage[] =
    "usage: tembrix run PROGRAM [KEY=VALUE ...] [--keys FILE]\n"
    "       tembrix show NAME [--all]\n"
    "       tembrix table import FILE [--columns L1,L2,...] [--units U1,U2,...] -o TABLE\n"
    "       tembrix table export TABLE [-o FILE] [--selected]\n"
    "       tembrix table select TABLE EXPRESSION\n"
    "       tembrix stdstar FILE -o TABLE\n"
    "       tembrix multispec import IMAGE [--band N] -o FRAME\n"
    "       tembrix multispec export FRAME -o IMAGE\n"
    "       tembrix help [PROGRAM]\n"
    "       tembrix --version\n"
    "  run        runs PROGRAM with the keywords of FILE (default: $TEMBRIX_KEYWORDS,\n"
    "             else ./keywords.txt when present), each KEY=VALUE replacing its\n"
    "             keyword; exits with the program's status\n"
    "  show       prints a frame's geometry and descriptors, or a table's columns\n"
    "             and rows (--all: every value of long descriptors)\n"
    "  table      import: a text table (blank-separated or CSV, optional header\n"
    "             line, IRAF's \"# units\" comment) becomes a table; export: a\n"
    "             table as CSV (standard output without -o; --selected: only the\n"
    "             selected rows); select: selects the rows where EXPRESSION holds,\n"
    "             e.g. 'lambda >= 4000 and not (flux < 0)' ('all': every row)\n"
    "  stdstar    a standard star's AB magnitudes (wavelength, magnitude[,\n"
    "             bandwidth], as IRAF's onedstds files) become fluxgain's star\n"
    "             table: lambda, flux in 1e-16 erg cm-2 s-1 A-1\n"
    "  multispec  an echelle spectrum with IRAF's multispec wavelengths (linear,\n"
    "             one common step) to an order frame (import; --band picks one\n"
    "             band of a 3-D image), or an order frame to such an image (export)\n"
    "  help       this text, or the keywords PROGRAM reads\n";

int help(const ProgramList& programs) {
  std::fputs(kUsage, stdout);
  std::printf("\nprograms:\n");
  std::size_t width = 0;
  for (const ProgramInfo& p : programs) width = std::max(width, p.name.size());
  for (const ProgramInfo& p : programs)
    std::printf("  %-*s  %s\n", static_cast<int>(width), p.name.c_str(), p.summary.c_str());
  return 0;
}

int help_command(const std::vector<std::string>& args, const ProgramList& programs) {
  if (args.empty()) return help(programs);
  if (args.size() > 1) return complain("help: one program at a time");
  const ProgramInfo* program = find_program(programs, args[0]);
  if (program == nullptr) {
    std::vector<std::string> names;
    for (const ProgramInfo& p : programs) names.push_back(p.name);
    std::string guess = nearest_name(args[0], names);
    return complain("unknown program " + args[0] +
                    (guess.empty() ? "; tembrix help lists the programs" : "; did you mean " + guess + "?"));
  }
  print_program_help(*program);
  return 0;
}

}  // namespace

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int complain(const std::string& what) {
  std::fprintf(stderr, "tembrix: %s\n", what.c_str());
  return 2;
}

void print_program_help(const ProgramInfo& program) {
  std::printf("%s: %s\n\nkeywords:\n", program.name.c_str(), program.summary.c_str());
  std::size_t width = 0;
  for (const KeywordHelp& k : program.keywords) width = std::max(width, k.name.size());
  int w = static_cast<int>(width);
  for (const KeywordHelp& k : program.keywords) {
    std::printf("  %-*s  %s\n", w, k.name.c_str(), k.meaning.c_str());
    for (const KeywordElement& e : k.elements) std::printf("  %-*s    %d  %s\n", w, "", e.index, e.meaning.c_str());
  }
  std::printf("\nINPUTI, INPUTR, INPUTD and DEBUG may be left out or short: missing elements read as 0.\n");
}

int tembrix_command(const std::vector<std::string>& all_args, const ProgramList& programs) {
  if (all_args.empty()) return usage();
  std::string command = all_args[0];
  std::vector<std::string> args(all_args.begin() + 1, all_args.end());
  if (command == "--help" || command == "-h") return help(programs);
  if (command == "help") return help_command(args, programs);
  if (command == "--version") {
    std::printf("tembrix %s\n", TEMBRIX_VERSION);
    return 0;
  }
  if (command == "run") return run_command(args, programs);
  if (command == "show") return show_command(args);
  if (command == "table") return table_command(args);
  if (command == "stdstar") return stdstar_command(args);
  if (command == "multispec") return multispec_command(args);
  return complain("unknown command " + command + "; tembrix --help lists the commands");
}
