// tembrix as the launcher's tests run it: the suite's programs and one
// more, env_keyword_echo, a harmless stand-in that prints its keywords.
// Built next to tembrix, never installed.
#include <string>
#include <vector>

#include "command/launcher.h"

namespace {

const KeywordLineDoc kName[] = {{"name", "text printed; with DEBUG 1 the frame created", "", nullptr}};
const KeywordLineDoc kInputi[] = {{"", "integers printed", "", nullptr}};
const KeywordLineDoc kExit[] = {{"1", "exit status; -s ends by signal s", "", nullptr}};
const KeywordLineDoc kDebug[] = {{"1", "1: create the frame NAME and wait for a signal", "", nullptr}};
const KeywordDeclaration kEchoKeywords[] = {
    {"NAME", KEYWORD_NAME, 1, nullptr, WITH_COUNT(kName)},
    {"INPUTI", KEYWORD_INT, 8, nullptr, WITH_COUNT(kInputi)},
    {"EXIT", KEYWORD_INT, 1, nullptr, WITH_COUNT(kExit)},
    {"DEBUG", KEYWORD_INT, 1, nullptr, WITH_COUNT(kDebug)},
};
const ProgramDeclaration kEcho = {"env_keyword_echo", "prints the keywords it was given", WITH_COUNT(kEchoKeywords)};

}  // namespace

int main(int argc, char** argv) {
  ProgramList programs = suite_program_list();
  programs.push_back(&kEcho);
  return tembrix_command(std::vector<std::string>(argv + 1, argv + argc), programs);
}
