// tembrix: runs a reduction program with its keywords, shows a frame or
// table, or tells how.
//
//   tembrix run PROGRAM [KEY=VALUE ...] [--keys FILE]
//   tembrix show NAME [--all] [--rows N]
//   tembrix table import|export|select ...
//   tembrix stdstar FILE -o TABLE
//   tembrix multispec import|export ...
//   tembrix barycorr FRAME [--write] [--dut1 SECONDS] [--polar X,Y]
//   tembrix help [[--markdown] PROGRAM]
//   tembrix --help | -h | --version
//
// Notes:
// 1. Asked for, help and the version go to standard output with exit
//    status 0.  A wrong call says in one line on standard error what is
//    wrong and exits with status 2; only a bare "tembrix" prints the usage
//    there.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command/launcher.h"

namespace {

const char kUsage[] =
    "usage: tembrix run PROGRAM [KEY=VALUE ...] [--keys FILE]\n"
    "       tembrix show NAME [--all] [--rows N]\n"
    "       tembrix table import FILE [--columns L1,L2,...] [--units U1,U2,...] -o TABLE\n"
    "       tembrix table export TABLE [-o FILE] [--selected]\n"
    "       tembrix table select TABLE EXPRESSION\n"
    "       tembrix stdstar FILE -o TABLE\n"
    "       tembrix multispec import IMAGE [--band N] -o FRAME\n"
    "       tembrix multispec export FRAME -o IMAGE\n"
    "       tembrix barycorr FRAME [--write] [--dut1 SECONDS] [--polar X,Y]\n"
    "       tembrix help [[--markdown] PROGRAM]\n"
    "       tembrix --version\n"
    "  run        runs PROGRAM with the keywords of FILE (default: $TEMBRIX_KEYWORDS,\n"
    "             else ./keywords.txt when present), each KEY=VALUE replacing its\n"
    "             keyword; exits with the program's status\n"
    "  show       prints a frame's geometry and descriptors, or a table's columns\n"
    "             and first 50 rows (--rows N: the first N; --all: every row, and\n"
    "             every value of long descriptors)\n"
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
    "  help       this text, or the keywords PROGRAM reads (--markdown: as the\n"
    "             table of the user guide)\n";

// Writes the usage text and then each program's summary, with names padded to the longest so that
// the summaries line up. For example, names "ab" and "fluxgain" give a width of 8, so "ab" gets
// six blanks of padding before the two-blank gap. Returns 0.
int help(const ProgramList& programs) {
  std::fputs(kUsage, stdout);
  std::printf("\nprograms:\n");
  std::size_t width = 0;
  // With an empty program list the width stays 0, and the list under "programs:" is empty.
  for (const ProgramDeclaration* p : programs) width = std::max(width, std::strlen(p->name));
  for (const ProgramDeclaration* p : programs) std::printf("  %-*s  %s\n", static_cast<int>(width), p->name, p->summary);
  return 0;
}

// Without words this is the general help. With "NAME" or "--markdown NAME" it gives that program's
// keywords. Any other count is refused with status 2; a lone "--markdown" counts as 1 word where 2
// are needed.
int help_command(const std::vector<std::string>& args, const ProgramList& programs) {
  if (args.empty()) return help(programs);
  const bool markdown = args[0] == "--markdown";
  if (args.size() != (markdown ? 2u : 1u)) return complain("help: one program at a time");
  // The program name is the last word, whether or not "--markdown" comes before it.
  const std::string& name = args.back();
  const ProgramDeclaration* program = find_program(programs, name);
  if (program == nullptr) {
    std::vector<std::string> names;
    for (const ProgramDeclaration* p : programs) names.push_back(p->name);
    // An empty guess means no known name is close enough, and the message then points to the
    // program list instead of making a suggestion.
    std::string guess = nearest_name(name, names);
    return complain("unknown program " + name +
                    (guess.empty() ? "; tembrix help lists the programs" : "; did you mean " + guess + "?"));
  }
  if (markdown)
    print_keyword_table(*program);
  else
    print_program_help(*program);
  return 0;
}

// "name", "3 integers", "2 reals": what a keyword holds, for help.
std::string holds(const KeywordDeclaration& k) {
  // The count comes from k.count. REAL and DOUBLE keywords both read as reals; for example, count
  // 3 of KEYWORD_INT gives "3 integers".
  switch (k.kind) {
    case KEYWORD_NAME: return "name";
    case KEYWORD_LABEL: return "label";
    case KEYWORD_WORD: return "word";
    case KEYWORD_INT: return std::to_string(k.count) + (k.count == 1 ? " integer" : " integers");
    case KEYWORD_REAL:
    case KEYWORD_DOUBLE: return std::to_string(k.count) + (k.count == 1 ? " real" : " reals");
  }
  // Reached only for a kind outside the cases above; such a keyword shows nothing for what it
  // holds.
  return "";
}

// A cell of a markdown table: backquoted names stay as written; a '|'
// would end the cell.
std::string cell(const char* text) {
  // Each '|' becomes "\|" so that the markdown table keeps its columns; every other character is
  // copied unchanged.
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) out += *c == '|' ? std::string("\\|") : std::string(1, *c);
  return out;
}

}  // namespace

