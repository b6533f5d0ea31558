// Registration, input refusal and the keywords every program reads.
#include "programs/common/run.h"

#include <cstdarg>
#include <cstdio>

#include "env/tembrix.h"

namespace {

// Holds the prefix of every refusal line; it stays at this default until start_program sets it, so
// a refusal raised before registration still names something.
const char *program_name = "tembrix";

// The reason is cut to 511 characters and the whole line to 1023. Standard output is flushed first
// so that lines already printed come out before SCETER ends the program with status.
[[noreturn]] void refuse(int status, const char *input, const char *reason_format, va_list args) {
  char reason[512];
  std::vsnprintf(reason, sizeof reason, reason_format, args);
  char text[1024];
  std::snprintf(text, sizeof text, "%s: %s: %s", program_name, input, reason);
  std::fflush(stdout);
  SCETER(status, text);
}

}  // namespace

// The name is set before anything that can refuse, so every refusal from here on carries this
// program's name.
void start_program(const ProgramDeclaration *program) {
  program_name = program->name;
  SCSPRO(program->name);
  std::printf("%s\n", program->name);
  declare_keywords(program);
}

void say(const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  SCTPUT(line);
}

// Nothing follows the call to refuse, because refuse never returns.
void refuse_input(const char *input, const char *reason_format, ...) {
  va_list args;
  va_start(args, reason_format);
  refuse(2, input, reason_format, args);
}

void refuse_input_status(int status, const char *input, const char *reason_format, ...) {
  va_list args;
  va_start(args, reason_format);
  refuse(status, input, reason_format, args);
}

void read_program_keywords(const NameKeyword *names, int nnames, ParameterKeywords *params) {
  for (int k = 0; k < nnames; ++k) read_name_keyword(names[k].key, names[k].value);
  read_int_keyword("INPUTI", params->inputi);
  read_real_keyword("INPUTR", params->inputr);
  read_double_keyword("INPUTD", params->inputd);
  read_int_keyword("DEBUG", &params->debug);
}

void refuse_shared_outputs(const FileKeyword *files, int nfiles) {
  // A new file replaces what a name held; a file read and written back
  // only gains (arcsolve's columns), so it may be another keyword's input.
  for (int k = 0; k < nfiles; ++k) {
    if (files[k].output != 1) continue;
    for (int other = 0; other < nfiles; ++other) {
      // Only new outputs (mode 1) are checked at k; a pair of two new outputs is compared once,
      // when k is the later one. Example: entries 0 and 2 both mode 1 and one file, so at k = 2
      // the refusal names files[2].key and files[0].
      if (other == k || (files[other].output == 1 && other > k)) continue;
      if (tembrix_same_file(files[k].name, files[other].name))
        refuse_input(files[k].key, "names the same file as %s (%s): the run would write over it",
                     files[other].key, files[other].name);
    }
  }
  // Places are tested only after every name clash has passed, each output with its own mode.
  for (int k = 0; k < nfiles; ++k) {
    char reason[512];
    if (files[k].output && tembrix_check_place(files[k].name, files[k].output, reason, sizeof reason) != 0)
      refuse_input(files[k].key, "%s cannot be written: %s", files[k].name, reason);
  }
}
