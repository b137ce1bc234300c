#pragma once
// A finished download: "quorvel:open_file" opens the file in the friend's
// folder below the download folder.
#include "client/NotificationItem.h"

class DownloadNotification : public NotificationItem {
 public:
  DownloadNotification(NotificationOwner* owner, const std::string& userId, const std::string& name);
  bool OnLink(const std::string& link) override;
};
