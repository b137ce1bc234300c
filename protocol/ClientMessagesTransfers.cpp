// Messages that set up peer transfers through the server.
#include "protocol/ClientMessageFields.h"
#include "protocol/ClientMessages.h"

using namespace client_messages;

namespace {

// Builds a message whose only field is the recipient. The transfer messages that use it differ in
// name alone, so a field added here would appear in all of them.
void SendToUser(ClientController* owner, const char* name, const std::string& userId) {
  Message message(name);
  SetText(message, "to", userId);
  Send(owner, message);
}

}  // namespace

void SendTransfer(ClientController* owner, const std::string& userId) { SendToUser(owner, "transfer", userId); }

void SendPassiveTransfer(ClientController* owner, const std::string& userId) {
  SendToUser(owner, "passive_transfer", userId);
}

void SendProxyTransferRequest(ClientController* owner, const std::string& userId) {
  SendToUser(owner, "proxy_transfer_request", userId);
}

// Also carries a query, so it builds its message itself instead of going through SendToUser.
void SendHttpTransferRequest(ClientController* owner, const std::string& userId, const std::string& query) {
  Message message("http_transfer_request");
  SetText(message, "to", userId);
  SetText(message, "query", query);
  Send(owner, message);
}
