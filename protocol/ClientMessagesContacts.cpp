// Contact-list, group and share-notification messages.
#include "protocol/ClientMessageFields.h"
#include "protocol/ClientMessages.h"

using namespace client_messages;

// The reload field is present only when a reload is wanted; otherwise it is left out, not sent as
// 0.
void SendContactListRequest(ClientController* owner, bool reload) {
  Message message("contact_list");
  if (reload) SetNumber(message, "reload", 1);
  Send(owner, message);
}

void SendContactAdd(ClientController* owner, const std::string& userId, const std::string& nickname) {
  Message message("contact_add");
  SetText(message, "contact", userId);
  SetText(message, "nickname", nickname);
  Send(owner, message);
}

// The messages about a contact name the user in "contact", while the share messages below use
// "to". The two field names are not interchangeable.
void SendContactRemove(ClientController* owner, const std::string& userId) {
  Message message("contact_remove");
  SetText(message, "contact", userId);
  Send(owner, message);
}

void SendContactRename(ClientController* owner, const std::string& userId, const std::string& nickname) {
  Message message("contact_rename");
  SetText(message, "contact", userId);
  SetText(message, "nickname", nickname);
  Send(owner, message);
}

// Names one contact and one group, so putting a contact into two groups takes two calls.
void SendGroupAddContact(ClientController* owner, const std::string& userId, const std::string& group) {
  Message message("group_add_contact");
  SetText(message, "contact", userId);
  SetText(message, "group", group);
  Send(owner, message);
}

void SendGroupRemoveContact(ClientController* owner, const std::string& userId, const std::string& group) {
  Message message("group_remove_contact");
  SetText(message, "contact", userId);
  SetText(message, "group", group);
  Send(owner, message);
}

// An empty new name is passed on without a check, because that is how a group gets removed. A
// caller that only means to rename must rule out an empty name itself.
void SendGroupRenameContact(ClientController* owner, const std::string& oldGroup, const std::string& newGroup) {
  Message message("group_rename_contact");
  SetText(message, "old_group", oldGroup);
  SetText(message, "new_group", newGroup);
  Send(owner, message);
}

void SendContactAuthResponse(ClientController* owner, const std::string& userId, bool accept, bool autoAdd,
                             const std::string& nickname) {
  Message message("contact_auth_response");
  SetText(message, "contact", userId);
  SetFlag(message, "accept", accept);
  // The nickname matters only for a contact that is added along with the acceptance. With accept
  // false and autoAdd true, the message holds just the contact and accept 0, and the nickname is
  // dropped.
  if (accept && autoAdd) {
    SetNumber(message, "auto_add", 1);
    SetText(message, "nickname", nickname);
  }
  Send(owner, message);
}

// One message serves all the recipients. An empty list returns silently, before a message is
// built.
void SendShareNotification(ClientController* owner, const std::vector<std::string>& userIds) {
  if (userIds.empty()) return;
  Message message("share_notification");
  SetUserList(message, "to", userIds);
  Send(owner, message);
}

void SendShareResponse(ClientController* owner, const std::string& userId, bool rejected) {
  Message message("share_response");
  SetText(message, "to", userId);
  // The sense is the reverse of "accept" in SendContactAuthResponse: here 1 means refusal.
  SetFlag(message, "rejected", rejected);
  Send(owner, message);
}
