#pragma once
// The desktop of a session with a D-Bus session bus (sd-bus of libsystemd):
// the tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu,
// popups as desktop notifications (org.freedesktop.Notifications) whose
// actions are the popup's links, and questions through the desktop's dialog
// program (DialogQuestion). The bus is used on a thread of its own, so no
// caller ever waits for the bus, a tray host or a notification server; the
// callbacks run on that thread. Nothing here requires a tray or a
// notification server to be there: without one the item waits for a watcher
// to appear and a popup is reported as not shown.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/DesktopUi.h"
#include "platform/DialogQuestion.h"
#include "platform/Mutex.h"
#include "platform/SoundTheme.h"


namespace platform {

class DbusDesktopUi final : public DesktopUi {
 public:
  using Reporter = std::function<void(const std::string& line)>;
  struct Options {
    Reporter reporter;
    // The bus to use; "" for the session bus of the environment.
    std::string busAddress;
    // Where the dialog program is looked for (as PATH); nullopt: PATH, when
    // the session has a display.
    std::optional<std::string> dialogSearchPath;
  };

  // The theme icons shown for the client's icon names, and while a message waits.
  static constexpr const char* kOnlineIconName = "user-available";
  static constexpr const char* kOfflineIconName = "user-offline";
  static constexpr const char* kAttentionIconName = "mail-unread";
  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";
  // Popups whose actions are still answered; older ones are forgotten.
  static constexpr std::size_t kKeptPopups = 32;

  // Null (with the reason reported) when the bus cannot be reached.
  static std::shared_ptr<DbusDesktopUi> Connect(Options options);
  ~DbusDesktopUi() override;
  DbusDesktopUi(const DbusDesktopUi&) = delete;
  DbusDesktopUi& operator=(const DbusDesktopUi&) = delete;

  void SetTrayIcon(const std::string& icon, const std::string& tooltip) override;
  void SetTrayBlinking(bool blinking) override;
  void SetTrayMenu(std::vector<TrayMenuItem> items, std::function<void(int command)> onCommand,
                   std::function<std::vector<TrayMenuItem>()> onOpening) override;
  void ShowPopup(const Popup& popup, std::function<bool(const std::string& link)> onLink) override;
  QuestionAnswer AskQuestion(const Question& question) override;
  void PlaySound(const std::string& alias) override;

  // The bus name the tray item is published under.
  std::string ItemServiceName() const { return m_serviceName; }

 private:
  DbusDesktopUi(Options options, sd_bus* bus);
  void Post(std::function<void()> task);
  void Run();
  bool Publish();

  // On the bus thread.
  void RegisterWithWatcher();
  void EmitItemSignal(const char* member);
  void EmitStatus();
  void SendNotify(const Popup& popup, std::function<bool(const std::string&)> onLink);
  static int OnWatcherOwner(sd_bus_message* m, void* self, sd_bus_error* error);
  static int OnRegistered(sd_bus_message* m, void* self, sd_bus_error* error);
  static int OnNotified(sd_bus_message* m, void* self, sd_bus_error* error);
  static int OnActionInvoked(sd_bus_message* m, void* self, sd_bus_error* error);
  static int OnNotificationClosed(sd_bus_message* m, void* self, sd_bus_error* error);
  // The StatusNotifierItem.
  static int ItemProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                          sd_bus_message* reply, void* self, sd_bus_error* error);
  static int ItemActivate(sd_bus_message* m, void* self, sd_bus_error* error);
  static int ItemIgnore(sd_bus_message* m, void* self, sd_bus_error* error);
  // The menu.
  static int MenuProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                          sd_bus_message* reply, void* self, sd_bus_error* error);
  static int MenuGetLayout(sd_bus_message* m, void* self, sd_bus_error* error);
  static int MenuGetGroupProperties(sd_bus_message* m, void* self, sd_bus_error* error);
  static int MenuGetProperty(sd_bus_message* m, void* self, sd_bus_error* error);
  static int MenuEvent(sd_bus_message* m, void* self, sd_bus_error* error);
  static int MenuEventGroup(sd_bus_message* m, void* self, sd_bus_error* error);
  static int MenuAboutToShow(sd_bus_message* m, void* self, sd_bus_error* error);
  static int MenuAboutToShowGroup(sd_bus_message* m, void* self, sd_bus_error* error);
  int AppendMenuItem(sd_bus_message* reply, int id, bool withChildren);
  bool RefreshMenu();
  void RunCommand(int id);
  void Report(const std::string& line) const;

  Options m_options;
  DialogQuestion m_dialog;
  SoundTheme m_sounds;
  std::string m_serviceName;
  int m_wakeFd = -1;

  Mutex m_mutex;
  std::deque<std::function<void()>> m_tasks GUARDED_BY(m_mutex);
  bool m_stopping GUARDED_BY(m_mutex) = false;

  // The bus and everything below: the bus thread's alone once it runs.
  sd_bus* m_bus = nullptr;
  std::vector<sd_bus_slot*> m_slots;
  bool m_bodyMarkup = false;
  std::string m_icon;
  std::string m_tooltip;
  bool m_blinking = false;
  std::vector<TrayMenuItem> m_menu;
  std::uint32_t m_menuRevision = 1;
  std::function<void(int)> m_onCommand;
  std::function<std::vector<TrayMenuItem>()> m_onOpening;
  struct Shown {
    std::vector<PopupLink> links;
    std::function<bool(const std::string&)> onLink;
  };
  // Notify calls waiting for their id, by the call's cookie; then the shown ones by id.
  std::map<std::uint64_t, Shown> m_pendingNotify;
  std::map<std::uint32_t, Shown> m_shown;
  std::deque<std::uint32_t> m_shownOrder;

  std::thread m_thread;
};

}  // namespace platform
