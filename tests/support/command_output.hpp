// A shell command line run to its end: its standard output and exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace quillet::testing {

// Runs command with sh, gathering what it writes on standard output into *output when given
// (standard error too where the command line says 2>&1). Returns the exit status, -1 when it
// could not run or did not exit.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
  const int status = pclose(p);
  if (output != nullptr) *output = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the command writes on standard output, whatever its status.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  RunCommand(command, &out);
  return out;
}

}  // namespace quillet::testing
