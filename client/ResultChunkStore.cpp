#include "client/ResultChunkStore.h"

#include "base/Logger.h"

std::vector<std::string> ResultChunkStore::CutIntoPieces(const std::vector<std::string>& lines, std::size_t limit) {
  std::vector<std::string> pieces;
  std::string current;
  for (const std::string& line : lines) {
    current += line;
    if (current.size() > limit) {
      pieces.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

int ResultChunkStore::Make(const std::string& peer, const std::string& key, const std::string& owner,
                           std::vector<std::string> pieces, std::int64_t now) {
  MutexLock lock(m_mutex);
  ResultChunkList& list = m_results[peer][key];
  list.owner = owner;
  list.total = static_cast<int>(pieces.size());
  list.sent.assign(pieces.size(), false);
  list.pieces = std::move(pieces);
  list.sentCount = 0;
  list.time = now;
  return list.total;
}

ResultChunkStore::Outcome ResultChunkStore::SendPiece(
    const std::string& peer, const std::string& key, std::int32_t chunkNo, std::int64_t now,
    const std::function<void(const std::string& piece, const std::string& owner)>& send) {
  MutexLock lock(m_mutex);
  auto results = m_results.find(peer);
  if (results == m_results.end()) {
    Log("Request for missing/expired results from " + peer);
    return Outcome::kMissing;
  }
  auto found = results->second.find(key);
  if (found == results->second.end()) {
    Log("Request for missing/expired " + key + " results from " + peer);
    return Outcome::kMissing;
  }
  ResultChunkList& list = found->second;
  // The first piece carries the count; the others their own number.
  const std::int32_t index = chunkNo == list.total ? 0 : chunkNo;
  if (index < 0 || index >= list.total || (index == 0 && chunkNo != list.total)) {
    Log("Request for " + key + " results chunk number " + std::to_string(chunkNo) + " from " + peer +
        ", which has " + std::to_string(list.total) + " pieces: refused");
    return Outcome::kNoSuchPiece;
  }
  if (!list.sent[index]) {
    list.sent[index] = true;
    ++list.sentCount;
  } else {
    Log("Sending " + key + " results chunk number " + std::to_string(chunkNo) + " again to " + peer);
  }
  Log("Sending " + key + " results chunk number " + std::to_string(chunkNo) + " of " + std::to_string(list.total) +
      " sent to " + peer + "(" + std::to_string(list.total - list.sentCount) + " remaining in list)");
  list.time = now;
  send(list.pieces[index], list.owner);
  if (list.sentCount < list.total) return Outcome::kSent;
  Log("Done sending " + key + " results to " + peer);
  results->second.erase(found);
  return Outcome::kLastSent;
}

int ResultChunkStore::Expire(std::int64_t now) {
  MutexLock lock(m_mutex);
  int expired = 0;
  for (auto& [peer, lists] : m_results) {
    for (auto it = lists.begin(); it != lists.end();) {
      if (now - it->second.time > kExpirySeconds) {
        Log(it->first + " results for " + peer + " expired");
        it = lists.erase(it);
        ++expired;
      } else {
        ++it;
      }
    }
  }
  return expired;
}

bool ResultChunkStore::Has(const std::string& peer, const std::string& key) const {
  MutexLock lock(m_mutex);
  auto results = m_results.find(peer);
  return results != m_results.end() && results->second.count(key) != 0;
}
