// Files that a search found on a friend, recorded in the friend's tree so
// that the results can show each file's status. The path is the friend's
// input: each component must be usable as a name, as in a listing.
#include "base/Logger.h"
#include "peers/BrowseDb.h"
#include "platform/NameRules.h"
#include "shares/ListedNumbers.h"

namespace {

// The share's name, its folders and the file's name; nothing when a part
// cannot be one component of a tree path.
std::optional<std::vector<std::string>> SplitTreePath(const std::string& path, std::string& reason) {
  std::optional<std::vector<std::string>> components = platform::SplitFriendFileName(path, &reason);
  if (!components) return std::nullopt;
  for (const std::string& component : *components) {
    if (!platform::IsFriendTreeComponent(component)) {
      reason = "a name holds \":\"";
      return std::nullopt;
    }
  }
  return components;
}

}  // namespace

int BrowseDb::AddRemoteFileEntry(const std::string& nick, const std::string& path, const std::string& hash,
                                 std::int64_t size) {
  if (!m_pDatabase) return -1;
  std::string reason;
  const std::optional<std::vector<std::string>> components = SplitTreePath(path, reason);
  if (nick.empty() || hash.empty() || !components) {
    Log("BROWSE:: Refusing a search result of " + nick + ": " + LogExcerpt(path) +
        (reason.empty() ? "" : " (" + reason + ")"));
    return -1;
  }
  ScopedUserLock userLock(*this, nick, false);
  if (!userLock.Locked()) return -1;

  Statements collected;
  std::map<std::string, BrowseEntry> siblings;
  // Merges the entry among its parent's children; false when it has no row.
  auto merge = [&](BrowseEntry& entry) {
    GetChildEntries(siblings, entry.parent);
    const auto stored = siblings.find(entry.name);
    // A search result carries no time: a known file keeps its own.
    if (!entry.IsFolder() && stored != siblings.end()) entry.dateMod = stored->second.dateMod;
    for (BoundStatement& statement : AddOrUpdateBrowseEntry(siblings, entry, true)) {
      collected.push_back(std::move(statement));
    }
    return entry.id != 0;
  };

  BrowseEntry folder;
  folder.type = BrowseEntry::kFolder;
  folder.nick = nick;
  folder.name = nick;
  bool ok = merge(folder);
  for (std::size_t i = 0; ok && i + 1 < components->size(); ++i) {
    BrowseEntry child;
    child.type = BrowseEntry::kFolder;
    child.nick = nick;
    child.name = (*components)[i];
    child.path = folder.path.empty() ? child.name : folder.path + "\\" + child.name;
    child.parent = folder.id;
    ok = merge(child);
    folder = std::move(child);
  }
  BrowseEntry file;
  if (ok) {
    file.type = BrowseEntry::kFile;
    file.nick = nick;
    file.name = components->back();
    file.path = folder.path + "\\" + file.name;
    file.parent = folder.id;
    file.hash = hash;
    file.size = listed::BoundSize(size);
    ok = merge(file);
  }
  if (ok && file.viewed == 0) {
    // Shown beside the result: seen, so a new file becomes viewed (trigger).
    collected.push_back({"UPDATE BrowseData SET viewed=1 WHERE id=?1;", {file.id}});
  }
  if (!ok || !RunStatements(collected)) {
    Log("BROWSE:: Could not record the search result " + LogExcerpt(nick + "\\" + path));
    return -1;
  }
  UpdateFolderTotalsUpwards(folder.id, GetLastMask(nick));
  return file.status;
}
