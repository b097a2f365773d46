// The words of a command line or of the PAGER variable: split at blanks, tabs and line ends, never
// handed to a shell.
#pragma once
#include <string>
#include <vector>

// The blank-separated words of a line; no quoting, no expansion.
std::vector<std::string> split_words(const char* line);
