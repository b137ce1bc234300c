/*
 * Writes each message to standard error in one call, prefix and newline included.
 */
#include "installer_plugin/InstallerLog.h"

#include <cstdio>
#include <string>

void InstallerLog(std::string_view text) {
  const std::string line = "Pravinst: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}
