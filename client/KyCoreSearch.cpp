// Searching friends' shares, and answering a friend's search of this
// user's shares. The asking side keeps its state in FriendSearch: a friend's
// answer comes in pieces, each asked for in turn, unpacked within a cap and
// read as outside input (protocol/SearchChunks.h). The answering side runs
// the search on a database worker, never on the "protocol" thread (the
// search holds the shares' full-text table and the connection's pings must
// not wait for it), and keeps the pieces for the friend to ask for under the
// key "search" (ResultChunkStore: 120 s after the last one asked).
#include <string>
#include <vector>

#include "base/Compression.h"
#include "base/Logger.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "peers/KyContactList.h"
#include "platform/Env.h"
#include "protocol/ClientMessages.h"
#include "protocol/SearchChunks.h"
#include "settings/UserStatistics.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"

namespace {

constexpr char kSearchAnswerWorker[] = "db-search-";
constexpr char kSearchKey[] = "search";
// A piece of a friend's answer is about 32 KB of files; this is room for
// that and for one file of the longest path a tree holds, many times over.
constexpr std::size_t kMaxSearchPieceBytes = 1024 * 1024;

}  // namespace

void KyCore::StartSearch(const std::string& userId, const std::string& query) {
  if (m_pStatistics) m_pStatistics->AddSearch();
  const std::int64_t now = platform::GetEnv().UnixTime();
  if (!userId.empty()) {
    m_search.Ask(userId, now);
    Log("SEARCH: asking " + LogExcerpt(userId));
    SendSearchRequest(this, userId, query);
    return;
  }
  KyContactList* contacts = GetContactList();
  std::vector<std::string> online;
  if (contacts) contacts->GetUsersByStatus(online, 2);
  if (online.empty()) {
    Log("SEARCH: no friend is on line; nobody is asked");
    return;
  }
  for (const std::string& user : online) m_search.Ask(user, now);
  Log("SEARCH: asking the " + std::to_string(online.size()) + " friends on line");
  SendSearchRequestToMany(this, online, query);
}

void KyCore::ProcessSearchResult(const std::string& userId, std::int32_t chunkNo, const std::string& compressed) {
  std::string text;
  if (!UncompressString(compressed, text, kMaxSearchPieceBytes)) {
    m_search.EndAnswer(userId, "piece " + std::to_string(chunkNo) + " does not unpack within " +
                                   std::to_string(kMaxSearchPieceBytes) + " bytes");
    return;
  }
  std::vector<SearchResultRow> files;
  SearchChunkRefusals refused;
  if (!DecodeSearchChunk(text, files, refused)) {
    m_search.EndAnswer(userId, "piece " + std::to_string(chunkNo) + " is not a list of files (" +
                                   refused.firstReason + ")");
    return;
  }
  if (refused.count != 0) {
    Log("SEARCH: " + std::to_string(refused.count) + " files of piece " + std::to_string(chunkNo) + " from " +
        LogExcerpt(userId) + " were left out, the first for " + refused.firstReason);
  }
  const bool taken = m_search.TakePiece(userId, chunkNo, std::move(files), platform::GetEnv().UnixTime(),
                                        [&](std::int32_t next) { SendSearchNextRequest(this, userId, next); });
  if (!taken) {
    Log("SEARCH: piece " + std::to_string(chunkNo) + " from " + LogExcerpt(userId) + " was not asked for; dropped");
  }
}

bool KyCore::CheckIfSearchWasCompeted() {
  switch (m_search.Check(platform::GetEnv().UnixTime())) {
    case FriendSearch::Completion::kRunning:
      return false;
    case FriendSearch::Completion::kDone:
      Log("CheckIfSearchWasCompeted returning true: done");
      return true;
    case FriendSearch::Completion::kTimedOut:
      Log("CheckIfSearchWasCompeted returning true: timeout");
      return true;
  }
  return true;
}

std::pair<std::size_t, std::size_t> KyCore::GetSearchUserCounts() { return m_search.UserCounts(); }

std::map<std::string, FriendSearch::Progress> KyCore::GetSearchProgress() { return m_search.GetProgress(); }

void KyCore::FlagUserEntries(const std::string& userId) { m_search.Stop(userId); }

void KyCore::ClearSearchState() { m_search.Clear(); }

FriendSearch::Page KyCore::GetSearchResults(std::size_t offset, std::size_t limit) {
  return m_search.Results(offset, limit);
}

int KyCore::GetFeedEntries(const std::string& userId, const SearchResultRow& file) {
  if (file.hash.empty()) return 0;
  BrowseDb* browse = OpenTable<BrowseDb>();
  const std::string nick = GetContactNick(userId);
  if (!browse || nick.empty()) return -1;
  return browse->AddRemoteFileEntry(nick, file.filepath, file.hash, file.filesize);
}

void KyCore::OnSearchRequest(const std::string& from, const std::string& query) {
  StartAnswerWorker("Search request", kSearchAnswerWorker, from,
                    [this, from, query](const std::string& user) { AnswerSearchRequest(from, user, query); });
}

void KyCore::AnswerSearchRequest(const std::string& from, const std::string& user, const std::string& query) {
  SharesDb* shares = OpenTable<SharesDb>();
  if (!shares) {
    Log("Search request from " + from + ": the user database closed; not answered");
    return;
  }
  std::vector<SearchResultRow> found;
  // A query that cannot be run (empty, or not a full-text query) finds
  // nothing: the friend hears so at once instead of waiting for its time-out.
  if (!shares->GenerateSearchXML(user, AsciiUpper(query), found)) {
    Log("Search request from " + from + ": the search \"" + LogExcerpt(query) +
        "\" could not be run; answered with no files");
    found.clear();
  }
  if (CheckStopOrPause() == 1) return;
  std::size_t leftOut = 0;
  std::vector<std::string> pieces = EncodeSearchChunks(found, kMaxSearchAnswerPieces, leftOut);
  if (leftOut != 0) {
    Log("Search request from " + from + ": " + std::to_string(leftOut) + " of " + std::to_string(found.size()) +
        " files are left out of the answer's " + std::to_string(kMaxSearchAnswerPieces) + " pieces");
  }
  const int total = m_resultChunks.Make(from, kSearchKey, user, std::move(pieces), platform::GetEnv().UnixTime());
  SendResultChunk(from, kSearchKey, total, "");
  if (m_pStatistics) m_pStatistics->AddTimesBrowsed();
}
