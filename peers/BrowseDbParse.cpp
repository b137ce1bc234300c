// Merging a friend's listing into the friend's tree. Every line is the
// friend's input: it is read as one element with its attributes, and a name
// becomes part of a tree path only when it can be one component.
#include <algorithm>
#include <type_traits>
#include <utility>
#include <optional>
#include <set>

#include "base/Logger.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "peers/BrowseDb.h"
#include "peers/FolderTally.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "peers/ListingLineReader.h"
#include "platform/NameRules.h"
#include "shares/BrowseXmlReader.h"
#include "shares/FileHashRow.h"
#include "shares/PathRange.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/DbWriteLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

namespace {

// New files whose content is looked up in one statement.
constexpr std::size_t kNewFilesPerLookUp = 64;
// Refused lines logged with their text; the rest are only counted.
constexpr int kLoggedRefusals = 20;

// One level being read: a folder's stored children, or a level whose lines
// are skipped. Its path is the first pathLength bytes of the reader's one
// path buffer, so entering a level copies no parent path.
struct Level {
  std::size_t pathLength = 0;
  std::int64_t id = 0;
  std::map<std::string, BrowseEntry> children;
  bool skip = false;
  // Folders opened inside a skipped level are only counted, so a hostile
  // listing of endless folder lines does not grow the stack.
  std::size_t skippedBelow = 0;
  // A folder refused by its name: the files listed inside it count as seen.
  bool refusedFolder = false;
  // The folder's own row among its parent's children (node addresses of a
  // map survive its moves), given the folder's mask and totals at its end.
  BrowseEntry* row = nullptr;
  // Ids of the children the listing named, or marked deleted.
  std::vector<std::int64_t> named;
  // The mask and totals are counted from the rows after the merge instead.
  bool countLater = false;
  // The stored files' content that is local, looked up for all at once.
  std::set<HashSizeKey> storedHere;
  // Files inserted as new whose content is looked up in one go (a few dozen
  // at a time), before anything reads their status again.
  std::vector<std::pair<std::int64_t, HashSizeKey>> newFiles;
};
static_assert(std::is_nothrow_move_constructible_v<Level>, "the levels' rows are pointed to across moves");

Level SkippedLevel(bool refusedFolder = false) {
  Level level;
  level.skip = true;
  level.refusedFolder = refusedFolder;
  return level;
}

// New rows are inserted one at a time, since the lines nested in a folder
// need its id, and changed rows are updated as they are met, so nothing a
// friend lists is held in memory beyond one batch; but neither is written in
// a transaction of its own: they are committed in batches of up to
// kBatchRows rows. A batch is committed before the worker may pause, so a
// paused worker never holds the database lock.
class WriteBatch {
 public:
  static constexpr int kBatchRows = 4096;
  explicit WriteBatch(Database& database) : m_database(database) {}
  ~WriteBatch() { End(); }
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  void Begin() {
    if (!m_transaction) m_transaction.emplace(m_database, "BROWSE: ");
    ++m_rows;
  }
  // Runs the statements of a changed row in the batch; false when one failed.
  bool Run(const BrowseDb::Statements& statements) {
    if (!m_transaction) Begin();
    DbWriteLock lock(m_database);
    return RunBoundStatements(lock.Connection(), statements);
  }
  bool Filling() const { return m_transaction && m_rows < kBatchRows; }
  bool Full() const { return m_rows >= kBatchRows; }
  // False when the rows of the batch were lost.
  bool End() {
    m_rows = 0;
    if (!m_transaction) return true;
    const bool committed = m_transaction->Commit();
    m_transaction.reset();
    return committed;
  }

 private:
  Database& m_database;
  std::optional<ScopedTransaction> m_transaction;
  int m_rows = 0;
};

// A checkpoint after each of the merge's batches would write the same
// index pages back again and again: the parse's own connection lets the
// log grow to this many pages first (SQLite's default is 1,000), and
// checkpoints what is left as it ends.
constexpr int kParseCheckpointPages = 32768;
constexpr int kDefaultCheckpointPages = 1000;

class CheckpointSpacing {
 public:
  explicit CheckpointSpacing(Database& database) : m_database(database) { Set(kParseCheckpointPages, false); }
  ~CheckpointSpacing() { Set(kDefaultCheckpointPages, true); }
  CheckpointSpacing(const CheckpointSpacing&) = delete;
  CheckpointSpacing& operator=(const CheckpointSpacing&) = delete;

