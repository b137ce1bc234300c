#pragma once
// One event shown as a popup: a friend came on-line or changed the profile,
// sent an instant message or an invitation, a download or an upload
// finished, or a friend's shares changed. It carries its data as named text
// parameters, says how the desktop shows it (title, text, links) and reacts
// to its links: "quorvel:url:" + page opens that page of the local
// interface, "quorvel:close" closes the popup. No link carries the session id.
#include <map>
#include <memory>
#include <string>

#include "platform/DesktopUi.h"

class NotificationOwner;

class NotificationItem {
 public:
  // The types, each with its "popup_" + type switch; "all" covers every
  // type and "share" is an item of type "content" whose data is "share".
  static constexpr const char* kTypes[] = {"all", "user", "im", "download", "upload", "invite", "content", "share",
                                           "profile"};
  static constexpr const char* kUrlLink = "quorvel:url:";
  static constexpr const char* kCloseLink = "quorvel:close";
  static constexpr const char* kOpenFileLink = "quorvel:open_file";

  // With an owner, "userid", "type", "nickname" and "photoid" (both empty
  // for a user who is not a contact).
  NotificationItem(NotificationOwner* owner, const std::string& userId, const std::string& type);
  virtual ~NotificationItem() = default;
  NotificationItem(const NotificationItem&) = delete;
  NotificationItem& operator=(const NotificationItem&) = delete;

  std::string GetType() const { return Param("type"); }
  std::string Param(const std::string& name) const;
  void SetParam(const std::string& name, const std::string& value) { m_params[name] = value; }
  const std::map<std::string, std::string>& Params() const { return m_params; }

  // True without an owner; otherwise both "all" and the item's own type are switched on.
  bool IsPopupEnabled() const;
  // What the desktop shows.
  platform::Popup ToPopup() const;
  // The user followed link (UTF-8); true closes the popup.
  virtual bool OnLink(const std::string& link);

 protected:
  NotificationOwner* Owner() const { return m_owner; }

 private:
  NotificationOwner* m_owner;
  std::map<std::string, std::string> m_params;
};
