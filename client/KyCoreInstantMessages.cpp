// Instant messages: sending and storing the user's, taking those of others
// and the reports of messages that were not delivered.
#include "base/Logger.h"
#include "base/Text.h"
#include "client/KyCore.h"
#include "client/NotificationManager.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "protocol/ClientMessages.h"
#include "settings/UserStatistics.h"

void KyCore::SendInstantMessage(const std::string& userId, const std::string& text) {
  KyContactList* contacts = GetContactList();
  if (!contacts || userId.empty()) return;
  ContactInfo contact;
  contact.userid = userId;
  contacts->GetUserInfo(contact);
  const bool automatic = IsAutomaticReply(text);
  if (contact.status == KyContactList::kOffline) {
    OnInstantMessage(userId, kContactOfflineText);
    if (!automatic && !contacts->AddMessage(userId, MessageRecord::kNotSent, text, 0)) {
      Log("IM: the message to " + userId + " could not be stored");
    }
    return;
  }
  // Stored before it goes: the service's answer that it cannot be delivered
  // may come back at once, and it marks the stored message as not sent.
  const bool stored = automatic || contacts->AddMessage(userId, MessageRecord::kSent, text, 0);
  if (!stored) Log("IM: the message to " + userId + " could not be stored");
  SendIm(this, userId, text);
  if (stored && !automatic && m_pStatistics) m_pStatistics->AddImSent();
}

bool KyCore::OnInstantMessage(const std::string& userId, const std::string& text) {
  KyContactList* contacts = GetContactList();
  if (!contacts || userId.empty()) return false;
  if (IsUnknownOrPendingContact(userId)) {
    // An automatic reply is never answered with another one: two clients
    // that do not accept each other would otherwise answer for ever.
    if (IsAutomaticReply(text)) {
      Log("IM: automatic reply from " + userId + ", who is not an accepted contact; dropped");
      return true;
    }
    Log("IM: message from " + userId + ", who is not an accepted contact; answered and dropped");
    SendIm(this, userId, kNotInContactListReply);
    return true;
  }
  if (IsAutomaticReply(text)) {
    contacts->SetLastMessageType(userId, MessageRecord::kSent, MessageRecord::kNotSent);
    return contacts->AddMessage(userId, MessageRecord::kNotInListNotice, "", 0);
  }
  if (text == kContactOfflineText) return contacts->AddMessage(userId, MessageRecord::kOfflineNotice, "", 0);

  PlaySessionSound("SystemExclamation");
  ShowNewMessage(userId);
  // The popup shows the start; the whole message goes to the history.
  ShowNotification("im", userId, NotificationManager::MessageExcerpt(text));
  if (m_pStatistics) m_pStatistics->AddImReceived();
  if (!contacts->AddMessage(userId, MessageRecord::kUnread, text, 0)) {
    Log("IM: the message from " + userId + " could not be stored");
    return false;
  }
  return true;
}

bool KyCore::DeleteUserMessages(const std::string& userId) {
  KyContactList* contacts = GetContactList();
  return contacts && contacts->DeleteHistory(userId);
}

void KyCore::ShowNewMessage(const std::string& userId) {
  if (!m_pNotificationManager || !m_bLoggedIn.load()) return;
  const std::string nick = GetContactNick(userId);
  m_pNotificationManager->SetNewMessage(nick.empty() ? userId : nick);
}

void KyCore::RefreshNewMessageState() {
  KyContactList* contacts = GetContactList();
  if (!contacts || !m_pNotificationManager) return;
  ContactInfo waiting;
  if (contacts->GetUsersWithUnreadMessages(waiting)) {
    ShowNewMessage(waiting.userid);
  } else if (m_pNotificationManager->ShowsNewMessage()) {
    m_pNotificationManager->ClearNewMessage();
  }
}
