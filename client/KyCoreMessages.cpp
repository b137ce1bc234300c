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

void KyCore::OnHttpProxyTransferRequest(const std::string& userId, const std::string& proxyHost,
                                        std::int32_t proxyPort, const std::string& query) {
  NotHandled("relayed HTTP transfer request", userId);
}

void KyCore::OnHttpQueryResult(const std::string& origTo, const std::string& origQuery, const std::string& address) {
  NotHandled("HTTP transfer address", origTo);
}

void KyCore::DecodeRelayQuery(const std::string& forUser, const std::string& query) {
  NotHandled("HTTP transfer request", forUser);
}

