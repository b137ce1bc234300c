#pragma once
// A finished upload: "quorvel:open_file" opens the shared file of that name.
#include "client/NotificationItem.h"

class UploadNotification : public NotificationItem {
 public:
  UploadNotification(NotificationOwner* owner, const std::string& userId, const std::string& name);
  bool OnLink(const std::string& link) override;
};
