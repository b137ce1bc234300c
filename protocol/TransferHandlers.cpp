/*
 * Turns server messages about setting up peer transfers into calls on ClientController. Each
 * handler reads its fields by name with MessageText and MessageNumber, hands them to a controller
 * method and returns true. Nothing is stored here, so whatever a later message needs must be kept
 * by the controller.
 */
#include "protocol/TransferHandlers.h"

#include "protocol/ClientController.h"
#include "protocol/MessageFields.h"
#include "protocol/PeerConnectivity.h"
#include "protocol/WireAccess.h"

bool HttpProxyTransferRequestHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = MessageText(message, "from");
  const std::string proxyHost = MessageText(message, "proxy_host");
  const std::int32_t proxyPort = MessageNumber(message, "proxy_port");
  const std::string query = MessageText(message, "query");
  owner.OnHttpProxyTransferRequest(from, proxyHost, proxyPort, query);
  return true;
}

bool HttpTransferRequestHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string query = MessageText(message, "query");
  // Whether orig_to is present, not what it holds, tells the two uses of this message apart.
  if (message.Find("orig_to")) {
    // The answer to this client's own request.
    const std::string origTo = MessageText(message, "orig_to");
    const std::string origQuery = MessageText(message, "orig_query");
    const std::string host = MessageText(message, "host");
    const std::int32_t port = MessageNumber(message, "port");
    // The message's own query goes into the URL, while orig_to and orig_query travel beside it to
    // name the request being answered.
    owner.OnHttpQueryResult(origTo, origQuery, "http://" + host + ":" + std::to_string(port) + "/699?" + query);
    return true;
  }
  // Another user asks this client for a transfer over HTTP.
  owner.DecodeRelayQuery(MessageText(message, "for"), query);
  return true;
}

bool PassiveTransferHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = MessageText(message, "from");
  // Runs before the controller is told, so OnPassiveTransfer comes after whatever this message
  // changes about the peer.
  UpdatePeerConnectivity(from, owner, message);
  owner.OnPassiveTransfer(from);
  return true;
}

bool ProxyTransferRequestHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::int32_t role = MessageNumber(message, "role");
  const std::string proxyHost = MessageText(message, "proxy_host");
  const std::int32_t proxyPort = MessageNumber(message, "proxy_port");
  // Role 0: "from" downloads from this client through the relay; otherwise
  // the relay is ready for this client's download from "peer".
  const std::string userId = MessageText(message, role == 0 ? "from" : "peer");
  owner.OnProxyTransferRequest(userId, role, proxyHost, proxyPort);
  return true;
}

bool TransferHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = MessageText(message, "from");
  // Same order as for passive transfers: the peer's details are updated first, then its waiting
  // transfers are woken.
  UpdatePeerConnectivity(from, owner, message);
  owner.WakeXfers(from);
  return true;
}
