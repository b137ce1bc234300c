/*
 * Keeps one map entry per awaited answer and decides from it whether an arriving chunk is let
 * through. ExpectFirst creates the entry with total 0, Accept fills in total from the first chunk,
 * ExpectChunk then names each further chunk, and Accept erases the entry with the last one. Every
 * method that reads or changes the map or the timeout locks m_mutex itself, while IsExpired and
 * DropExpired rely on their caller holding it.
 */
#include "protocol/ChunkedRequestTracker.h"

#include "base/Logger.h"
#include "base/Text.h"
#include "platform/Env.h"

namespace {

// The server relays the sender's id as it holds it; the request may have used
// another case.
std::string FoldUserId(const std::string& userId) { return AsciiLower(userId); }

std::string Describe(ChunkKind kind, const std::string& userId, const std::string& album, std::int32_t chunkNo) {
  // Kind kAlbum, chunk 2, user bob and album Trip give "album chunk 2 from bob (album Trip)".
  std::string text = std::string(ChunkKindName(kind)) + " chunk " + std::to_string(chunkNo) + " from " + userId;
  if (kind == ChunkKind::kAlbum) text += " (album " + album + ")";
  return text;
}

}  // namespace

const char* ChunkKindName(ChunkKind kind) {
  switch (kind) {
    case ChunkKind::kBrowse:
      return "browse";
    case ChunkKind::kSearch:
      return "search";
    default:
      return "album";
  }
}

ChunkedRequestTracker& ChunkedRequestTracker::Instance() {
  static ChunkedRequestTracker tracker;
  return tracker;
}

ChunkedRequestTracker::ChunkedRequestTracker() : m_timeout(kDefaultTimeout) {}

void ChunkedRequestTracker::SetTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_timeout = timeout;
}

ChunkedRequestTracker::Key ChunkedRequestTracker::MakeKey(const ClientController* owner, ChunkKind kind,
                                                          const std::string& userId, const std::string& album) {
  // Ids that differ only in ASCII case, such as "Bob" and "bob", share one key. The album is
  // blanked for the other kinds, so an album passed with them cannot make a request and its answer
  // miss each other.
  return Key(owner, static_cast<int>(kind), FoldUserId(userId), kind == ChunkKind::kAlbum ? album : std::string());
}

bool ChunkedRequestTracker::IsExpired(const State& state, std::chrono::steady_clock::time_point now) const {
  // An entry idle for exactly m_timeout is still alive. The timeout is read at each check, so
  // SetTimeout also affects requests already registered.
  return now - state.lastActivity > m_timeout;
}

void ChunkedRequestTracker::DropExpired(std::chrono::steady_clock::time_point now) {
  for (auto it = m_mapRequests.begin(); it != m_mapRequests.end();) {
    it = IsExpired(it->second, now) ? m_mapRequests.erase(it) : std::next(it);
  }
}

void ChunkedRequestTracker::ExpectFirst(const ClientController* owner, ChunkKind kind, const std::string& userId,
                                        const std::string& album) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto now = platform::GetEnv().SteadyNow();
  // Requests whose answer never came would otherwise pile up.
  DropExpired(now);
  State& state = m_mapRequests[MakeKey(owner, kind, userId, album)];
  state = State{now, 0, 0};
}

void ChunkedRequestTracker::ExpectChunk(const ClientController* owner, ChunkKind kind, const std::string& userId,
                                        const std::string& album, std::int32_t chunkNo) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto now = platform::GetEnv().SteadyNow();
  auto it = m_mapRequests.find(MakeKey(owner, kind, userId, album));
  if (it != m_mapRequests.end() && IsExpired(it->second, now)) {
    // A late next-request must not bring an expired answer back.
    m_mapRequests.erase(it);
    it = m_mapRequests.end();
  }
  // While total is 0 the first chunk is still due, so there is no further chunk to ask for and the
  // entry stays as it is.
  if (it == m_mapRequests.end() || it->second.total == 0) {
    Log("PROTOCOL: asking for " + Describe(kind, userId, album, chunkNo) + " of an answer that is not awaited");
    return;
  }
  // The number is stored unchecked; Accept compares it with total when the chunk arrives.
  it->second.awaited = chunkNo;
  it->second.lastActivity = now;
}

bool ChunkedRequestTracker::Accept(const ClientController* owner, ChunkKind kind, const std::string& userId,
                                   const std::string& album, std::int32_t chunkNo) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto now = platform::GetEnv().SteadyNow();
  auto it = m_mapRequests.find(MakeKey(owner, kind, userId, album));
  if (it == m_mapRequests.end()) {
    Log("PROTOCOL: Refusing " + Describe(kind, userId, album, chunkNo) + ": never asked for");
    return false;
  }
  State& state = it->second;
  if (IsExpired(state, now)) {
    Log("PROTOCOL: Refusing " + Describe(kind, userId, album, chunkNo) + ": the request expired");
    m_mapRequests.erase(it);
    return false;
  }
  if (state.total == 0) {
    // The first chunk names the number of chunks.
    if (chunkNo < 1) {
      Log("PROTOCOL: Refusing " + Describe(kind, userId, album, chunkNo) + ": not a chunk count");
      // The entry survives the refusal, so a valid count can still arrive before the timeout.
      return false;
    }
    state.total = chunkNo;
  } else if (chunkNo < 1 || chunkNo >= state.total || chunkNo != state.awaited) {
    Log("PROTOCOL: Refusing " + Describe(kind, userId, album, chunkNo) + ": not the chunk asked for");
    return false;
  }
  // With a count of 3 the first chunk carries 3 and the further ones 1 and 2, so 2 == 3 - 1 ends
  // the request. A count of 1 ends it at once.
  const bool last = state.total == 1 || chunkNo == state.total - 1;
  if (last) {
    m_mapRequests.erase(it);
  } else {
    // Further chunks start at 1, so 0 matches none: a repeated chunk is refused until ExpectChunk
    // names one again.
    state.awaited = 0;
    state.lastActivity = now;
  }
  return true;
}

void ChunkedRequestTracker::ForgetOwner(const ClientController* owner) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_mapRequests.begin(); it != m_mapRequests.end();) {
    // Keys hold the controller's address, so entries left behind could match a later controller
    // created at the same address.
    it = std::get<0>(it->first) == owner ? m_mapRequests.erase(it) : std::next(it);
  }
}
