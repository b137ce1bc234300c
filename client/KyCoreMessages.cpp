// Messages of the service that reach parts of the client this build does
// not have (albums, transfers): each is logged with its sender and dropped,
// and the handler hears that it was not acted on where it asks.
#include "base/Logger.h"
#include "client/KyCore.h"
#include "peers/ContactInfo.h"

namespace {

void NotHandled(const std::string& what, const std::string& userId) {
  Log("PEERS: " + what + " from " + userId + ": this build does not act on it");
}

}  // namespace

void KyCore::OnAlbumContentsRequest(const std::string& userId, const std::string& album) {
  NotHandled("album contents request", userId);
}

void KyCore::OnAlbumContents(const std::string& userId, const std::string& album, std::int32_t chunkNo,
                             const std::string& compressed) {
  NotHandled("album contents", userId);
}

void KyCore::DecodeRelayQuery(const std::string& forUser, const std::string& query) {
  NotHandled("HTTP transfer request", forUser);
}