// Only a bare "tembrix" reaches this, through tembrix_command.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The message goes through visible(), the terminal escaping, because it can hold names the user
// typed.
int complain(const std::string& what) {
  std::fprintf(stderr, "tembrix: %s\n", visible(what).c_str());
  return 2;
}

void print_program_help(const ProgramDeclaration& program) {
  std::printf("%s: %s\n\nkeywords:\n", program.name, program.summary);
  std::size_t width = 0;
  for (int k = 0; k < program.nkeywords; ++k) width = std::max(width, std::strlen(program.keywords[k].name));
  const int w = static_cast<int>(width);
  for (int k = 0; k < program.nkeywords; ++k) {
    const KeywordDeclaration& d = program.keywords[k];
    std::printf("  %-*s  %s", w, d.name, holds(d).c_str());
    const char* absent = keyword_absent_text(&d, 0);
    if (d.value != nullptr && *d.value == '\0')
      std::printf(", optional");
    else if (d.value != nullptr)
      std::printf(", default %s", d.value);
    else if (std::strncmp(absent, "required", 8) == 0)
      std::printf(", required");
    std::printf("\n");
    for (int l = 0; l < d.nlines; ++l) {
      const KeywordLineDoc& line = d.lines[l];
      std::string text = line.meaning;
      if (*line.unit != '\0') text += " [" + std::string(line.unit) + "]";
      const char* line_absent = keyword_absent_text(&d, l);
      // The when-absent note appears only without a default, and only when the text is neither
      // empty nor a "required" text.
      if (d.value == nullptr && *line_absent != '\0' && std::strncmp(line_absent, "required", 8) != 0)
        text += " (when absent: " + std::string(line_absent) + ")";
      // Element labels are shown only for numeric kinds, and are hidden when a one-element
      // keyword's label is just "1". For example, an INT of count 3 labelled "1-3" prints "1-3: "
      // before its meaning.
      bool elements = *line.elements != '\0' && d.kind != KEYWORD_NAME && d.kind != KEYWORD_LABEL &&
                      d.kind != KEYWORD_WORD && !(d.count == 1 && std::strcmp(line.elements, "1") == 0);
      // The blank field of width w puts continuation lines under the summary's text column.
      std::printf("  %-*s    %s%s%s\n", w, "", elements ? line.elements : "", elements ? ": " : "", text.c_str());
    }
  }
  std::printf("\nINPUTI, INPUTR, INPUTD and DEBUG may be left out or short: missing elements read as 0.\n");
}

// Each documentation line is one row. Only a keyword's first row names it, in backquotes; its
// later rows leave the keyword cell empty.
void print_keyword_table(const ProgramDeclaration& program) {
  std::printf("| keyword | elements | meaning | unit | when absent |\n|---|---|---|---|---|\n");
  for (int k = 0; k < program.nkeywords; ++k) {
    const KeywordDeclaration& d = program.keywords[k];
    for (int l = 0; l < d.nlines; ++l) {
      const KeywordLineDoc& line = d.lines[l];
      std::printf("| %s | %s | %s | %s | %s |\n", l == 0 ? ("`" + std::string(d.name) + "`").c_str() : "",
                  cell(line.elements).c_str(), cell(line.meaning).c_str(), cell(line.unit).c_str(),
                  cell(keyword_absent_text(&d, l)).c_str());
    }
  }
}

// The first word picks the subcommand, and the remaining words go to it. Help and version are
// answered before the others. Any unrecognised first word is refused with status 2.
int tembrix_command(const std::vector<std::string>& all_args, const ProgramList& programs) {
  if (all_args.empty()) return usage();
  std::string command = all_args[0];
  // The subcommand's handler sees only the words after the subcommand's own name.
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
  if (command == "barycorr") return barycorr_command(args);
  return complain("unknown command " + command + "; tembrix --help lists the commands");
}
