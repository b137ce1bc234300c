#pragma once
// Remembers the chunked answers ("browse_result", "search_result",
// "albums_contents") this client asked for, so that the handlers refuse a
// chunk that nobody asked for or whose request has expired: a peer must not
// be able to push listings or album contents into the client unasked.
//
// The request builders register what they ask for; the handlers ask Accept.
// The first chunk of an answer comes unasked after the request and its
// chunk_no is the number of chunks; every further chunk must be the one the
// last next-request named. Entries are kept per controller, so several
// clients in one process (tests) do not see each other's requests.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

class ClientController;

enum class ChunkKind { kBrowse = 0, kSearch = 1, kAlbum = 2 };

class ChunkedRequestTracker {
 public:
  // Time is the environment's monotonic clock (platform/Env.h).
  // The answering side drops the chunks of an answer 120 s after its last activity.
  static constexpr std::chrono::milliseconds kDefaultTimeout{120000};

  // The one tracker of the process.
  static ChunkedRequestTracker& Instance();

  ChunkedRequestTracker();
  ChunkedRequestTracker(const ChunkedRequestTracker&) = delete;
  ChunkedRequestTracker& operator=(const ChunkedRequestTracker&) = delete;

  void SetTimeout(std::chrono::milliseconds timeout);

  // A request went out: its first chunk is awaited. Replaces an earlier request
  // of the same answer. album is empty except for kAlbum.
  void ExpectFirst(const ClientController* owner, ChunkKind kind, const std::string& userId,
                   const std::string& album = std::string());
  // A next-request for chunkNo went out.
  void ExpectChunk(const ClientController* owner, ChunkKind kind, const std::string& userId,
                   const std::string& album, std::int32_t chunkNo);
  // A chunk arrived. True when it is the one awaited and the request has not
  // expired; the last chunk ends the request. Refusals are logged.
  bool Accept(const ClientController* owner, ChunkKind kind, const std::string& userId,
              const std::string& album, std::int32_t chunkNo);
  // Drops every request of the controller (it is going away).
  void ForgetOwner(const ClientController* owner);

 private:
  using Key = std::tuple<const ClientController*, int, std::string, std::string>;
  struct State {
    std::chrono::steady_clock::time_point lastActivity;
    std::int32_t total = 0;    // 0 until the first chunk gives the count
    std::int32_t awaited = 0;  // the chunk a next-request named; 0 for none
  };

  static Key MakeKey(const ClientController* owner, ChunkKind kind, const std::string& userId,
                     const std::string& album);
  bool IsExpired(const State& state, std::chrono::steady_clock::time_point now) const;
  void DropExpired(std::chrono::steady_clock::time_point now);

  mutable std::mutex m_mutex;
  std::chrono::milliseconds m_timeout;
  std::map<Key, State> m_mapRequests;
};

const char* ChunkKindName(ChunkKind kind);
