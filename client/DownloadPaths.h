#pragma once
// Paths below the download folder built from what friends send: their
// nicknames, album names, picture and file names. Each component is checked
// before anything is joined or made; the join itself must stay below the
// folder (platform::JoinUnder).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The components of a relative path separated by "\" or "/"; nothing when
// one of them is no platform::IsSafeDownloadName (nicks are cleaned further
// when the mirror folder is named).
std::optional<std::vector<std::string>> SplitDownloadPath(const std::string& relative);

// The components joined below the download folder; nothing when the folder
// is not set, a component is refused or the result would lie outside it.
std::optional<std::string> JoinDownloadPath(const std::string& toMe, const std::vector<std::string>& components);

// Makes every folder level of components but the last below the download
// folder, checking each level before it is made. The full path of the last
// component; nothing (logged) when refused or a level could not be made.
std::optional<std::string> MakeDownloadFolders(const std::string& toMe, const std::vector<std::string>& components);

// Whether a downloaded file of this size is in place: a regular file, not
// a link. The download folder's index learns of a file deleted there only
// when its watcher's turn comes, seconds later; what the disk holds decides.
bool IsDownloadedFileInPlace(const std::string& path, std::int64_t size);
