#pragma once
// The one checked way to build a local path from a name that came from
// outside (a user id, a nick, a group or album name, a friend's tree path).
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The path without trailing slashes; "/" stays "/".
std::string WithoutTrailingSlashes(std::string path);

// root + "/" + component, or nothing when the component is not a safe path
// component (platform/NameRules.h), the root is not absolute, or the result,
// with its symbolic links resolved as far as it exists, does not lie strictly
// below the root's canonical form.
std::optional<std::string> JoinUnder(const std::string& root, const std::string& component);
// The same for several components, each checked, joined in order.
std::optional<std::string> JoinUnder(const std::string& root, const std::vector<std::string>& components);

// What became of RenameFolderUnder.
enum class FolderRename { kRenamed, kNothingToRename, kRefused };
// Renames the folder at root/from to root/to (components joined by
// JoinUnder): only a real folder (not a link) and never onto anything that
// exists. kNothingToRename when there is no folder at from; kRefused, with
// why, when a path is refused, the target exists or the rename failed, and
// then nothing was changed.
FolderRename RenameFolderUnder(const std::string& root, const std::vector<std::string>& from,
                               const std::vector<std::string>& to, std::string& why);

// Whether path is a clean absolute path (IsCleanAbsolutePath) that names an
// existing folder by its own name: no level of it is a symbolic link, so
// what is listed or shared through it is what lies in that folder.
bool IsCanonicalFolder(const std::string& path);
// The own name of the folder that path leads to, its links resolved; nothing
// when it leads to no folder or that name is not clean.
std::optional<std::string> CanonicalFolder(const std::string& path);

}  // namespace platform
