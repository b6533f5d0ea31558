// tembrix as the launcher's tests run it: the suite's programs and one
// more, env_keyword_echo, a harmless stand-in that prints its keywords.
// Built next to tembrix, never installed.
#include <string>
#include <vector>

#include "command/launcher.h"

int main(int argc, char** argv) {
  ProgramList programs = suite_programs();
  programs.push_back({"env_keyword_echo",
                      "prints the keywords it was given",
                      {{"NAME", "text printed; with DEBUG 1 the frame created", {}},
                       {"INPUTI", "integers printed", {}},
                       {"EXIT", "exit status; -s ends by signal s", {}},
                       {"DEBUG", "1: create the frame NAME and wait for a signal", {}}}});
  return tembrix_command(std::vector<std::string>(argv + 1, argv + argc), programs);
}
