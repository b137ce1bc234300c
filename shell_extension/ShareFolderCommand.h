#pragma once
// "Add To FromMe Folders" in the file managers: each integration runs
// quorvel-share-folder with the chosen folders, one argument each as the
// file manager's field code expands; it starts the client with one
// "/AddFromMe=FOLDER" argument per folder, an argument vector and no shell,
// so the running client gets each folder over its control channel, or the
// client starts with them.
#include <optional>
#include <string>
#include <vector>

// The client's argument vector: the program, then "/AddFromMe=" + each
// folder, unchanged but for a relative one, which is taken below
// workingFolder. Every argument is a folder, whatever it begins with.
// Nothing when no folder is given.
std::optional<std::vector<std::string>> ShareFolderArguments(const std::string& client,
                                                             const std::vector<std::string>& folders,
                                                             const std::string& workingFolder);

// The client beside this program ("quorvel" in programFolder); nothing when it is not there.
std::optional<std::string> FindClientProgram(const std::string& programFolder);
