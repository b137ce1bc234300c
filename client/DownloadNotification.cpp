/*
 * Keeps the file's name as the "data" parameter and, on a click on the open link, hands it to the
 * owner together with the friend's nickname.
 */
#include "client/DownloadNotification.h"

#include "client/NotificationOwner.h"

DownloadNotification::DownloadNotification(NotificationOwner* owner, const std::string& userId,
                                           const std::string& name)
    : NotificationItem(owner, userId, "download") {
  SetParam("data", name);
}

bool DownloadNotification::OnLink(const std::string& link) {
  if (link != kOpenFileLink) return NotificationItem::OnLink(link);
  const std::string nick = Param("nickname");
  const std::string name = Param("data");
  // The constructor here sets no nickname; while that, the name or the owner is lacking, the click
  // opens nothing.
  if (Owner() && !nick.empty() && !name.empty()) Owner()->OpenDownloadedFile(nick, name);
  return false;
}
