#pragma once
// The tray icon and its menu, on the desktop layer (platform/DesktopUi.h).
// The icon shows the user's presence and blinks while an instant message
// waits unread. Created by start-up, deleted by shutdown, which removes the
// icon. Any thread may call it.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/DesktopUi.h"
#include "platform/Mutex.h"

class NotificationManager {
 public:
  // The tray menu's commands, as the main window receives them.
  enum Command {
    kOpen = 32838,
    kShare = 32850,
    kPauseTransfers = 32851,
    kResumeTransfers = 32852,
    kCheckForUpdates = 32847,
    kSupportForum = 32846,
    kFeedback = 32845,
    kLogout = 32853,
    kExit = 32839,
  };

  // onCommand receives the chosen menu command on the desktop layer's thread.
  NotificationManager(std::shared_ptr<platform::DesktopUi> ui, std::function<void(int command)> onCommand);
  ~NotificationManager();
  NotificationManager(const NotificationManager&) = delete;
  NotificationManager& operator=(const NotificationManager&) = delete;

  // What a popup shows of an instant message: its first kExcerptBytes bytes,
  // never the part of a character, then "..." when there was more.
  static constexpr std::size_t kExcerptBytes = 64;
  static std::string MessageExcerpt(const std::string& text);

  // The tray icons by presence state: 1 off-line, 2 (and the states above it) on-line.
  static constexpr const char* kOfflineIcon = "offline";
  static constexpr const char* kOnlineIcon = "online";
  // Shows the icon of the controller's presence state.
  void UpdateTrayIcon(int presenceState);

  // The icon blinks: an instant message from sender (a nick) waits unread.
  bool ShowsNewMessage() const;
  std::string NewMessageSender() const;
  void SetNewMessage(const std::string& sender);
  void ClearNewMessage();

 private:
  std::shared_ptr<platform::DesktopUi> m_ui;
  // The icon and its blinking change together.
  mutable Mutex m_mutex;
  bool m_bNewMessage GUARDED_BY(m_mutex) = false;
  std::string m_strSender GUARDED_BY(m_mutex);
};
