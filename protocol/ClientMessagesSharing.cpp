// Instant messages and the requests and chunked answers of browse, albums and search.
#include "base/Text.h"
#include "protocol/ChunkedRequestTracker.h"
#include "protocol/ClientMessageFields.h"
#include "protocol/ClientMessages.h"

using namespace client_messages;

namespace {

// All requests below register with this one shared instance, which gets the owner with each call.
ChunkedRequestTracker& Tracker() { return ChunkedRequestTracker::Instance(); }

}  // namespace

void SendIm(ClientController* owner, const std::string& userId, const std::string& text) {
  Message message("im");
  SetText(message, "to", userId);
  // The text is cut at its first zero byte before compression, because the compressed field takes
  // its bytes as they are. If compression fails, the function returns and the caller is not told.
  if (!SetCompressed(message, "content", TextValue(text))) return;
  Send(owner, message);
}

// The two optional fields are left out when they have nothing to say: a time of zero or less, or a
// uuid that is empty once cut at its first zero byte.
void SendBrowseRequest(ClientController* owner, const std::string& userId, std::int64_t lastBrowseTime,
                       const std::string& localUuid) {
  Message message("browse_request");
  SetText(message, "to", userId);
  // Number fields take 32 bits, so the 64-bit time travels as decimal text: 5000000000, too large
  // for a number field, becomes "5000000000".
  if (lastBrowseTime > 0) SetText(message, "last_browse_time", Int64ToStdString(lastBrowseTime));
  if (!TextValue(localUuid).empty()) SetText(message, "local_uuid", localUuid);
  // The answer is registered before the request is sent, so even a very fast reply finds its
  // expectation in place. The id is cut just as on the wire, so that the tracker holds the same id
  // the message carries.
  Tracker().ExpectFirst(owner, ChunkKind::kBrowse, TextValue(userId));
  Send(owner, message);
}

void SendBrowseResult(ClientController* owner, const std::string& userId, std::int32_t chunkNo,
                      const std::string& chunk) {
  Message message("browse_result");
  SetText(message, "to", userId);
  SetNumber(message, "chunk_no", chunkNo);
  // The chunk is compressed whole, zero bytes included, unlike the text of SendIm. On failure this
  // chunk is not sent, and the caller does not learn of it.
  if (!SetCompressed(message, "data", chunk)) return;
  Send(owner, message);
}

void SendBrowseNextRequest(ClientController* owner, const std::string& userId, std::int32_t chunkNo) {
  Message message("browse_next_request");
  SetText(message, "to", userId);
  SetNumber(message, "chunk_no", chunkNo);
  // Browse chunks belong to no album, so an empty string stands in the album's place. The number
  // registered is the one requested, and both must stay the same.
  Tracker().ExpectChunk(owner, ChunkKind::kBrowse, TextValue(userId), std::string(), chunkNo);
  Send(owner, message);
}

// The list goes out as a single message without a chunk number, so no follow-up request exists for
// it here.
void SendAlbumsListResponse(ClientController* owner, const std::string& userId, const std::string& albumList) {
  Message message("albums_list_response");
  SetText(message, "to", userId);
  if (!SetCompressed(message, "data", albumList)) return;
  Send(owner, message);
}

void SendAlbumsContentsRequest(ClientController* owner, const std::string& userId, const std::string& album) {
  Message message("albums_contents_request");
  SetText(message, "to", userId);
  SetText(message, "album", album);
  // The expectation is tied to the user and the album together, with both cut as they are on the
  // wire.
  Tracker().ExpectFirst(owner, ChunkKind::kAlbum, TextValue(userId), TextValue(album));
  Send(owner, message);
}

// Each chunk repeats the album name, matching the user and album pair under which the requesting
// side registers its expectation.
void SendAlbumsContents(ClientController* owner, const std::string& userId, const std::string& album,
                        std::int32_t chunkNo, const std::string& chunk) {
  Message message("albums_contents");
  SetText(message, "to", userId);
  SetNumber(message, "chunk_no", chunkNo);
  SetText(message, "album", album);
  if (!SetCompressed(message, "data", chunk)) return;
  Send(owner, message);
}

void SendAlbumsContentsNextRequest(ClientController* owner, const std::string& userId, const std::string& album,
                                   std::int32_t chunkNo) {
  Message message("albums_contents_next_request");
  SetText(message, "to", userId);
  SetText(message, "album", album);
  SetNumber(message, "chunk_no", chunkNo);
  // Registers exactly the user, album and number that the message asks for, again before sending.
  Tracker().ExpectChunk(owner, ChunkKind::kAlbum, TextValue(userId), TextValue(album), chunkNo);
  Send(owner, message);
}

void SendSearchRequest(ClientController* owner, const std::string& userId, const std::string& query) {
  Message message("search_request");
  SetText(message, "to", userId);
  SetText(message, "query", query);
  Tracker().ExpectFirst(owner, ChunkKind::kSearch, TextValue(userId));
  Send(owner, message);
}

void SendSearchRequestToMany(ClientController* owner, const std::vector<std::string>& userIds,
                             const std::string& query) {
  Message message("search_request");
  SetUserList(message, "to", userIds);
  SetText(message, "query", query);
  // One message goes to all the users, but each of them gets an expectation of their own. All are
  // registered before the single send, since any of them may answer first.
  for (const auto& userId : userIds) Tracker().ExpectFirst(owner, ChunkKind::kSearch, TextValue(userId));
  Send(owner, message);
}

void SendSearchResult(ClientController* owner, const std::string& userId, std::int32_t chunkNo,
                      const std::string& chunk) {
  Message message("search_result");
  SetText(message, "to", userId);
  SetNumber(message, "chunk_no", chunkNo);
  // Search chunks travel in "results", whereas browse and album chunks use "data".
  if (!SetCompressed(message, "results", chunk)) return;
  Send(owner, message);
}

void SendSearchNextRequest(ClientController* owner, const std::string& userId, std::int32_t chunkNo) {
  Message message("search_next_request");
  SetText(message, "to", userId);
  SetNumber(message, "chunk_no", chunkNo);
  // As with browse, the album's place stays empty; the search kind keeps this expectation apart
  // from a browse of the same user.
  Tracker().ExpectChunk(owner, ChunkKind::kSearch, TextValue(userId), std::string(), chunkNo);
  Send(owner, message);
}
