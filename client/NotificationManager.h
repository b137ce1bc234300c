#pragma once
// The tray icon and its menu, on the desktop layer (platform/DesktopUi.h).
// Created by start-up, deleted by shutdown, which removes the icon.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/DesktopUi.h"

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

  // The icon shows that an instant message waits unread.
  bool ShowsNewMessage() const { return m_bNewMessage.load(); }
  void SetNewMessage();
  void ClearNewMessage();

 private:
  std::shared_ptr<platform::DesktopUi> m_ui;
  std::atomic<bool> m_bNewMessage{false};
};
