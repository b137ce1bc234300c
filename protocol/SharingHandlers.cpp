/*
 * Serves both sides of browsing, album listing and searching between users: requests from a peer
 * go to the controller to be answered, and chunks that answer our own requests go to it to be
 * processed. Required fields are read first, so a malformed message throws before anything is
 * changed. Numbered result chunks must then be accepted by the shared request tracker before the
 * sender's connectivity and the data reach the controller.
 */
#include "protocol/SharingHandlers.h"

#include <exception>

#include "base/Logger.h"
#include "base/Text.h"
#include "protocol/ChunkedRequestTracker.h"
#include "protocol/ClientController.h"
#include "protocol/MessageFields.h"
#include "protocol/PeerConnectivity.h"
#include "protocol/WireAccess.h"

namespace {

// The controller's address is part of what the tracker is given, along with kind, sender, album
// and chunk number. Browse and search pass an empty album, since they have none.
bool Asked(ClientController& owner, ChunkKind kind, const std::string& from, const std::string& album,
           std::int32_t chunkNo) {
  return ChunkedRequestTracker::Instance().Accept(&owner, kind, from, album, chunkNo);
}

}  // namespace

bool AlbumsContentsNextRequestHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = MessageText(message, "from");
  const std::string album = MessageText(message, "album");
  const std::int32_t chunkNo = MessageNumber(message, "chunk_no");
  // The kind text selects among the three sorts of result; only "album" comes with a name, the
  // browse and search variants send an empty string.
  return owner.SendResultChunk(from, "album", chunkNo, album);
}

bool AlbumsContentsRequestHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = MessageText(message, "from");
  const std::string album = MessageText(message, "album");
  // The call's outcome is not passed on: short of an exception, the request counts as handled.
  owner.OnAlbumContentsRequest(from, album);
  return true;
}

bool AlbumsContentsHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = MessageText(message, "from");
  const std::int32_t chunkNo = MessageNumber(message, "chunk_no");
  const std::string data = MessageText(message, "data");
  const std::string album = MessageText(message, "album");
  // Must stay ahead of the two calls below, so that a chunk nobody asked for neither alters the
  // contact's connectivity nor delivers data.
  if (!Asked(owner, ChunkKind::kAlbum, from, album, chunkNo)) return false;
  UpdatePeerConnectivity(from, owner, message);
  owner.OnAlbumContents(from, album, chunkNo, data);
  return true;
}

bool AlbumsListResponseHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = MessageText(message, "from");
  const std::string data = MessageText(message, "data");
  UpdatePeerConnectivity(from, owner, message);
  return owner.OnAlbumsList(from, data);
}

bool BrowseNextRequestHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = MessageText(message, "from");
  const std::int32_t chunkNo = MessageNumber(message, "chunk_no");
  return owner.SendResultChunk(from, "browse", chunkNo, std::string());
}

bool BrowseRequestHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = MessageText(message, "from");
  // Stays -1 unless a whole number is read, so the controller can tell "no time given" from a time
  // of 0.
  std::int64_t lastBrowseTime = -1;
  std::string localUuid;
  // Optional: a missing or unusable last_browse_time also leaves the uuid empty.
  try {
    const std::string text = MessageText(message, "last_browse_time");
    std::int64_t parsed = 0;
    // c_str() ends at the first NUL, so "12", NUL, "9" would otherwise be read as 12. Text that is
    // no number keeps -1 and still goes on to local_uuid, whereas a missing or non-string field
    // throws past it.
    if (text.find('\0') == std::string::npos && CharsToInt64(text.c_str(), parsed)) lastBrowseTime = parsed;
    localUuid = MessageText(message, "local_uuid");
  } catch (const std::exception& e) {
    Log(std::string("PROTOCOL: browse_request from " + from + " without last browse time or uuid: ") + e.what());
  }
  return owner.OnBrowseRequest(from, lastBrowseTime, localUuid);
}

bool BrowseResultHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = MessageText(message, "from");
  const std::int32_t chunkNo = MessageNumber(message, "chunk_no");
  const std::string data = MessageText(message, "data");
  if (!Asked(owner, ChunkKind::kBrowse, from, std::string(), chunkNo)) return false;
  UpdatePeerConnectivity(from, owner, message);
  // Data comes before the chunk number here, the reverse of ProcessSearchResult and
  // OnAlbumContents.
  owner.ProcessBrowseResult(from, data, chunkNo);
  return true;
}

bool SearchRequestHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = MessageText(message, "from");
  const std::string query = MessageText(message, "query");
  owner.OnSearchRequest(from, query);
  return true;
}

bool SearchNextRequestHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = MessageText(message, "from");
  const std::int32_t chunkNo = MessageNumber(message, "chunk_no");
  return owner.SendResultChunk(from, "search", chunkNo, std::string());
}

bool SearchResultHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = MessageText(message, "from");
  const std::int32_t chunkNo = MessageNumber(message, "chunk_no");
  const std::string results = MessageText(message, "results");
  // Same gate as for browse results, under its own kind, so an open browse request is not
  // presented to the tracker as a search.
  if (!Asked(owner, ChunkKind::kSearch, from, std::string(), chunkNo)) return false;
  UpdatePeerConnectivity(from, owner, message);
  owner.ProcessSearchResult(from, chunkNo, results);
  return true;
}
