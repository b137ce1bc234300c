#pragma once
// Shares as friends see them. A friend knows a shared folder only by one
// name, and asks for a file by that name, a backslash and the file's path
// inside the share ("Music\2008\a.mp3"). The browse listing, the search
// results and the resolution of file requests all take the names from
// AssignFriendShareNames, so one name always means one share.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The folder's own name: the last component of its local path ("Music" for
// "/data/Music"); "" for the root.
std::string ShareFolderName(const std::string& sharePath);

// The names for the live shares, given in share-id order, returned in the
// same order. Each is the folder's own name (a backslash in it, which would
// split the name for friends, becomes "_"; a root is "Share"); when an
// earlier share holds that name already, in any letter case (a friend's
// disk may not tell them apart), the share is "Name (2)", "Name (3)"... the
// first number free.
std::vector<std::string> AssignFriendShareNames(const std::vector<std::string>& sharePathsInIdOrder);

// Whether a name from a friend can be one component of a path in the
// friend's tree: a safe path component, and no ":" (a drive or a stream on
// a friend's disk under Windows). Listings, search results and download
// paths all hold to it.
bool IsFriendTreeComponent(const std::string& name);

// Limits of a requested name: a component as long as a Linux file name may
// be, and the whole as long as a Linux path.
inline constexpr std::size_t kMaxFriendNameComponentBytes = 255;
inline constexpr std::size_t kMaxFriendFileNameBytes = 4096;

// The components of a file name as friends give it: the share's name, then
// at least one component of the path inside the share. Nothing (with the
// reason) unless it is a plain relative path: no empty, "." or ".."
// component, no "/", NUL or control character, within the limits above.
std::optional<std::vector<std::string>> SplitFriendFileName(const std::string& name, std::string* reason);
