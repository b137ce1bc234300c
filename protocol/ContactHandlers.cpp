/*
 * Translates the server's answers about single contacts, and incoming invitations, into calls on
 * the controller. Where a message carries single fields, all are read before the controller is
 * called, so a missing required field throws without a partial effect. Reaching the end returns
 * true; errors leave as exceptions.
 */
#include "protocol/ContactHandlers.h"

#include "protocol/ClientController.h"
#include "protocol/WireAccess.h"

bool ContactAddResponseHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string contact = message.GetString("contact").GetString();
  std::int32_t valid = 0;
  // Unlike the contact, this field may be absent, and the controller then gets 0.
  if (const WireValue* value = message.Find("valid")) valid = GetLongInstance(value).GetValue();
  owner.OnContactAddResponse(contact, valid);
  return true;
}

bool ContactAuthRequestHandler::HandleMessage(ClientController& owner, const Message& message) {
  const WireList contacts = message.GetList("contacts");
  // Per element: the ids before a bad element have been handed on.
  for (const auto& element : contacts.GetList()) owner.OnInvite(GetStringInstance(element).GetString());
  return true;
}

bool ContactAuthResponseHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string from = message.GetString("from").GetString();
  // Required, and handed on as the number received; the controller decides what each value means.
  const std::int32_t accept = message.GetLong("accept").GetValue();
  owner.OnContactAuthResponse(from, accept);
  return true;
}

bool ContactRenameResponseHandler::HandleMessage(ClientController& owner, const Message& message) {
  const std::string contact = message.GetString("contact").GetString();
  const std::string nickname = message.GetString("nickname").GetString();
  owner.OnContactRenameResponse(contact, nickname);
  return true;
}
