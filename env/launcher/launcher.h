// The tembrix command: its subcommands and the registry of the programs it
// may run.
#pragma once

#include <string>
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

// The suite's programs (env/launcher/programs.cpp).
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
// tembrix help PROGRAM: the program's keywords on standard output.
void print_program_help(const ProgramInfo& program);
// The short usage, on standard error; returns exit status 2.
int usage();
// "tembrix: what" as one line on standard error; returns exit status 2.
int complain(const std::string& what);
