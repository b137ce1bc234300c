#pragma once
// The friends' album contents this client asked for, from the request to
// the last piece. Each request (keyed by the friend's user id in lower case,
// "_" and the album) has two records: the request state the pages poll,
// and the pieces' state with the cache file they are written to. The file
// is written under a temporary name and takes the cache file's name only
// once every piece is in, so a page never shows half an album; a piece
// that cannot be unpacked within the contents' cap, or written, ends the
// request (nothing received is kept). A piece after the page gave up is
// still written but asks for nothing more.
//
// Called from the web threads (requests, progress) and the "protocol"
// thread (pieces); one mutex guards both maps, and no call sends or waits
// while holding it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/BrowseListingFile.h"
#include "platform/Mutex.h"

class AlbumRequests {
 public:
  // A request may be made again this long after the last sign of the answer.
  static constexpr std::int64_t kRetrySeconds = 30;

  struct State {
    std::uint32_t receiving = 0;  // a piece has arrived
    std::int64_t time = 0;        // of the request, then of the latest piece
    std::uint64_t serial = 0;     // which request: each Start makes a new one
  };

  static std::string Key(const std::string& userId, const std::string& album);

  // Records a new request unless one is under way or was answered less
  // than kRetrySeconds ago; true when the friend is to be asked.
  bool Start(const std::string& key, std::int64_t now);
  // The page gave up: later pieces ask for no more.
  void Clear(const std::string& key);
  std::optional<State> Request(const std::string& key);
  // Last piece / (total - 1) while more than one piece is awaited; else 0.
  double Progress(const std::string& key);

  struct Taken {
    enum Kind { kDropped, kAskNext, kComplete, kWritten } kind = kDropped;
    std::int32_t next = 0;       // kAskNext: the piece to ask for
    std::uint64_t serial = 0;    // the request the piece belonged to, for Finish
  };
  // One piece (packed as it came) for the cache file at path. kWritten:
  // the page gave up, nothing more is asked for. kComplete: every piece is
  // in and the cache file has its name; the request stays, so that whoever
  // waits for it sees the thumbnails queued, until Finish. A piece touches
  // only its own request: one started again while it was written (the lock
  // is let go meanwhile) keeps its state.
  Taken TakePiece(const std::string& key, std::int32_t chunkNo, const std::string& packed, const std::string& path,
                  std::int64_t now);
  // The request of that serial is over: the pages read the cache file from
  // now on. A newer request for the same album stays.
  void Finish(const std::string& key, std::uint64_t serial);

 private:
  struct Pieces {
    std::uint32_t total = 0;
    std::uint32_t last = 0;
    std::uint64_t unpacked = 0;
    std::int64_t time = 0;
    std::uint64_t serial = 0;  // of the request these pieces answer
    std::unique_ptr<BrowseListingFile> file;
  };

  // Unpacks a piece into the record's file, completing it after the last;
  // "" when that worked, else why not.
  static std::string WritePiece(Pieces& pieces, std::int32_t chunkNo, const std::string& packed,
                                const std::string& path);
  void Fail(const std::string& key, std::uint64_t serial, const std::string& why) REQUIRES(m_mutex);
  // The request of key when it is the one of that serial; null otherwise.
  State* Own(const std::string& key, std::uint64_t serial) REQUIRES(m_mutex);

  Mutex m_mutex;
  std::map<std::string, State> m_requests GUARDED_BY(m_mutex);
  std::map<std::string, Pieces> m_pieces GUARDED_BY(m_mutex);
  std::uint64_t m_lastSerial GUARDED_BY(m_mutex) = 0;
};
