#pragma once
// The tray icon, its menu and the popups, on the desktop layer
// (platform/DesktopUi.h). The icon shows the user's presence and asks for
// attention while an instant message waits unread; the tooltip tells how
// many friends are on line. Created by start-up, deleted by shutdown, which
// removes the icon. Any thread may call it; it never waits for the GUI thread.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/DesktopUi.h"
#include "platform/Mutex.h"

class NotificationItem;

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

  // What the tray reads of the client, on the desktop layer's thread or the
  // caller's; none of them may wait for the GUI thread.
  struct Sources {
    std::function<bool()> isLoggedIn;
    std::function<bool()> isConnected;
    std::function<int()> countFriendsOnline;
    // File downloads queue: some wanted (active), some paused.
    std::function<void(bool& active, bool& paused)> fileTransfers;
  };

  // onCommand receives the chosen menu command on the desktop layer's thread.
  NotificationManager(std::shared_ptr<platform::DesktopUi> ui, std::function<void(int command)> onCommand,
                      Sources sources = {});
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
  // Sets the tooltip from the connection and the friends on line, counted
  // at most once a second.
  void RefreshTooltip();
  std::string Tooltip() const;

  // The icon blinks: an instant message from sender (a nick) waits unread.
  bool ShowsNewMessage() const;
  std::string NewMessageSender() const;
  void SetNewMessage(const std::string& sender);
  void ClearNewMessage();

  // Shows the item unless its type is switched off or nobody is signed in;
  // its links reach the item. False when nothing was shown.
  bool ShowPopup(const std::shared_ptr<NotificationItem>& item);

  // The menu as it is to be shown now: the items for a signed-in user and
  // the transfers enabled as they apply.
  std::vector<platform::TrayMenuItem> CurrentMenu() const;

 private:
  // Counts the friends on line unless that was done within the last second.
  void CountFriendsIfDue() EXCLUDES(m_mutex);
  // Shows the icon and tooltip when they changed.
  void ShowTrayLocked() REQUIRES(m_mutex);
  std::string TooltipLocked() REQUIRES(m_mutex);

  // The desktop layer calls back on its own thread, perhaps while this
  // object goes: every callback passes the gate, which the destructor
  // closes after any callback under way has returned.
  struct Gate {
    Mutex mutex;
    bool open GUARDED_BY(mutex) = true;
  };
  template <class Result, class... Args>
  static std::function<Result(Args...)> Gated(const std::shared_ptr<Gate>& gate, std::function<Result(Args...)> call,
                                              Result closed);

  std::shared_ptr<platform::DesktopUi> m_ui;
  Sources m_sources;
  std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
  // The icon, its blinking and the tooltip change together.
  mutable Mutex m_mutex;
  int m_nPresenceState GUARDED_BY(m_mutex) = 1;
  bool m_bNewMessage GUARDED_BY(m_mutex) = false;
  std::string m_strSender GUARDED_BY(m_mutex);
  unsigned m_nFriendsOnline GUARDED_BY(m_mutex) = 0;
  bool m_bCounted GUARDED_BY(m_mutex) = false;
  std::chrono::steady_clock::time_point m_tCounted GUARDED_BY(m_mutex);
  std::string m_strShownIcon GUARDED_BY(m_mutex);
  std::string m_strShownTooltip GUARDED_BY(m_mutex);
};
