#pragma once
// The parameters of the sharing pages and the folder pickers, read once and
// checked before anything acts on them. Stateless; any thread.
#include <string>
#include <vector>

#include "webui/SharingView.h"

// "folder" gives 0, "album" 1 (true); any other text false, kind unchanged.
bool ParseShareType(const std::string& text, int& kind);

// Whether a share's name from a page can name one: a folder by a clean
// absolute path (platform::IsCleanAbsolutePath), an album by a safe path
// component (its name names its folder).
bool IsShareName(const std::string& name, int kind);

// A list of groups or user ids joined by "||": each entry once, in the
// order of its first appearance; an empty piece (between two adjacent
// separators, or at either end) is kept as "" for the caller to refuse.
// Nothing for an empty text.
std::vector<std::string> SplitPrincipals(const std::string& list);

// "jpg,PNG" as {"jpg", "png"}: extensions in lower case, since file names
// are compared in lower case; an empty piece stays an empty entry. Nothing
// (every file) for an empty text.
SharingView::ExtensionFilter ParseExtensionFilter(const std::string& text);
