// Registration, input refusal and the keywords every flux program reads.
#include <cstdarg>
#include <cstdio>

#include "env/tembrix.h"
#include "programs/common/echelle.h"

namespace {
const char *program_name = "tembrix";
}

void start_program(const char *name) {
  program_name = name;
  SCSPRO(name);
  std::printf("%s\n", name);
}

void refuse_input(const char *input, const char *reason_format, ...) {
  char reason[512];
  va_list args;
  va_start(args, reason_format);
  std::vsnprintf(reason, sizeof reason, reason_format, args);
  va_end(args);
  char text[1024];
  std::snprintf(text, sizeof text, "%s: %s: %s", program_name, input, reason);
  std::fflush(stdout);
  SCETER(2, text);
}

void read_name_keyword(const char *key, char *name) {
  int count;
  SCKGETC(key, 1, 60, &count, name);
}

void read_parameter_keywords(int *inputi, float *inputr, double *inputd, int *debug) {
  int count, unit, null;
  SCKRDI("INPUTI", 1, 8, &count, inputi, &unit, &null);
  SCKRDR("INPUTR", 1, 8, &count, inputr, &unit, &null);
  SCKRDD("INPUTD", 1, 8, &count, inputd, &unit, &null);
  SCKRDI("DEBUG", 1, 1, &count, debug, &unit, &null);
}
