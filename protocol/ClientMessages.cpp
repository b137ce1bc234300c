// Session and settings messages, and the client fields of the sign-in.
#include "protocol/ClientMessages.h"

#include "protocol/ClientController.h"
#include "protocol/ClientMessageFields.h"

using namespace client_messages;

// Compares the whole text exactly, so a reply with even one extra space counts as an ordinary
// message.
bool IsAutomaticReply(const std::string& text) { return text == kNotInContactListReply; }

// Without a controller the message is left as it was. The version text is read once, so both
// version fields are built from the same value.
void AddClientFields(ClientController* owner, Message& message) {
  if (!owner) return;
  SetNumber(message, "direct_port", owner->GetDirectPort());
  SetNumber(message, "http_port", owner->GetHttpPort());
  const std::string version = owner->GetVersionText();
  SetText(message, "version", version);
  // With version text "1.2" and build text "34" this field holds "1.2.34".
  SetText(message, "full_version", version + "." + owner->GetBuildText());
}

// The check comes first because the owner is dereferenced while the fields are filled; the one
// inside Send would come too late.
void SendCLogin(ClientController* owner) {
  if (!HasClient(owner, "c_login")) return;
  Message message("c_login");
  SetText(message, "username", owner->GetUserId());
  SetText(message, "token", owner->GetSessionId());
  AddClientFields(owner, message);
  Send(owner, message);
}

// Carries the same client fields as SendCLogin, but proves the user by password hash instead of
// session id.
void SendSignon(ClientController* owner) {
  if (!HasClient(owner, "signon")) return;
  Message message("signon");
  SetText(message, "username", owner->GetUserId());
  SetText(message, "password", owner->GetPasswordHash());
  AddClientFields(owner, message);
  Send(owner, message);
}

void SendSignoff(ClientController* owner) { Send(owner, Message("signoff")); }

void SendPing(ClientController* owner) { Send(owner, Message("ping")); }

void SendPresenceUpdate(ClientController* owner) {
  if (!HasClient(owner, "presence_update")) return;
  Message message("presence_update");
  // State 2 alone is sent as 1; every other presence state becomes 0.
  SetFlag(message, "available_status", owner->GetPresenceState() == 2);
  SetNumber(message, "direct_port", owner->GetDirectPort());
  SetNumber(message, "http_port", owner->GetHttpPort());
  SetText(message, "uuid", owner->GetLocalUuid());
  Send(owner, message);
}

// Needs no HasClient check, since the owner is only passed on to Send, which copes with a null
// one.
void SendStats(ClientController* owner, const std::string& stats) {
  Message message("stats");
  SetText(message, "stats", stats);
  Send(owner, message);
}

void SendConnectivityTest(ClientController* owner, std::int32_t directPort, std::int32_t httpPort) {
  Message message("connectivity_test");
  SetNumber(message, "direct_port", directPort);
  SetNumber(message, "http_port", httpPort);
  Send(owner, message);
}

// The key becomes the name of the field, not a value in it, so it is cut at its first zero byte
// here.
void SendPropertySetInt(ClientController* owner, const std::string& key, bool value) {
  Message message("property_set");
  SetFlag(message, TextValue(key), value);
  Send(owner, message);
}

void SendPropertySetString(ClientController* owner, const std::string& key, const std::string& value) {
  Message message("property_set");
  SetText(message, TextValue(key), value);
  Send(owner, message);
}
