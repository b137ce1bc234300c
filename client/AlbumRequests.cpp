/*
 * Keeps track of album contents asked of friends and puts the arriving pieces together in a cache
 * file. Start opens a request and a piece record under one key, TakePiece feeds the record and
 * tells the caller what to do next, and Finish closes the request. Both maps are guarded by
 * m_mutex, which is released while a piece is unpacked and written. The serial given by Start
 * shows afterwards whether the request is still the same one.
 */
#include "client/AlbumRequests.h"

#include <algorithm>

#include "base/Compression.h"
#include "base/Logger.h"
#include "base/Text.h"
#include "client/AlbumContents.h"

std::string AlbumRequests::Key(const std::string& userId, const std::string& album) {
  // The service relays a friend's id as it holds it; the pages may use another case.
  return AsciiLower(userId) + "_" + album;
}

bool AlbumRequests::Start(const std::string& key, std::int64_t now) {
  MutexLock lock(m_mutex);
  auto found = m_requests.find(key);
  // TakePiece renews the time with each piece, so the wait counts from the last sign of life and a
  // running transfer is not started over.
  if (found != m_requests.end() && now - found->second.time <= kRetrySeconds) return false;
  const std::uint64_t serial = ++m_lastSerial;
  m_requests[key] = State{0, now, serial};
  Pieces& pieces = m_pieces[key];
  // Drops what an earlier try had gathered, its file included.
  pieces = Pieces{};
  pieces.time = now;
  pieces.serial = serial;
  return true;
}

void AlbumRequests::Clear(const std::string& key) {
  MutexLock lock(m_mutex);
  // The piece record stays, so pieces still arriving are written, but TakePiece no longer asks for
  // the next.
  m_requests.erase(key);
}

std::optional<AlbumRequests::State> AlbumRequests::Request(const std::string& key) {
  MutexLock lock(m_mutex);
  auto found = m_requests.find(key);
  if (found == m_requests.end()) return std::nullopt;
  return found->second;
}

double AlbumRequests::Progress(const std::string& key) {
  MutexLock lock(m_mutex);
  auto found = m_pieces.find(key);
  // The first piece only sets total, so total - 1 pieces are left to count: with 3 in all, last =
  // 1 gives 0.5. The answer is also 0 while TakePiece has the record out of the map.
  if (found == m_pieces.end() || found->second.total <= 1) return 0.0;
  return static_cast<double>(found->second.last) / static_cast<double>(found->second.total - 1);
}

// The caller must hold m_mutex, and may use the pointer only until it lets go of it or erases the
// request.
AlbumRequests::State* AlbumRequests::Own(const std::string& key, std::uint64_t serial) {
  auto found = m_requests.find(key);
  return found != m_requests.end() && found->second.serial == serial ? &found->second : nullptr;
}

void AlbumRequests::Fail(const std::string& key, std::uint64_t serial, const std::string& why) {
  Log("ALBUMS: the album contents " + LogExcerpt(key) + " failed: " + why + "; nothing of them is kept");
  // A request started again while this piece was worked on stays; the taken
  // record's file removes what was written.
  if (Own(key, serial)) m_requests.erase(key);
}

AlbumRequests::Taken AlbumRequests::TakePiece(const std::string& key, std::int32_t chunkNo, const std::string& packed,
                                              const std::string& path, std::int64_t now) {
  // The record leaves the map while its piece is unpacked and written, so
  // the pages' questions never wait for the file.
  std::map<std::string, Pieces>::node_type taken;
  {
    MutexLock lock(m_mutex);
    auto found = m_pieces.find(key);
    if (found == m_pieces.end()) {
      Log("ALBUMS: a piece of " + LogExcerpt(key) + " came for no request; dropped");
      return {};
    }
    Pieces& pieces = found->second;
    // The first piece carries the number of pieces as its own number, and the others count up from
    // 1: an album of three comes as 3, 1, 2. While total is 0, any positive number is therefore
    // taken.
    if (packed.empty() || chunkNo < 1 ||
        (pieces.total != 0 && static_cast<std::uint32_t>(chunkNo) != pieces.last + 1)) {
      Log("ALBUMS: piece " + std::to_string(chunkNo) + " of " + LogExcerpt(key) + " is empty or out of order; dropped");
      return {};
    }
    // Until the record is put back, another piece for this key finds none and is dropped, so two
    // threads cannot write one file.
    taken = m_pieces.extract(found);
  }
  Pieces& pieces = taken.mapped();
  const std::string failure = WritePiece(pieces, chunkNo, packed, path);
  // Declared after taken, so it unlocks first on return, and a record that ends here is destroyed
  // outside the lock.
  MutexLock lock(m_mutex);
  const std::uint64_t serial = pieces.serial;
  if (!failure.empty()) {
    Fail(key, serial, failure);
    return {};
  }
  State* request = Own(key, serial);
  if (request) {
    request->receiving = 1;
    request->time = now;
  }
  if (pieces.last + 1 >= pieces.total) {
    // The request stays until the caller has queued what the album needs (Finish).
    return {Taken::kComplete, 0, serial};
  }
  // Read before the insert below, which moves the record out of taken.
  const std::int32_t next = static_cast<std::int32_t>(pieces.last + 1);
  // A request started again meanwhile has a record of its own; this one ends.
  if (!m_pieces.insert(std::move(taken)).inserted) return {};
  if (!request) return {Taken::kWritten, 0, serial};
  return {Taken::kAskNext, next, serial};
}

std::string AlbumRequests::WritePiece(Pieces& pieces, std::int32_t chunkNo, const std::string& packed,
                                      const std::string& path) {
  // What is left of the limit for the whole album; unpacked grows only by text that fitted in it,
  // so this does not wrap below zero.
  const std::uint64_t room = album_contents::kMaxBytes - pieces.unpacked;
  std::string text;
  if (!UncompressString(packed, text, static_cast<std::size_t>(std::min<std::uint64_t>(kMaxDecompressedChunk, room)))) {
    return "piece " + std::to_string(chunkNo) + " could not be unpacked within " +
           std::to_string(album_contents::kMaxBytes) + " bytes in all";
  }
  if (pieces.total == 0) {
    pieces.file = std::make_unique<BrowseListingFile>();
    if (path.empty() || !pieces.file->OpenAt(path, album_contents::kMaxBytes)) {
      return "the cache file could not be made";
    }
    pieces.total = static_cast<std::uint32_t>(chunkNo);
  } else {
    pieces.last = static_cast<std::uint32_t>(chunkNo);
  }
  if (!pieces.file->Append(text)) return "piece " + std::to_string(chunkNo) + " could not be written";
  pieces.unpacked += text.size();
  // An album of one piece gets here with total 1 and last 0, and is completed at once.
  if (pieces.last + 1 < pieces.total) return "";
  if (!pieces.file->Commit()) return "the cache file could not be completed";
  return "";
}

void AlbumRequests::Finish(const std::string& key, std::uint64_t serial) {
  MutexLock lock(m_mutex);
  // The serial keeps a late call from ending a request that was started again under the same key.
  if (Own(key, serial)) m_requests.erase(key);
}
