#include "protocol/TransferHandlers.h"

#include "protocol/ClientController.h"
#include "protocol/PeerConnectivity.h"
#include "protocol/WireAccess.h"

namespace {

std::string Text(const Message& message, const char* name) { return message.GetString(name).GetString(); }
std::int32_t Number(const Message& message, const char* name) { return message.GetLong(name).GetValue(); }

}  // namespace

bool HttpProxyTransferRequestHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = Text(message, "from");
  const std::string proxyHost = Text(message, "proxy_host");
  const std::int32_t proxyPort = Number(message, "proxy_port");
  const std::string query = Text(message, "query");
  owner.OnHttpProxyTransferRequest(from, proxyHost, proxyPort, query);
  return true;
}

bool HttpTransferRequestHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string query = Text(message, "query");
  if (message.Find("orig_to")) {
    // The answer to this client's own request.
    const std::string origTo = Text(message, "orig_to");
    const std::string origQuery = Text(message, "orig_query");
    const std::string host = Text(message, "host");
    const std::int32_t port = Number(message, "port");
    owner.OnHttpQueryResult(origTo, origQuery, "http://" + host + ":" + std::to_string(port) + "/699?" + query);
    return true;
  }
  // Another user asks this client for a transfer over HTTP.
  owner.DecodeRelayQuery(Text(message, "for"), query);
  return true;
}

bool PassiveTransferHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = Text(message, "from");
  UpdatePeerConnectivity(from, owner, message);
  owner.OnPassiveTransfer(from);
  return true;
}

bool ProxyTransferRequestHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::int32_t role = Number(message, "role");
  const std::string proxyHost = Text(message, "proxy_host");
  const std::int32_t proxyPort = Number(message, "proxy_port");
  // Role 0: "from" downloads from this client through the relay; otherwise
  // the relay is ready for this client's download from "peer".
  const std::string userId = Text(message, role == 0 ? "from" : "peer");
  owner.OnProxyTransferRequest(userId, role, proxyHost, proxyPort);
  return true;
}

bool TransferHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = Text(message, "from");
  UpdatePeerConnectivity(from, owner, message);
  owner.WakeXfers(from);
  return true;
}