 private:
  void Set(int pages, bool checkpoint) {
    DbWriteLock lock(m_database);
    if (!lock.Connection()) return;
    if (sqlite3_wal_autocheckpoint(lock.Connection(), pages) != SQLITE_OK) {
      Log("BROWSE: Could not space the checkpoints of the parse");
    }
    if (checkpoint && sqlite3_wal_checkpoint_v2(lock.Connection(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                                nullptr) != SQLITE_OK) {
      Log("BROWSE: Could not checkpoint after the parse");
    }
  }
  Database& m_database;
};

bool StopRequestedNow() {
  const Halcor::Thread* current = Halcor::GetCurrentThread();
  return current && current->IsStopRequested();
}

struct ParseCountGuard {
  explicit ParseCountGuard(BrowseDb& browse) : browse(browse) { browse.BeginParse(); }
  ~ParseCountGuard() { browse.EndParse(); }
  BrowseDb& browse;
};

// Whether a line that is no well-formed element still opens an entry, as a
// folder's line does: "<file ...>" and not "<file ... />".
bool OpensEntry(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t')) text.remove_suffix(1);
  return text.starts_with("<file") && text.ends_with(">") && !text.ends_with("/>");
}

// Counts a refused line; the first few are logged with their text, the rest
// only in the summary, so a listing of bad lines cannot flood the log.
// An entry skipped only for its name leaves the listing complete.
void RefuseLine(ListingLineReader& reader, const std::string& who, std::string_view text, const char* why,
                bool onlyTheName = false) {
  int& counted = onlyTheName ? reader.skippedNames : reader.refusedLines;
  if (++counted <= kLoggedRefusals) {
    Log("BROWSE: Skipping a line of " + who + "'s listing (" + why + "): " + LogExcerpt(text));
  }
}

}  // namespace

bool BrowseDb::ParseFolderXML(const std::string& nick, const std::string& parentPath, std::int64_t parentId,
                              ListingLineReader& reader, std::vector<BrowseEntry>* topLevel,
                              const std::function<bool()>& beforeFirstChange) {
  if (!m_pDatabase || CheckStopOrPause() == 1) return true;
  WriteBatch batch(*m_pDatabase);
  // The first change of a stored row waits for beforeFirstChange, which is
  // written on its own (the batch so far committed first), so it holds
  // whatever becomes of the batches after it.
  bool changing = false;
  bool refused = false;
  auto change = [&](const Statements& statements) {
    if (statements.empty()) return true;
    if (!changing) {
      if (!batch.End()) reader.writeFailed = true;
      if (!beforeFirstChange()) return false;
      changing = true;
    }
    if (!batch.Run(statements)) reader.writeFailed = true;
    return true;
  };
  // At each level; a batch still filling only looks for a stop, unless a
  // shared folder ended.
  auto stopRequested = [&](bool commit = false) {
    if (!commit && batch.Filling() && !StopRequestedNow()) return false;
    if (!batch.End()) reader.writeFailed = true;
    return CheckStopOrPause() == 1;
  };
  // New files whose content is local become available (3).
  auto lookUpNewFiles = [&](Level& level) {
    if (level.newFiles.empty()) return true;
    std::vector<HashSizeKey> keys;
    keys.reserve(level.newFiles.size());
    for (const auto& [id, key] : level.newFiles) keys.push_back(key);
    const std::set<HashSizeKey> here = AvailableLocally(keys);
    for (const auto& [id, key] : level.newFiles) {
      if (!here.contains(key)) continue;
      if (!change({{"UPDATE BrowseData SET status=?2 WHERE id=?1;", {id, std::int64_t{kStatusAvailable}}}})) {
        return false;
      }
      for (auto& [name, child] : level.children) {
        if (child.id != id) continue;
        child.status = kStatusAvailable;
        break;
      }
    }
    level.newFiles.clear();
    return true;
  };
  auto lookUpStoredFiles = [&](Level& level) {
    std::vector<HashSizeKey> keys;
    for (const auto& [name, child] : level.children) {
      if (!child.IsFolder()) keys.push_back({child.hash, child.size});
    }
    level.storedHere = AvailableLocally(keys);
  };
  // A folder's end line: its mask and totals follow from its children's rows
  // as merged, unless one of them is left for after the merge (a stored
  // child that a full listing did not name becomes missing only if the
  // listing completes; an outdated copy no longer listed is resolved on the
  // disk). False when the first change was refused.
  auto finish = [&](Level& level, Level* parent, std::size_t depth) {
    if (level.skip) return true;
    if (!lookUpNewFiles(level)) return false;
    std::sort(level.named.begin(), level.named.end());
    FolderTally tally;
    bool countLater = level.countLater || !level.row;
    for (const auto& [name, child] : level.children) {
      const bool named = std::binary_search(level.named.begin(), level.named.end(), child.id);
      if (!named && !reader.incremental) {
        if (child.IsFolder()) {
          reader.unnamedFolders.push_back({child.id, child.status, child.path});
          reader.subtreesToWalk.push_back(child.id);
          countLater = true;
          continue;
        }
        if (child.status >= kStatusNew && child.status <= kStatusDownloaded) {
          reader.unnamedFiles.push_back({child.id, child.status, std::string()});
          countLater = true;
          continue;
        }
      }
      if (!named && child.IsFolder() && child.status == 0) {
        // A folder an incremental listing left out keeps the mask and totals
        // counted when it was last read, unless none were: nothing counts in it.
        reader.subtreesToWalk.push_back(child.id);
        countLater = true;
        continue;
      }
      if (!child.IsFolder() && child.status == kStatusMissingOutdated) countLater = true;
      tally.Add(child);
    }
    if (!countLater && tally.Exact()) {
      if (!tally.Matches(*level.row) && !change({tally.Statement(level.id)})) return false;
      tally.StoreIn(*level.row);
      return true;
    }
    reader.foldersToCount.emplace_back(depth, level.id);
    if (parent) parent->countLater = true;
    return true;
  };
  std::string path = parentPath;
  std::vector<Level> levels(1);
  levels[0].pathLength = path.size();
  levels[0].id = parentId;
  BrowseEntry parentRow;
  if (GetEntryById(parentId, parentRow)) levels[0].row = &parentRow;
  GetChildEntries(levels[0].children, parentId);
  lookUpStoredFiles(levels[0]);
  auto refuse = [&](std::string_view text, const char* why, bool onlyTheName = false) {
    RefuseLine(reader, nick, text, why, onlyTheName);
  };
  // A file the reader skips inside a shared folder counts as seen: the
  // share's declared count expects one file fewer, so one odd name costs
  // that entry and not the completeness of the friend's whole listing.
  auto countSkippedFile = [&] {
    if (topLevel && !topLevel->empty() && levels.size() > 1 && topLevel->back().viewed > 0) --topLevel->back().viewed;
  };
  bool readToTheEnd = true;
  std::string_view text;
  bool whole = false;
  while (reader.Next(text, whole)) {
    const std::optional<BrowseXmlLine> line = whole ? ReadBrowseXmlLine(text) : std::nullopt;
    if (!line) {
      refuse(text, whole ? "not one well-formed element" : "cut off or too long");
      // An unreadable line that opens an entry is a folder: its lines and its
      // end line go with it, or they would land in the folder around it.
      if (whole && OpensEntry(text)) {
        Level& level = levels.back();
        if (level.skip) {
          ++level.skippedBelow;
        } else {
          levels.push_back(SkippedLevel());
        }
      }
      continue;
    }
    if (line->kind == BrowseXmlLine::Kind::kResponseEnd) {
      reader.ended = true;
      continue;
    }
    if (line->kind != BrowseXmlLine::Kind::kEntry && line->kind != BrowseXmlLine::Kind::kEntryEnd) {
      refuse(text, "a second response line");
      continue;
    }
    Level& level = levels.back();
    if (line->kind == BrowseXmlLine::Kind::kEntryEnd) {
      if (level.skip && level.skippedBelow > 0) {
        --level.skippedBelow;
        continue;
      }
      if (levels.size() == 1 && topLevel) {
        refuse(text, "an end line outside any folder");
        continue;
      }
      Level done = std::move(level);
      levels.pop_back();
      if (!finish(done, levels.empty() ? nullptr : &levels.back(), levels.size())) {
        refused = true;
        break;
      }
      if (levels.empty()) break;
      if (stopRequested(topLevel && levels.size() == 1)) {
        readToTheEnd = false;
        break;
      }
      continue;
    }
    const BrowseXmlItem& item = line->item;
    const bool isFile = item.kind == BrowseXmlItem::Kind::kFile;
    if (level.skip) {
      if (!isFile) ++level.skippedBelow;
      if (isFile && level.refusedFolder && !item.deleted) countSkippedFile();
      continue;
    }
    const bool atTop = levels.size() == 1 && topLevel;
    if ((item.kind == BrowseXmlItem::Kind::kShare) != atTop) {
      refuse(text, atTop ? "an entry outside any shared folder" : "a shared folder inside a folder");
      if (!isFile) levels.push_back(SkippedLevel());
      continue;
    }
    if (!isFile && levels.size() > kMaxBrowseXmlDepth) {
      refuse(text, "folders nested too deep");
      levels.push_back(SkippedLevel());
      continue;
    }
    std::string why = item.refusedName;
    if (!why.empty() || !platform::IsFriendTreeEntry(item.name, level.pathLength, &why)) {
      // Only this entry is missing, and what lies inside it: a file inside a
      // shared folder counts as seen, and a shared folder refused by its name
      // never had rows in the tree, so the listing stays complete.
      refuse(text, why.c_str(), true);
      if (isFile && !item.deleted) countSkippedFile();
      // The files of a refused shared folder are in no shared folder's count.
      if (!isFile) levels.push_back(SkippedLevel(!item.deleted && !atTop));
      continue;
    }
    path.resize(level.pathLength);
    if (!path.empty()) path += '\\';
    path += item.name;
    BrowseEntry entry;
    entry.type = isFile ? BrowseEntry::kFile : BrowseEntry::kFolder;
    entry.nick = nick;
    entry.name = item.name;
    entry.path = path;
    entry.parent = level.id;
    entry.dateAdd = item.aTime >= 1 ? item.aTime : 1;
    if (isFile) {
      entry.hash = item.hash;
      entry.dateMod = item.mTime.value_or(0);
      entry.size = item.size.value_or(0);
    }
    Statements merged;
    // A folder inserted now has nothing stored below it to look up.
    const auto stored = level.children.find(entry.name);
    const bool inserted = !item.deleted && stored == level.children.end();
    // A second line of a name met before: the first one's status is settled first.
    if (stored != level.children.end() && !level.newFiles.empty() && !lookUpNewFiles(level)) {
      refused = true;
      break;
    }
    if (batch.Full() && stopRequested()) {
      readToTheEnd = false;
      break;
    }
    if (item.deleted) {
      // Nothing stored under that name: nothing to take back.
      if (stored != level.children.end()) {
        entry = stored->second;
        merged = ResetToLocalOnly(entry, true);
        level.named.push_back(entry.id);
        // What the reset changed is counted from the rows after the merge.
        level.countLater = true;
        if (!isFile) reader.subtreesToWalk.push_back(entry.id);
      }
    } else {
      batch.Begin();
      if (inserted && isFile) {
        // Inserted as new; whether its content is here is looked up with others.
        merged = AddOrUpdateBrowseEntry(level.children, entry, false);
        if (entry.id != 0) level.newFiles.emplace_back(entry.id, HashSizeKey{entry.hash, entry.size});
        if (level.newFiles.size() >= kNewFilesPerLookUp && !lookUpNewFiles(level)) {
          refused = true;
          break;
        }
      } else {
        merged = AddOrUpdateBrowseEntry(level.children, entry, true, &level.storedHere);
      }
      if (entry.id != 0) level.named.push_back(entry.id);
      if (!merged.empty() && stored != level.children.end()) {
        // The end line and a later line of the same name count the row as written.
        if (isFile) {
          stored->second = entry;
        } else {
          stored->second.type = entry.type;
          stored->second.dateAdd = entry.dateAdd;
        }
      }
    }
    if (!change(merged)) {
      refused = true;
      break;
    }
    if (entry.id != 0) {
      if (!item.deleted) {
        reader.listed.push_back(entry.id);
      } else if (!isFile) {
        reader.deletedFolders.push_back(entry.id);
      }
    }
    if (isFile) continue;
    if (atTop && item.files) {
      BrowseEntry declared = entry;
      declared.viewed = static_cast<int>(*item.files);  // at most listed::kMaxCount
      topLevel->push_back(std::move(declared));
    }
    // A deleted folder lists nothing below it; whatever it does is skipped.
    if (stopRequested()) {
      readToTheEnd = false;
      break;
    }
    Level next;
    next.pathLength = path.size();
    next.id = entry.id;
    next.skip = item.deleted || entry.id == 0;
    if (!next.skip) {
      const auto row = level.children.find(entry.name);
      if (row != level.children.end()) next.row = &row->second;
      if (!inserted) {
        GetChildEntries(next.children, entry.id);
        lookUpStoredFiles(next);
      }
    }
    levels.push_back(std::move(next));
  }
  // The shared folders' level ends with the listing.
  if (readToTheEnd && !refused && topLevel && levels.size() == 1 && !finish(levels[0], nullptr, 0)) refused = true;
  if (levels.size() > 1) reader.unclosed = true;
  if (!batch.End()) reader.writeFailed = true;
  return !refused;
}

BrowseDb::Statements BrowseDb::AddOrUpdateBrowseEntry(std::map<std::string, BrowseEntry>& children,
                                                      BrowseEntry& entry, bool checkLocal,
                                                      const std::set<HashSizeKey>* storedHere) {
  if (!m_pDatabase) return {};
  if (!entry.IsFolder() && entry.hash.empty()) {
    Log("BROWSE: Attempt to add/update browse entry( " + LogExcerpt(entry.nick + "\\" + entry.path) +
        " ) with empty hash. Local?: " + (entry.status == kStatusLocalOnly ? "Yes" : "No") + ". Ignoring...");
    return {};
  }
  if (entry.status == kStatusLocalOnly) entry.dateAdd = 0;
  const auto found = children.find(entry.name);
  if (found == children.end()) {
    entry.viewed = 0;
    if (entry.IsFolder()) {
      entry.status = 0;
    } else if (entry.status == kStatusNew && checkLocal && IsAvailableLocally(entry.hash, entry.size)) {
      entry.status = kStatusAvailable;
    }
    DbWriteLock lock(*m_pDatabase);
    SqlStatement insert(lock.Connection(),
                        "INSERT INTO BrowseData (nick, path, name, status, type, hash, dateMod, size, parent, dateAdd) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10);",
                        {entry.nick, entry.path, entry.name, std::int64_t{entry.status}, std::int64_t{entry.type},
                         entry.hash, entry.dateMod, entry.size, entry.parent, entry.dateAdd});
    if (!insert.Run()) {
      Log("BROWSE: Could not add " + LogExcerpt(entry.nick + "\\" + entry.path));
      entry.id = 0;
      return {};
    }
    entry.id = SQLite3LastInsertRowID(lock.Connection());
    // A second line of the same name then updates this row instead of replacing it.
    children[entry.name] = entry;
    return {};
  }
  const BrowseEntry& stored = found->second;
  entry.id = stored.id;
  if (entry.IsFolder()) {
    if (entry.status == kStatusLocalOnly || (stored.status != kLocalOnlyMask && stored.dateAdd != 0)) {
      entry.dateAdd = stored.dateAdd;
    }
    std::string set;
    std::vector<SQLite3Value> values{entry.id};
    auto change = [&](const char* column, std::int64_t now, std::int64_t before) {
      if (now == before) return;
      values.push_back(now);
      set += std::string(set.empty() ? "" : ", ") + column + "=?" + std::to_string(values.size());
    };
    change("type", entry.type, stored.type);
    change("dateAdd", entry.dateAdd, stored.dateAdd);
    if (set.empty()) return {};
    return {{"UPDATE BrowseData SET " + set + " WHERE id=?1;", values}};
  }
  const bool same = entry.hash == stored.hash && entry.size == stored.size;
  entry.viewed = stored.viewed;
  if (entry.status == kStatusLocalOnly) {
    entry.dateAdd = stored.dateAdd;
    if (stored.status >= kStatusNew && stored.status <= kStatusDownloaded) {
      entry = stored;
      entry.status = same ? kStatusDownloaded : kStatusOutdated;
    }
  } else {
    // A friend's file that no listing has named yet (only a search found it)
    // carries no added date. Seeing it beside a search result does not make
    // it old news to a subscription: the first listing that names it sees a
    // new file.
    if (stored.dateAdd == 0 && entry.dateAdd != 0 && stored.status <= kStatusAvailable) entry.viewed = 0;
    if (stored.dateAdd != 0) entry.dateAdd = stored.dateAdd;
    switch (stored.status) {
      case kStatusNew:
      case kStatusViewed:
      case kStatusAvailable:
      case kStatusMissing:
        if (same) {
          entry.status = entry.viewed ? kStatusViewed : kStatusNew;
        } else {
          entry.status = kStatusNew;
          entry.viewed = 0;
        }
        if (checkLocal && (same && storedHere ? storedHere->contains({entry.hash, entry.size})
                                              : IsAvailableLocally(entry.hash, entry.size))) {
          entry.status = kStatusAvailable;
        }
        break;
      case kStatusOutdated:
      case kStatusMissingOutdated: {
        entry.status = kStatusOutdated;
        if (!same) {
          FileHashRow copy;
          const std::optional<std::string> local = LocalPathOf(entry.nick, entry.path);
          if (local) copy.path = *local;
          if (local && FindToMeFileByPath(copy) && copy.checksum == entry.hash && copy.size == entry.size) {
            entry.status = kStatusDownloaded;
          }
        }
        break;
      }
      default:  // 4, 5
        entry.status = same ? kStatusDownloaded : kStatusOutdated;
        break;
    }
  }
  std::string set;
  std::vector<SQLite3Value> values{entry.id};
  auto change = [&](const char* column, const SQLite3Value& now, bool differs) {
    if (!differs) return;
    values.push_back(now);
    set += std::string(set.empty() ? "" : ", ") + column + "=?" + std::to_string(values.size());
  };
  change("status", std::int64_t{entry.status}, entry.status != stored.status);
  change("type", std::int64_t{entry.type}, entry.type != stored.type);
  change("size", entry.size, entry.size != stored.size);
  change("viewed", std::int64_t{entry.viewed}, entry.viewed != stored.viewed);
  change("hash", entry.hash, entry.hash != stored.hash);
  change("dateMod", entry.dateMod, entry.dateMod != stored.dateMod);
  change("dateAdd", entry.dateAdd, entry.dateAdd != stored.dateAdd);
  if (set.empty()) return {};
  return {{"UPDATE BrowseData SET " + set + " WHERE id=?1;", values}};
}

namespace {

// id and status of the rows that the query selects.
std::vector<std::pair<std::int64_t, int>> ReadIdsAndStatuses(Database& database, const char* sql,
                                                             const std::vector<SQLite3Value>& values) {
  std::vector<std::pair<std::int64_t, int>> rows;
  DbReadLock lock(database);
  SqlStatement select(lock.Connection(), sql, values);
  while (select.Step() == SQLITE_ROW) rows.emplace_back(select.Int64(0), select.Int(1));
  return rows;
}

bool Contains(const std::vector<std::int64_t>& sorted, std::int64_t id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

}  // namespace

int BrowseDb::ParseBrowseXML(const std::string& path, const std::string& userId) {
  if (!m_pDatabase) return 0;
  ListingLineReader reader(path);
  if (!reader.IsOpen()) {
    Log("BROWSE: Couldn't open browse xml file: " + path);
    return 0;
  }
  ProfileTimer timer("ParseBrowseXML:" + userId + ":");
  timer.Log("Starting XML parse");

  BrowseXmlDocument header;
  bool headerRefused = false;
  bool headerFound = false;
  std::string_view text;
  bool whole = false;
  int beforeHeader = 0;  // lines with text before the response line
  while (reader.Next(text, whole)) {
    if (text.find("<response") == std::string_view::npos) {
      if (!text.empty()) ++beforeHeader;
      continue;
    }
    headerFound = true;
    const std::optional<BrowseXmlLine> line = whole ? ReadBrowseXmlLine(text) : std::nullopt;
    if (line && (line->kind == BrowseXmlLine::Kind::kResponse || line->kind == BrowseXmlLine::Kind::kIndexing)) {
      header = line->header;
    } else {
      headerRefused = true;
      Log("BROWSE: The response line of " + userId + "'s listing is malformed; reading it as a full listing");
    }
    break;
  }
  if (headerFound && beforeHeader > 0) {
    // Nothing comes before it: what does was not read, so the listing is incomplete.
    reader.refusedLines += beforeHeader;
    Log("BROWSE: Skipping " + std::to_string(beforeHeader) + " lines before the response line of " + userId +
        "'s listing");
  }

  KyContactList* contacts = m_pDatabase->GetTable<KyContactList>();
  ContactInfo stored;
  stored.userid = userId;
  if (userId.empty() || !contacts || !contacts->GetUserInfo(stored) || !platform::IsFriendTreeComponent(stored.nick)) {
    Log("BROWSE: Refusing a listing from " + userId + ": no contact with a usable nickname");
    return 0;
  }
  const std::string nick = stored.nick;
  // Only what this parse sets is written back.
  ContactInfo record = stored;
  record.Reset();

  if (header.indexing) {
    record.indexing = 1;
    contacts->UpdateContact(record);
    timer.Log("User is indexing it's files - exiting");
    return 0;
  }

  // Until this parse completes, the next browse must ask for a full
  // listing: an incremental one would take the tree as an unfinished parse
  // left it. The mark is written before the first change of the tree, and a
  // listing that changes nothing writes nothing.
  bool markedUnfinished = stored.last_browse == -1;
  auto markUnfinished = [&]() {
    if (markedUnfinished) return true;
    if (!contacts->ResetContactField(userId, KyContactList::kColLastBrowse)) {
      Log("BROWSE: Could not reset the last browse of " + userId + "; leaving the tree as it is");
      return false;
    }
    markedUnfinished = true;
    return true;
  };

  bool merged = false;  // the merge ran to its end (neither stopped nor refused)
  int result = 0;
  {
    ScopedUserLock userLock(*this, nick, false);
    if (!userLock.Locked()) {
      timer.Log("Shutdown request received - exiting");
      return 0;
    }
    ParseCountGuard parseCount(*this);
    CheckpointSpacing checkpoints(*m_pDatabase);
    timer.Log("StartedParsing");
    // The entries follow the response line; a file without one is read whole.
    if (!headerFound) reader.Rewind();

    BrowseEntry root;
    root.type = BrowseEntry::kFolder;
    root.name = nick;
    root.nick = nick;
    bool complete = !headerRefused;
    std::map<std::string, BrowseEntry> roots;
    GetChildEntries(roots, 0);
    AddOrUpdateBrowseEntry(roots, root, true);
    if (root.id == 0) {
      Log("BROWSE: No root row for " + nick);
      return 0;
    }
    const auto storedRoot = roots.find(nick);
    const int rootMask = storedRoot != roots.end() ? storedRoot->second.status : -1;

    // Merge first: what the listing names is inserted or updated, and only
    // what differs from the stored row is written.
    timer.Mark();
    std::vector<BrowseEntry> topLevel;
    reader.incremental = header.incremental;
    if (!ParseFolderXML(nick, std::string(), root.id, reader, &topLevel, markUnfinished)) return 0;
    if (CheckStopOrPause() == 1) {
      timer.Log("ParseFolderXML Aborted due to requested stop");
      markUnfinished();
      return 0;
    }
    if (reader.writeFailed) Log("BROWSE: Could not store the whole listing of " + nick);
    timer.Log("ParseFolderXML Done");
    if (reader.refusedLines + reader.skippedNames > kLoggedRefusals) {
      Log("BROWSE: " + std::to_string(reader.refusedLines + reader.skippedNames) + " lines of " + nick +
          "'s listing were skipped");
    }
    complete = complete && reader.ended && !reader.unclosed && !reader.CutOff() && reader.refusedLines == 0 &&
               !reader.writeFailed;
    // An incremental listing names what changed since the browse on record;
    // without one it cannot tell what the tree lacks.
    const bool settles = complete && !(header.incremental && stored.last_browse < 0);
    std::sort(reader.listed.begin(), reader.listed.end());

    // Then a complete full listing turns what it did not name into missing
    // entries (6; downloaded copies 5, outdated ones 7), resolved below.
    if (settles && !header.incremental) {
      timer.Mark();
      Statements missing;
      auto mark = [&](std::int64_t id, int status) {
        const int now = status == kStatusOutdated      ? kStatusMissingOutdated
                        : status == kStatusDownloaded ? kStatusLocalOnly
                                                      : kStatusMissing;
        missing.push_back({"UPDATE BrowseData SET status=?2 WHERE id=?1;", {id, std::int64_t{now}}});
      };
      for (const ListingLineReader::StoredRow& file : reader.unnamedFiles) mark(file.id, file.status);
      for (const ListingLineReader::StoredRow& folder : reader.unnamedFolders) {
        const PathRange below = RangeBelow(folder.path, '\\');
        for (const auto& [id, status] : ReadIdsAndStatuses(
                 *m_pDatabase,
                 "SELECT id, status FROM BrowseData WHERE nick=?1 AND path>=?2 AND path<?3 AND type=0 AND "
                 "status IN (0, 1, 2, 3, 4);",
                 {nick, below.low, below.high})) {
          mark(id, status);
        }
      }
      if (!missing.empty() && (!markUnfinished() || !RunStatements(missing))) {
        Log("BROWSE: Could not mark the entries missing from " + nick + "'s listing");
        return 0;
      }
      timer.Log("ResetToLocalOnly Done");
    }

    // A folder whose rows could not be read kept its stored values: the
    // next listing is read in full and counts it again.
    bool incomplete = false;
    auto walked = [&incomplete](int result) { incomplete = incomplete || result == kWalkIncomplete; };
    if (settles) {
      // The merge gave every folder it read its mask and totals; what it
      // left is counted from the rows, the deepest folders first.
      for (const std::int64_t folder : reader.subtreesToWalk) walked(RecountFolder(folder, 0, true));
      std::stable_sort(reader.foldersToCount.begin(), reader.foldersToCount.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      for (const auto& [depth, folder] : reader.foldersToCount) walked(RecountFolder(folder, 0, false));
      timer.Log("GenerateFileStatusesInFolder Done");
      // Totals counted under a page's filter count under none again.
      if (GetLastMask(nick) != 0) walked(GenerateFoldersInfo(root.id, 0));
      timer.Log("GenerateFoldersInfo Done");
    } else {
      // What the listing did not name may still be there: the whole tree is counted from its rows.
      walked(GenerateFileStatusesInFolder(root.id, false, true, rootMask));
      timer.Log("GenerateFileStatusesInFolder Done");
      walked(GenerateFoldersInfo(root.id, 0));
      timer.Log("GenerateFoldersInfo Done");
    }
    if (CheckStopOrPause() == 1) {
      markUnfinished();
      return 0;
    }
    if (incomplete) {
      MarkTotalsUnfinished(nick);
      markUnfinished();
    }
    SetLastMask(nick, 0);

    bool ok = true;
    for (const BrowseEntry& share : topLevel) {
      FolderCounts counts;
      CountFolderContents(share.id, 0, counts);
      if (share.viewed <= counts.files) continue;
      ok = false;
      Log("BROWSE: Error in browse for user " + userId + ". Path: " + LogExcerpt(share.name) +
          ", remote files: " + std::to_string(share.viewed) + ", local files: " + std::to_string(counts.files));
      if (const std::optional<std::string> local = LocalPathOf(nick, share.name)) {
        auto event = std::make_shared<ChangeEvent>();
        event->path = *local;
        event->kind = ChangeEvent::kFolderModified;
        BrowseController* controller = m_pController.load();
        if (!controller || !controller->QueueToMeTask(std::move(event), false))
          Log("BROWSE: the local copy of " + LogExcerpt(share.name) + " of " + nick + " was not queued for a look");
      }
    }
    timer.Log("Checked if browse OK");

    // Vanished entries go before the browse is recorded. A folder the
    // listing names stays even when empty, with its subscription; one it
    // does not name goes once nothing of it counts (a complete full
    // listing), or when the listing marks it deleted.
    // The rows of both clean-ups come from one pass over the friend's rows:
    // files on their way out (6), folders with nothing that counts, and
    // local entries (a folder of local content only, a local-only file)
    // that still carry an added date.
    Statements deletes;
    Statements undated;
    {
      DbReadLock lock(*m_pDatabase);
      SqlStatement select(lock.Connection(),
                          "SELECT id, type, status, dateAdd FROM BrowseData WHERE nick=?1 AND "
                          "((type=0 AND status=6) OR (type=1 AND status=0 AND path<>'') OR "
                          "(dateAdd<>0 AND ((type=1 AND status=32) OR (type=0 AND status=5))));",
                          {nick});
      while (select.Step() == SQLITE_ROW) {
        const std::int64_t id = select.Int64(0);
        const int type = select.Int(1);
        const int status = select.Int(2);
        if (select.Int64(3) != 0 && ((type == 1 && status == 32) || (type == 0 && status == kStatusLocalOnly))) {
          undated.push_back({"UPDATE BrowseData SET dateAdd=0 WHERE id=?1;", {id}});
          continue;
        }
        if (!settles) continue;
        if (type == 0) {
          deletes.push_back({"DELETE FROM BrowseData WHERE id=?1;", {id}});
          continue;
        }
        const bool gone = header.incremental ? Contains(reader.deletedFolders, id) : !Contains(reader.listed, id);
        if (gone) deletes.push_back({"DELETE FROM BrowseData WHERE id=?1;", {id}});
      }
    }
    if (settles) {
      RunStatements(deletes);
    } else {
      // What the listing did not name may still be there: nothing is deleted.
      Log("BROWSE: The listing of " + nick + " did not complete; nothing of the tree is deleted");
    }
    timer.Log("Delete all invalid entries Done");
    RunStatements(undated);
    timer.Log("Update local entries' dateAdd=0 Done");

    bool write = false;
    if (ok && settles) {
      if (!header.uuid.empty() && header.uuid != stored.uuid) record.uuid = header.uuid;
      if (markedUnfinished || header.browseTime != stored.last_browse) record.last_browse = header.browseTime;
      write = !record.uuid.empty() || record.last_browse >= 0;
      result = 1;
    } else {
      markUnfinished();
    }
    const int indexing = header.incremental && result == 0 ? 2 : 0;
    if (indexing != stored.indexing) {
      record.indexing = indexing;
      write = true;
    }
    if (write && !contacts->UpdateContact(record)) Log("BROWSE: Could not record the browse of " + userId);
    merged = true;
  }
  timer.Log("ParseBrowseXML Done");
  if (merged) {
    QueueAllSubscribedFolders(nick, stored.last_browse);
    timer.Log("QueueAllSubscribedFolders Done");
  }
  return result;
}

bool BrowseDb::QueueAllSubscribedFolders(const std::string& nick, std::int64_t since) {
  if (!m_pDatabase) return false;
  std::vector<BrowseEntry> files;
  // From the subscribed folders down: a friend with none costs one look-up.
  if (!RunEntryQuery({"SELECT file.* FROM BrowseData AS folder JOIN BrowseData AS file ON file.parent=folder.id "
                      "WHERE folder.subscribeLevel=1 AND folder.nick=?1 AND file.type=0 AND "
                      "(file.dateAdd > ?2 OR file.dateMod > ?2) AND file.status IN (0, 2, 3, 7);",
                      {nick, since}},
                     files)) {
    Log("BROWSE: Could not read the new files of " + nick + "'s subscribed folders");
    return false;
  }
  if (files.empty()) return true;
  KyContactList* contacts = m_pDatabase->GetTable<KyContactList>();
  const std::string userId = contacts ? contacts->GetUserIdByNick(nick) : std::string();
  BrowseController* controller = m_pController.load();
  bool queued = true;
  for (const BrowseEntry& file : files) {
    if (!controller || !controller->QueueDownload(userId, TransferQueueEntry(file.path, file.size, 0), false, true)) {
      Log("BROWSE: " + LogExcerpt(nick + "\\" + file.path) + " of a subscribed folder was not queued for download");
      queued = false;
    }
  }
  return queued;
}
