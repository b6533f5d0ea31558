// The tembrix command: its two subcommands.
#pragma once

#include <string>
#include <vector>

// tembrix run PROGRAM [KEY=VALUE ...] [--keys FILE]; returns the exit status.
int run_command(const std::vector<std::string>& args, const std::string& launcher_path);
// tembrix show NAME [--all]; returns the exit status.
int show_command(const std::vector<std::string>& args);
// The short usage, on standard error; returns exit status 2.
int usage();
