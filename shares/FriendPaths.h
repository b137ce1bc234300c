#pragma once
// Shares as friends see them. A friend knows a shared folder only by one
// name, and asks for a file by that name, a backslash and the file's path
// inside the share ("Music\2008\a.mp3"). The browse listing, the search
// results and the resolution of file requests all take the names from
// AssignFriendShareNames, so one name always means one share.
#include <string>
#include <vector>

// The folder's own name: the last component of its local path ("Music" for
// "/data/Music"); "" for the root.
std::string ShareFolderName(const std::string& sharePath);

// The names for the live shares, given in share-id order, returned in the
// same order. Each is the folder's own name (a backslash in it, which would
// split the name for friends, becomes "_"; a root, or a name that is no safe
// path component, such as one with a control character or not UTF-8, is
// "Share"); when an
// earlier share holds that name already, in any letter case (a friend's
// disk may not tell them apart), the share is "Name (2)", "Name (3)"... the
// first number free.
std::vector<std::string> AssignFriendShareNames(const std::vector<std::string>& sharePathsInIdOrder);
