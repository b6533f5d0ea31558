// The tembrix command with the suite's programs (command/command.cpp).
#include <string>
#include <vector>

#include "command/launcher.h"

int main(int argc, char** argv) {
  return tembrix_command(std::vector<std::string>(argv + 1, argv + argc), suite_program_list());
}
