// Registration, input refusal and the keywords every program reads.
#include "programs/common/run.h"

#include <cstdarg>
#include <cstdio>

#include "env/tembrix.h"

namespace {

const char *program_name = "tembrix";

[[noreturn]] void refuse(int status, const char *input, const char *reason_format, va_list args) {
  char reason[512];
  std::vsnprintf(reason, sizeof reason, reason_format, args);
  char text[1024];
  std::snprintf(text, sizeof text, "%s: %s: %s", program_name, input, reason);
  std::fflush(stdout);
  SCETER(status, text);
}

}  // namespace

void start_program(const char *name) {
  program_name = name;
  SCSPRO(name);
  std::printf("%s\n", name);
}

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
  int count, unit, null;
  for (int k = 0; k < nnames; ++k) SCKGETC(names[k].key, 1, 60, &count, names[k].value);
  SCKRDI("INPUTI", 1, 8, &count, params->inputi, &unit, &null);
  SCKRDR("INPUTR", 1, 8, &count, params->inputr, &unit, &null);
  SCKRDD("INPUTD", 1, 8, &count, params->inputd, &unit, &null);
  SCKRDI("DEBUG", 1, 1, &count, &params->debug, &unit, &null);
}

void refuse_shared_outputs(const FileKeyword *files, int nfiles) {
  for (int k = 0; k < nfiles; ++k) {
    if (!files[k].output) continue;
    for (int other = 0; other < nfiles; ++other) {
      if (other == k || (files[other].output && other > k)) continue;
      if (tembrix_same_file(files[k].name, files[other].name))
        refuse_input(files[k].key, "names the same file as %s (%s): the run would write over it",
                     files[other].key, files[other].name);
    }
  }
}
