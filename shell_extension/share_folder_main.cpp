// quorvel-share-folder FOLDER...: the command of the file managers' "Add To
// FromMe Folders". It becomes the client (exec, no shell) with one
// "/AddFromMe=" argument per folder.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "shell_extension/ShareFolderCommand.h"

int main(int argc, char** argv) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto client = FindClientProgram(error ? "" : self.parent_path().string());
  if (!client) {
    std::fputs("quorvel-share-folder: Can't find path to Quorvel.\nTry reinstalling application.\n", stderr);
    return 1;
  }
  const std::string working = std::filesystem::current_path(error).string();
  const auto arguments = ShareFolderArguments(*client, std::vector<std::string>(argv + 1, argv + argc), working);
  if (!arguments) {
    std::fputs("usage: quorvel-share-folder FOLDER...\n", stderr);
    return 64;
  }
  std::vector<char*> vector;
  for (const std::string& argument : *arguments) vector.push_back(const_cast<char*>(argument.c_str()));
  vector.push_back(nullptr);
  execv(client->c_str(), vector.data());
  std::fprintf(stderr, "quorvel-share-folder: cannot start %s: %s\n", client->c_str(), std::strerror(errno));
  return 1;
}
