/*
 * Keeps the uploaded file's name in the "data" parameter and, on the open-file link, passes it to
 * the owner; any other link goes to NotificationItem.
 */
#include "client/UploadNotification.h"

#include "client/NotificationOwner.h"

UploadNotification::UploadNotification(NotificationOwner* owner, const std::string& userId, const std::string& name)
    : NotificationItem(owner, userId, "upload") {
  SetParam("data", name);
}

bool UploadNotification::OnLink(const std::string& link) {
  if (link != kOpenFileLink) return NotificationItem::OnLink(link);
  const std::string name = Param("data");
  if (Owner() && !name.empty()) Owner()->OpenSharedFile(name);
  return false;
}
