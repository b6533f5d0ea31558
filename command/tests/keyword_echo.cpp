// A stand-in program for the launcher's tests: prints what it was given.
// Keywords: NAME (text), INPUTI (8 ints, optional), EXIT (the exit status;
// a negative value -s ends the program by signal s instead), DEBUG
// (optional): 1 makes the program create the new frame NAME, print
// "waiting PID" and wait for a signal instead of ending, so that a test can
// see what a signal does to a run with an output half written.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "env/tembrix.h"

int main(int argc, char** argv) {
  SCSPRO("keyword_echo");
  std::printf("keyword_echo\n");
  std::printf("arguments: %d (%s)\n", argc - 1, argv[0]);
  char name[64];
  int n = 0, inputi[8], exit_status = 0, debug = 0, unit = 0, null = 0;
  SCKGETC("NAME", 1, 60, &n, name);
  SCKRDI("INPUTI", 1, 8, &n, inputi, &unit, &null);
  SCKRDI("EXIT", 1, 1, &n, &exit_status, &unit, &null);
  SCKRDI("DEBUG", 1, 1, &n, &debug, &unit, &null);
  std::printf("NAME=[%s]\nINPUTI=", name);
  for (int i = 0; i < 8; ++i) std::printf("%d%s", inputi[i], i < 7 ? " " : "\n");
  std::printf("EXIT=%d\n", exit_status);
  if (debug == 1) {
    int frame = 0;
    SCFCRE(name, 10, 1, 1, 4, &frame);
    std::printf("waiting %ld\n", static_cast<long>(getpid()));
    std::fflush(stdout);
    for (;;) pause();
  }
  std::fflush(stdout);
  if (exit_status < 0) std::raise(-exit_status);
  SCSEPI();
  return exit_status;
}
