/*
 * Keeps one record per asked friend and moves it on piece by piece: Ask resets the record,
 * TakePiece stores the files and names the next piece to request, and the answer ends at its last
 * piece, at a cap or through EndAnswer. Stop and silence end no answer; Check merely ceases to
 * wait for it, so a late piece can still add files. m_files is the sum of the files in all
 * records, so code that changes a record's files must change it too.
 */
#include "client/FriendSearch.h"

#include <algorithm>

#include "base/Logger.h"
#include "base/Text.h"

namespace {

std::string Key(const std::string& userId) { return AsciiLower(userId); }

}  // namespace

FriendSearch::FriendSearch() : FriendSearch(Limits()) {}

FriendSearch::FriendSearch(Limits limits) : m_limits(limits) {}

void FriendSearch::Clear() {
  MutexLock lock(m_mutex);
  m_friends.clear();
  m_files = 0;
}

void FriendSearch::Ask(const std::string& userId, std::int64_t now) {
  MutexLock lock(m_mutex);
  Friend& asked = m_friends[Key(userId)];
  // The old files leave the sum before the record is reset, or they would go on counting toward
  // filesPerSearch. A friend asked for the first time has none to subtract.
  m_files -= asked.files.size();
  asked = Friend{};
  asked.userId = userId;
  asked.time = now;
}

// The caps are tested only for a new path, so an answer of exactly filesPerFriend files is still
// accepted whole, and repeated paths cost nothing. Files stored before the cap was met stay.
bool FriendSearch::AddFiles(Friend& asked, std::vector<SearchResultRow>& files) {
  for (SearchResultRow& file : files) {
    if (asked.files.count(file.filepath) != 0) continue;  // the first report of a path stays
    if (asked.files.size() >= m_limits.filesPerFriend || m_files >= m_limits.filesPerSearch) {
      Log("SEARCH: the answer of " + LogExcerpt(asked.userId) + " ends at " + std::to_string(asked.files.size()) +
          " files: " +
          (m_files >= m_limits.filesPerSearch ? "the search holds " + std::to_string(m_files) + " files already"
                                              : "no friend's answer holds more"));
      return false;
    }
    asked.files.emplace(std::move(file.filepath), Hit{file.filesize, std::move(file.hash)});
    ++m_files;
  }
  return true;
}

bool FriendSearch::TakePiece(const std::string& userId, std::int32_t number, std::vector<SearchResultRow> files,
                             std::int64_t now, const std::function<void(std::int32_t)>& askNext) {
  MutexLock lock(m_mutex);
  auto found = m_friends.find(Key(userId));
  if (found == m_friends.end() || number < 1) return false;
  Friend& asked = found->second;
  // A stopped friend's pieces on their way are still taken; an ended answer takes nothing more.
  if (asked.done) return false;
  // total is 0 until the first piece, whose number is the count of pieces; later numbers are the
  // pieces' own. With 3 announced, the first piece asks for 1, piece 1 asks for 2, and piece 2
  // makes last + 1 equal 3, which ends the answer.
  const bool first = asked.total == 0;
  if (first) {
    asked.total = static_cast<std::uint32_t>(number);
  } else {
    asked.last = static_cast<std::uint32_t>(number);
  }
  asked.time = now;
  if (!AddFiles(asked, files)) {
    asked.done = true;
    return true;
  }
  if (first && (asked.total < 2 || asked.stopped)) asked.last = 1;
  // Pieces beyond the cap are never asked for: the answer ends with the cap's last one.
  const std::uint32_t wanted = std::min(asked.total, m_limits.piecesPerFriend);
  if (asked.last + 1 < wanted && !asked.stopped) {
    askNext(static_cast<std::int32_t>(asked.last + 1));
  } else if (asked.last + 1 >= wanted) {
    if (wanted < asked.total) {
      Log("SEARCH: " + LogExcerpt(userId) + " announced " + std::to_string(asked.total) +
          " pieces; its answer ends at " + std::to_string(wanted));
    }
    asked.done = true;
  }
  return true;
}

void FriendSearch::EndAnswer(const std::string& userId, const std::string& why) {
  MutexLock lock(m_mutex);
  auto found = m_friends.find(Key(userId));
  if (found == m_friends.end() || found->second.done) return;
  Log("SEARCH: the answer of " + LogExcerpt(userId) + " ends: " + why);
  found->second.done = true;
}

void FriendSearch::Stop(const std::string& userId) {
  MutexLock lock(m_mutex);
  if (userId.empty()) {
    for (auto& [key, asked] : m_friends) asked.stopped = true;
  } else if (auto found = m_friends.find(Key(userId)); found != m_friends.end()) {
    found->second.stopped = true;
  }
}

FriendSearch::Completion FriendSearch::Check(std::int64_t now) const {
  MutexLock lock(m_mutex);
  bool allDone = true;
  for (const auto& [key, asked] : m_friends) {
    if (asked.done) continue;
    allDone = false;
    // One friend still worth waiting for settles the result. Asked at 100 and silent since, a
    // friend counts as running at 109 but not at 110. A search without friends is kDone.
    if (!asked.stopped && now - asked.time < kSilenceSeconds) return Completion::kRunning;
  }
  return allDone ? Completion::kDone : Completion::kTimedOut;
}

std::pair<std::size_t, std::size_t> FriendSearch::UserCounts() const {
  MutexLock lock(m_mutex);
  std::size_t done = 0;
  for (const auto& [key, asked] : m_friends) done += asked.done ? 1 : 0;
  return {m_friends.size(), done};
}

double FriendSearch::ProgressOf(const Friend& asked) {
  // A total of 1 must return here, as the division below would be by 0. While an answer is
  // unfinished, last + 1 is below total, so the quotient stays under 1: piece 2 of 5 gives 2 / 4 =
  // 0.5.
  if (asked.done || asked.total == 1) return 1.0;
  if (asked.total == 0) return 0.0;
  return static_cast<double>(asked.last) / static_cast<double>(asked.total - 1);
}

std::map<std::string, FriendSearch::Progress> FriendSearch::GetProgress() const {
  MutexLock lock(m_mutex);
  std::map<std::string, Progress> progress;
  for (const auto& [key, asked] : m_friends) {
    progress[asked.userId] = {ProgressOf(asked), asked.files.size(), asked.stopped};
  }
  return progress;
}

FriendSearch::Page FriendSearch::Results(std::size_t offset, std::size_t limit) const {
  MutexLock lock(m_mutex);
  Page page;
  page.total = m_files;
  std::size_t index = 0;
  for (const auto& [key, asked] : m_friends) {
    for (const auto& [path, hit] : asked.files) {
      if (page.results.size() == limit) return page;
      // The index runs on across friends: with 3 files from one and 2 from the next, offset 2 and
      // limit 2 give the first friend's third file and the second's first.
      if (index++ < offset) continue;
      page.results.push_back({asked.userId, SearchResultRow{path, hit.size, hit.hash}});
    }
  }
  return page;
}
