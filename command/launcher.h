// The tembrix command: its subcommands and the registry of the programs it
// may run.
#pragma once

#include <string>
#include <utility>
#include <vector>

// One element of a keyword with several values, for help.
struct KeywordElement {
  int index;  // from 1
  std::string meaning;
};

// A keyword a program reads, with its meaning for help.
struct KeywordHelp {
  std::string name;
  std::string meaning;
  std::vector<KeywordElement> elements;  // the elements used, when several
};

// A program tembrix may run: the executable of that name next to tembrix.
struct ProgramInfo {
  std::string name;
  std::string summary;
  std::vector<KeywordHelp> keywords;  // every keyword the program reads
};

using ProgramList = std::vector<ProgramInfo>;

// The suite's programs (command/programs.cpp).
const ProgramList& suite_programs();

// The entry named name exactly, or null.
const ProgramInfo* find_program(const ProgramList& programs, const std::string& name);
// The keyword entry matching key without regard to case, or null.
const KeywordHelp* find_keyword(const ProgramInfo& program, const std::string& key);
// Of the known names, the one nearest to name (without regard to case) if
// it is near enough to be a slip of the fingers, else "".
std::string nearest_name(const std::string& name, const std::vector<std::string>& known);

// The whole command: args are the arguments after "tembrix"; programs the
// registry that run and help consult.  Returns the exit status.
int tembrix_command(const std::vector<std::string>& args, const ProgramList& programs);
// tembrix run PROGRAM [KEY=VALUE ...] [--keys FILE]; returns the exit status.
int run_command(const std::vector<std::string>& args, const ProgramList& programs);
// tembrix show NAME [--all]; returns the exit status.
int show_command(const std::vector<std::string>& args);
// The bridges to other formats (table.cpp, stdstar.cpp, multispec_command.cpp):
//   tembrix table import|export|select ..., tembrix stdstar ...,
//   tembrix multispec import|export ...; each returns the exit status.
int table_command(const std::vector<std::string>& args);
int stdstar_command(const std::vector<std::string>& args);
int multispec_command(const std::vector<std::string>& args);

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
// The whole file path as bytes; false with the reason in *why.
bool read_whole_file(const std::string& path, std::string& text, std::string* why);

// tembrix help PROGRAM: the program's keywords on standard output.
void print_program_help(const ProgramInfo& program);
// The short usage, on standard error; returns exit status 2.
int usage();
// "tembrix: what" as one line on standard error; returns exit status 2.
int complain(const std::string& what);
