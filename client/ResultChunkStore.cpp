/*
 * Keeps answers cut into pieces and sends them one by one on request. Make stores an answer,
 * SendPiece looks it up by peer and key, and Expire drops the idle ones. Beside the answers, each
 * peer has a time window counting its repeats and refusals; it belongs to the peer and not to an
 * answer, so replacing an answer leaves it as it was. Times come from the caller as seconds in
 * now, and one lock covers both maps.
 */
#include "client/ResultChunkStore.h"

#include <iterator>

#include "base/Logger.h"

std::vector<std::string> ResultChunkStore::CutIntoPieces(const std::vector<std::string>& lines, std::size_t limit) {
  std::vector<std::string> pieces;
  std::string current;
  for (const std::string& line : lines) {
    current += line;
    // Tested after the line is added, so a piece passes the limit by up to one line: with a limit
    // of 10, three lines of 6 give pieces of 12 and 6.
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
  // This size and the one for sent are read before pieces is moved from.
  list.total = static_cast<int>(pieces.size());
  list.sent.assign(pieces.size(), false);
  list.pieces = std::move(pieces);
  list.sentCount = 0;
  list.time = now;
  return list.total;
}

ResultChunkStore::PeerWindow& ResultChunkStore::WindowOf(const std::string& peer, std::int64_t now) {
  PeerWindow& window = m_windows[peer];
  // A window started at 100 covers 100 to 159 and is replaced at 160. A clock set back also ends
  // it, or the peer would stay bound to a window that starts in the future.
  if (now - window.start >= kWindowSeconds || now < window.start) {
    // A single refusal was already logged in full by Refuse, so only two or more need the summary.
    if (window.refused > 1) {
      Log(std::to_string(window.refused) + " requests for pieces of answers from " + LogExcerpt(peer) +
          " were refused in " + std::to_string(kWindowSeconds) + " s");
    }
    window = PeerWindow{now, 0, 0};
  }
  return window;
}

void ResultChunkStore::Refuse(const std::string& peer, PeerWindow& window, const std::string& why) {
  if (window.refused++ == 0) Log(why + "; more refused requests from " + LogExcerpt(peer) + " are only counted");
}

ResultChunkStore::Outcome ResultChunkStore::SendPiece(
    const std::string& peer, const std::string& key, std::int32_t chunkNo, std::int64_t now,
    const std::function<void(const std::string& piece, const std::string& owner)>& send) {
  MutexLock lock(m_mutex);
  // Fetched before the answer is looked up, so that requests for missing answers count as refusals
  // too.
  PeerWindow& window = WindowOf(peer, now);
  const std::string what = LogExcerpt(key) + " results chunk number " + std::to_string(chunkNo);
  ResultChunkList* answer = nullptr;
  if (auto results = m_results.find(peer); results != m_results.end()) {
    if (auto found = results->second.find(key); found != results->second.end()) answer = &found->second;
  }
  if (!answer) {
    Refuse(peer, window, "Request for missing/expired " + what + " from " + LogExcerpt(peer));
    return Outcome::kMissing;
  }
  ResultChunkList& list = *answer;
  // The first piece carries the count; the others their own number.
  const std::int32_t index = chunkNo == list.total ? 0 : chunkNo;
  // With 3 pieces, request 3 gives index 0, and 1 and 2 stand for themselves. Request 0 also gives
  // index 0 but is refused, since the first piece goes by the total; 4 and negative numbers are
  // out of range. An answer without pieces refuses every number.
  if (index < 0 || index >= list.total || (index == 0 && chunkNo != list.total)) {
    Refuse(peer, window, "Request for " + what + " from " + LogExcerpt(peer) + ", which has " +
                             std::to_string(list.total) + " pieces: refused");
    return Outcome::kNoSuchPiece;
  }
  const bool first = !list.sent[index];
  // A first sending skips the repeat limit, so a peer that has used up its repeats can still get
  // the rest of its answer.
  if (first) {
    list.sent[index] = true;
    ++list.sentCount;
  } else if (window.repeats >= kRepeatsPerWindow) {
    Refuse(peer, window, "Request for " + what + " again from " + LogExcerpt(peer) + ": " +
                             std::to_string(kRepeatsPerWindow) + " pieces were sent again in " +
                             std::to_string(kWindowSeconds) + " s already; refused");
    return Outcome::kRefused;
  } else {
    ++window.repeats;
    Log("Sending " + what + " again to " + LogExcerpt(peer));
  }
  Log("Sending " + what + " of " + std::to_string(list.total) + " sent to " + LogExcerpt(peer) + "(" +
      std::to_string(list.total - list.sentCount) + " remaining in list)");
  // Repeats renew the time as well, so the answer stays while pieces of it are still being sent;
  // refused requests do not renew it.
  list.time = now;
  send(list.pieces[index], list.owner);
  // A repeat after the last piece returns kSent, because first is false; kLastSent thus comes once
  // for each stored answer.
  if (!first || list.sentCount < list.total) return Outcome::kSent;
  // Kept all the same: the friend may yet ask again for a piece it lost.
  Log("Done sending " + LogExcerpt(key) + " results to " + LogExcerpt(peer));
  return Outcome::kLastSent;
}

int ResultChunkStore::Expire(std::int64_t now) {
  MutexLock lock(m_mutex);
  int expired = 0;
  for (auto peer = m_results.begin(); peer != m_results.end();) {
    auto& lists = peer->second;
    for (auto it = lists.begin(); it != lists.end();) {
      // An answer last used at 100 is kept at 220 and dropped at 221.
      if (now - it->second.time > kExpirySeconds) {
        Log(LogExcerpt(it->first) + " results for " + LogExcerpt(peer->first) + " expired");
        it = lists.erase(it);
        ++expired;
      } else {
        ++it;
      }
    }
    peer = lists.empty() ? m_results.erase(peer) : std::next(peer);
  }
  for (auto it = m_windows.begin(); it != m_windows.end();) {
    // An ended window logs what it refused as it goes.
    if (now - it->second.start >= kWindowSeconds || now < it->second.start) {
      // Called only for its log line: the entry exists, so it is reset in place and the iterator
      // stays valid for the erase.
      WindowOf(it->first, now);
      it = m_windows.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

bool ResultChunkStore::Has(const std::string& peer, const std::string& key) const {
  MutexLock lock(m_mutex);
  auto results = m_results.find(peer);
  return results != m_results.end() && results->second.count(key) != 0;
}
