#pragma once
// The rules for a name that came from outside (a friend's listing, search
// result or requested file, a nick, an album or group name, a user id, a
// page's path) before it becomes one component of a path or of a listing.
// There is one component rule; each purpose below adds only its own extra.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The component rule: not empty, not "." or "..", no "/" or "\" inside,
// valid UTF-8 without control characters (C0, NUL included, DEL and C1).
bool IsSafePathComponent(std::string_view name);

// A component of a friend's tree: no ":" either, which names a drive or a
// stream on a friend's disk under Windows.
bool IsFriendTreeComponent(std::string_view name);

// A path in a friend's tree ("share\\folder\\file") longer than any local
// path could hold is refused by readers: every row stores its whole path, so
// without a bound a deep hostile listing would store text that grows with
// the square of its depth. Writers leave such entries out.
inline constexpr std::size_t kMaxFriendTreePathBytes = 4096;

// An entry of a friend's listing as its readers take it: a tree component
// whose path in the tree (the parent's path of parentPathBytes, "\\", the
// name; the name alone at the top) fits kMaxFriendTreePathBytes. Readers
// skip what fails it, and writers leave it out, so both agree.
bool IsFriendTreeEntry(std::string_view name, std::size_t parentPathBytes, std::string* reason = nullptr);

// A level of a path below the download folder: a friend's tree component and
// nothing more, so that whatever a friend's tree holds can be downloaded.
bool IsSafeDownloadName(std::string_view name);

// A user id that names a folder and files: at most 200 bytes too, so that
// "<id>.db" fits in one file name with room to spare.
bool IsUsableUserId(std::string_view id);

// The name the user gives a friend (a nick). It also names the folder of the
// friend's downloads and album pictures, here and wherever that folder is
// copied, so it is a component every system keeps as written: not empty,
// valid UTF-8 without control characters, none of kFriendNameForbidden, no
// dot or blank at its end, at most kMaxFriendNameBytes bytes. No two friends
// have names that differ only in ASCII letter case, which the contact list
// checks (kTaken). The pages check the same rule before they send a name
// (contacts.js), and the client refuses a name that breaks it rather than
// storing another.
inline constexpr std::size_t kMaxFriendNameBytes = 64;
inline constexpr std::string_view kFriendNameForbidden = "\\/:*?\"<>|";
enum class FriendNameProblem { kNone, kEmpty, kNotUtf8, kControlCharacter, kForbiddenCharacter, kEndsWithDotOrBlank,
                               kTooLong, kTaken };
// The rule without the other friends' names: never kTaken.
FriendNameProblem CheckFriendName(std::string_view name);
// The problem as the pages' answers name it ("forbidden", "too-long" ...; "" for none).
const char* FriendNameProblemWord(FriendNameProblem problem);

// Every attribute name a reader of the browse listing searches a line for.
inline constexpr std::string_view kListingMarkers[] = {
    "fid=",     "name=", "folders=",  "files=",     "size=",       "mTime=",     "hash=",       "aTime=",
    "deleted=", "/file", "<response", "indexing=", "browseTime=", "localUUID=", "incremental="};

// Text one line of the browse listing can carry as a name: not empty, valid
// UTF-8 without control characters, and none of the attribute names that
// friends' readers search a line for (they would read the line otherwise).
// When not, why (for the log). The listing reader takes a name by this
// alone: the tree rule is applied by whoever merges the listing, which can
// skip a refused folder together with what lies inside it.
bool IsListableText(std::string_view text, std::string* reason = nullptr);

// A name this client puts into its own listing or search results: a
// component whose text a listing line can carry.
bool IsListableName(std::string_view name, std::string* reason = nullptr);

// A local folder as a page names it: "/" or "/" followed by components that
// each pass the component rule, one "/" between them and none at the end,
// within the length of a Linux path. Text only; whether the folder exists,
// and by that name, is IsCanonicalFolder's question (platform/PathJoin.h).
inline constexpr std::size_t kMaxLocalPathBytes = 4096;
bool IsCleanAbsolutePath(std::string_view path);

// Limits of a file name a friend asks for: a component as long as a Linux
// file name may be, and the whole as long as a Linux path.
inline constexpr std::size_t kMaxFriendNameComponentBytes = 255;
inline constexpr std::size_t kMaxFriendFileNameBytes = 4096;

// The components of a file name as friends give it: the share's name, then
// at least one component of the path inside the share, separated by "\".
// Nothing (with the reason) unless each is a safe path component within the
// limits above. ":" stays allowed: a share on this Linux disk may hold it.
std::optional<std::vector<std::string>> SplitFriendFileName(const std::string& name, std::string* reason);

}  // namespace platform
