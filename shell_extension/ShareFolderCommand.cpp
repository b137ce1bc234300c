/*
 * Builds the argument vector that starts the client for the chosen folders and finds the client's
 * executable in a given folder, without starting anything itself.
 */
#include "shell_extension/ShareFolderCommand.h"

#include <unistd.h>

std::optional<std::vector<std::string>> ShareFolderArguments(const std::string& client,
                                                             const std::vector<std::string>& folders,
                                                             const std::string& workingFolder) {
  std::vector<std::string> arguments = {client};
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    // With workingFolder "/home/u", "docs" becomes "/AddFromMe=/home/u/docs", while "/srv/x" is
    // passed on as it stands.
    const bool relative = folder.front() != '/';
    arguments.push_back("/AddFromMe=" + (relative ? workingFolder + "/" + folder : folder));
  }
  // Only the program is in the vector: the list was empty or held only empty names.
  if (arguments.size() == 1) return std::nullopt;
  return arguments;
}

std::optional<std::string> FindClientProgram(const std::string& programFolder) {
  if (programFolder.empty()) return std::nullopt;
  const std::string client = programFolder + "/quorvel";
  if (access(client.c_str(), X_OK) != 0) return std::nullopt;
  return client;
}
