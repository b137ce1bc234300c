// Messages of the service this build does not act on: each is logged with
// its sender and dropped, and the handler hears that it was not acted on
// where it asks.
#include "base/Logger.h"
#include "client/KyCore.h"
#include "peers/ContactInfo.h"

namespace {

void NotHandled(const std::string& what, const std::string& userId) {
  Log("PEERS: " + what + " from " + userId + ": this build does not act on it");
}

}  // namespace

void KyCore::DecodeRelayQuery(const std::string& forUser, const std::string& query) {
  NotHandled("HTTP transfer request", forUser);
}

