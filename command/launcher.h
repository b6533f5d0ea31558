// The tembrix command: its subcommands and the registry of the programs it
// may run.
#pragma once

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "env/internal.h"
#include "programs/common/keywords.h"

// The programs tembrix may run: the executables of these names next to
// tembrix, each with the keywords it declares.
using ProgramList = std::vector<const ProgramDeclaration*>;

// The suite's programs, from their declarations (programs/CMakeLists.txt).
ProgramList suite_program_list();

// The program named name exactly, or null.
const ProgramDeclaration* find_program(const ProgramList& programs, const std::string& name);
// Of the known names, the one nearest to name (without regard to case) if
// it is near enough to be a slip of the fingers, else "".
std::string nearest_name(const std::string& name, const std::vector<std::string>& known);

// The whole command: args are the arguments after "tembrix"; programs the
// registry that run and help consult.  Returns the exit status.
int tembrix_command(const std::vector<std::string>& args, const ProgramList& programs);
// tembrix run PROGRAM [KEY=VALUE ...] [--keys FILE]; returns the exit status.
int run_command(const std::vector<std::string>& args, const ProgramList& programs);
// tembrix show NAME [--all] [--rows N]; returns the exit status.
int show_command(const std::vector<std::string>& args);
// The bridges to other formats (table.cpp, stdstar.cpp, multispec_command.cpp):
//   tembrix table import|export|select ..., tembrix stdstar ...,
//   tembrix multispec import|export ...; each returns the exit status.
int table_command(const std::vector<std::string>& args);
int stdstar_command(const std::vector<std::string>& args);
int multispec_command(const std::vector<std::string>& args);
// tembrix spectrum export FRAME [--variance V] [--unit UNIT] -o FILE
// (spectrum_command.cpp); returns the exit status.
int spectrum_command(const std::vector<std::string>& args);
// tembrix barycorr FRAME [--write] [--dut1 SECONDS] [--polar X,Y]
// (barycorr.cpp); returns the exit status.
int barycorr_command(const std::vector<std::string>& args);

// The words of a call (words.cpp): options that take a value (-o FILE),
// flags (--selected) and the other words in order.  "--" ends the options.
struct CallWords {
  std::vector<std::pair<std::string, std::string>> values;  // option, value
  std::vector<std::string> flags;
  std::vector<std::string> operands;
  // The value of option, or "" when not given.
  std::string value(const std::string& option) const;
  bool has(const std::string& option) const;
};
// Splits args; an unknown option, an option without its value or one given
// twice is refused through complain() with the subcommand's name command,
// and *status receives 2.
bool split_words(const std::vector<std::string>& args, const std::vector<std::string>& value_options,
                 const std::vector<std::string>& flag_options, const std::string& command, CallWords& words,
                 int* status);
// Whether the files a and b, both named as they stand, exist and are one
// file (an export that would replace its own input is refused).
bool same_existing_file(const std::string& a, const std::string& b);
// Writes text (any bytes) as the file path, under a temporary name first
// and renamed into place, as the layer's outputs are, so that a failure
// leaves an earlier file of that name as it was; false with the reason in
// *why.
bool write_text_file(const std::string& path, const std::string& text, std::string* why);
// Opens the file path to be read as bytes; false with the reason in *why
// (a folder is refused as such).
bool open_input(const std::string& path, std::ifstream& in, std::string* why);
// The layer's escaping of text for a terminal (env/internal.h), which
// every message of the command goes through.
using tembrix_env::visible;

// tembrix help PROGRAM: the program's keywords on standard output, as
// text, or (markdown) as the table docs/guide.md holds for the program.
void print_program_help(const ProgramDeclaration& program);
void print_keyword_table(const ProgramDeclaration& program);
// The short usage, on standard error; returns exit status 2.
int usage();
// "tembrix: what" as one line on standard error; returns exit status 2.
int complain(const std::string& what);
