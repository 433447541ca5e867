// Shell commands and their words for the end-to-end drivers (tmux, xterm):
// a command's output, a word quoted for sh, and the small file checks the
// drivers poll with.
#pragma once

#include <string>

// Runs a shell command and returns its standard output; *status gets the
// exit status when given (-1 when the command could not run or was killed).
std::string run_command(const std::string& command, int* status = nullptr);
// The text as one sh word, whatever it holds.
std::string shell_quote(const std::string& text);
// The text without the line ends (LF, CR) a command's output ends with.
std::string trim_line_end(std::string text);
bool file_exists(const std::string& path);
