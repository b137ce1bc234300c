/*
 * Puts a tray icon, its menu and notifications on the session bus, and hands questions and sounds
 * to helpers. Connect opens the bus and publishes the objects, then starts the thread that runs
 * Run and makes the bus calls from then on. The tray setters and ShowPopup only queue a closure
 * through Post; the loop runs it between bus messages, so the icon, menu and popup state needs no
 * lock. m_tasks and m_stopping, which other threads touch as well, are guarded by m_mutex. Clicks
 * return as bus callbacks on the loop thread, which call the handlers given with the menu or
 * popup.
 */
#include "platform/DbusDesktopUi.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/DisplayText.h"

namespace platform {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
// The action key that the notification protocol reserves for a click on the popup itself;
// OnActionInvoked maps it to link 0.
constexpr const char* kDefaultAction = "default";
// What a notification shows at most of a title and a text (before escaping).
constexpr std::size_t kMaxSummary = 256;
// Caps the tray tooltip too, its title line included.
constexpr std::size_t kMaxBody = 1024;
constexpr std::size_t kMaxLabel = 64;
// A notification server that does not tell its capabilities at once is taken to read no markup.
constexpr std::uint64_t kCapabilitiesWaitUsec = 2000000;

// Items of this process so far: each needs a bus name of its own.
std::atomic<int> g_items{0};

// Takes sd-bus results, which are negated errno values, as well as plain errno: -2 and 2 give the
// same text.
std::string Errno(int r) { return std::strerror(r < 0 ? -r : r); }

// sd-bus hands each callback the userdata pointer given at registration, which is the object
// itself.
DbusDesktopUi* Self(void* self) { return static_cast<DbusDesktopUi*>(self); }

// A menu item's properties as dbusmenu names them.
int AppendItemProperties(sd_bus_message* reply, const TrayMenuItem& item) {
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r < 0) return r;
  // Command 0 marks a separator, which has no label or enabled state to send.
  if (item.command == 0) {
    r = sd_bus_message_append(reply, "{sv}", "type", "s", "separator");
  } else {
    const std::string label = DisplayText(item.text, kMaxLabel, false);
    r = sd_bus_message_append(reply, "{sv}{sv}", "label", "s", label.c_str(), "enabled", "b", item.enabled ? 1 : 0);
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(reply);
}

}  // namespace

// Gives null when the bus cannot be opened or the item cannot be published. The thread starts
// last, so nothing else uses the bus during the set-up.
std::shared_ptr<DbusDesktopUi> DbusDesktopUi::Connect(Options options) {
  // Holds options by reference, so it must not be called once options has been moved into the
  // object below.
  const auto report = [&options](const std::string& line) {
    if (options.reporter) options.reporter(line);
  };
  sd_bus* bus = nullptr;
  int r = 0;
  if (options.busAddress.empty()) {
    r = sd_bus_open_user(&bus);
  } else if ((r = sd_bus_new(&bus)) >= 0) {
    // A connection to an explicit address is a plain peer link unless marked as a bus client. The
    // mark makes sd-bus greet the daemon, which owning a name and receiving broadcast signals
    // depend on.
    if ((r = sd_bus_set_address(bus, options.busAddress.c_str())) >= 0 && (r = sd_bus_set_bus_client(bus, 1)) >= 0) {
      r = sd_bus_start(bus);
    }
  }
  if (r < 0) {
    report("no session bus (" + Errno(r) + "): no tray icon or desktop notifications");
    // sd_bus_new may have succeeded before a later step failed; that half-made bus is released
    // here.
    if (bus) sd_bus_unref(bus);
    return nullptr;
  }
  std::shared_ptr<DbusDesktopUi> ui(new DbusDesktopUi(std::move(options), bus));
  // On failure the destructor runs with no thread to join and still releases the slots and the
  // bus.
  if (!ui->Publish()) return nullptr;
  // The thread gets a raw pointer, as a shared one would keep the object alive for ever; the
  // destructor's join is what keeps the pointer valid.
  ui->m_thread = std::thread([raw = ui.get()] { raw->Run(); });
  return ui;
}

// The name is made of the process id and a running number: the second item of process 4321 ends in
// "-4321-2". A failed eventfd stays negative here and makes Publish fail.
DbusDesktopUi::DbusDesktopUi(Options options, sd_bus* bus)
    : m_options(std::move(options)),
      m_dialog(m_options.dialogSearchPath ? DialogQuestion(*m_options.dialogSearchPath)
                                          : DialogQuestion::FromEnvironment()),
      m_sounds([this](const std::string& line) { Report(line); }),
      m_serviceName("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++g_items)),
      m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_bus(bus) {}

// The order matters: set the flag, wake poll, join, and only then release what the thread was
// using. Tasks still queued when the loop sees the flag are dropped without running.
DbusDesktopUi::~DbusDesktopUi() {
  {
    MutexLock lock(m_mutex);
    m_stopping = true;
  }
  if (m_wakeFd >= 0) {
    const std::uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
  }
  if (m_thread.joinable()) m_thread.join();
  for (sd_bus_slot* slot : m_slots) sd_bus_slot_unref(slot);
  // Leaving the bus takes the item's name away, which removes the icon from the tray.
  if (m_bus) sd_bus_flush_close_unref(m_bus);
  if (m_wakeFd >= 0) close(m_wakeFd);
}

// Runs on the loop thread and also on the threads that call AskQuestion and PlaySound, so the
// reporter must cope with calls from several threads.
void DbusDesktopUi::Report(const std::string& line) const {
  if (m_options.reporter) m_options.reporter(line);
}

// Registers both objects and the signal matches before asking for the name, so whoever sees the
// name can already read the item. Each step runs only if the one before succeeded, and first
// stores that step's slot, so after a partial failure the destructor still releases what was made.
bool DbusDesktopUi::Publish() {
  // Static because sd-bus refers to the table for as long as the object is registered and does not
  // copy it.
  static const sd_bus_vtable kItem[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Category", "s", ItemProperty, 0, 0),
      SD_BUS_PROPERTY("Id", "s", ItemProperty, 0, 0),
      SD_BUS_PROPERTY("Title", "s", ItemProperty, 0, 0),
      SD_BUS_PROPERTY("Status", "s", ItemProperty, 0, 0),
      SD_BUS_PROPERTY("WindowId", "i", ItemProperty, 0, 0),
      SD_BUS_PROPERTY("IconName", "s", ItemProperty, 0, 0),
      SD_BUS_PROPERTY("AttentionIconName", "s", ItemProperty, 0, 0),
      SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", ItemProperty, 0, 0),
      SD_BUS_PROPERTY("ItemIsMenu", "b", ItemProperty, 0, 0),
      SD_BUS_PROPERTY("Menu", "o", ItemProperty, 0, 0),
      SD_BUS_METHOD("Activate", "ii", "", ItemActivate, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SecondaryActivate", "ii", "", ItemIgnore, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("ContextMenu", "ii", "", ItemIgnore, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Scroll", "is", "", ItemIgnore, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("NewTitle", "", 0),
      SD_BUS_SIGNAL("NewIcon", "", 0),
      SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
      SD_BUS_SIGNAL("NewToolTip", "", 0),
      SD_BUS_SIGNAL("NewStatus", "s", 0),
      SD_BUS_VTABLE_END};
  static const sd_bus_vtable kMenu[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Version", "u", MenuProperty, 0, 0),
      SD_BUS_PROPERTY("TextDirection", "s", MenuProperty, 0, 0),
      SD_BUS_PROPERTY("Status", "s", MenuProperty, 0, 0),
      SD_BUS_PROPERTY("IconThemePath", "as", MenuProperty, 0, 0),
      SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", MenuGetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", MenuGetGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetProperty", "is", "v", MenuGetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Event", "isvu", "", MenuEvent, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", MenuEventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("AboutToShow", "i", "b", MenuAboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", MenuAboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
      SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
      SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
      SD_BUS_VTABLE_END};

  if (m_wakeFd < 0) {
    Report("the desktop layer cannot wake its thread (" + Errno(errno) + ")");
    return false;
  }
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_add_object_vtable(m_bus, &slot, kItemPath, kItemInterface, kItem, this);
  if (r >= 0) {
    m_slots.push_back(slot);
    r = sd_bus_add_object_vtable(m_bus, &slot, kMenuPath, kMenuInterface, kMenu, this);
  }
  if (r >= 0) {
    m_slots.push_back(slot);
    // This signal comes for every name on the bus; OnWatcherOwner picks out the tray watcher's.
    r = sd_bus_match_signal(m_bus, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameOwnerChanged", OnWatcherOwner, this);
  }
  if (r >= 0) {
    m_slots.push_back(slot);
    r = sd_bus_match_signal(m_bus, &slot, nullptr, kNotifyPath, kNotifyName, "ActionInvoked", OnActionInvoked, this);
  }
  if (r >= 0) {
    m_slots.push_back(slot);
    r = sd_bus_match_signal(m_bus, &slot, nullptr, kNotifyPath, kNotifyName, "NotificationClosed",
                            OnNotificationClosed, this);
  }
  if (r >= 0) {
    m_slots.push_back(slot);
    // Without flags the request neither queues nor replaces an owner: a name already taken is an
    // error.
    r = sd_bus_request_name(m_bus, m_serviceName.c_str(), 0);
  }
  if (r < 0) {
    Report("the tray item could not be published on the session bus (" + Errno(r) + ")");
    return false;
  }
  Report("tray item " + m_serviceName + " on the session bus");
  return true;
}

// The task is queued before the eventfd is written, so the woken loop finds it. The eventfd keeps
// its count until read, so a write that comes just before poll still ends the wait. Once
// m_stopping is set, tasks are dropped silently.
void DbusDesktopUi::Post(std::function<void()> task) {
  {
    MutexLock lock(m_mutex);
    if (m_stopping) return;
    m_tasks.push_back(std::move(task));
  }
  const std::uint64_t one = 1;
  (void)!write(m_wakeFd, &one, sizeof one);
}

// Each round runs the posted tasks, lets sd-bus do one piece of work, and sleeps only when sd-bus
// has nothing left to do. It ends when m_stopping is set or the bus fails.
void DbusDesktopUi::Run() {
  // The notification server's markup, asked once before the first popup.
  sd_bus_message* reply = nullptr;
  sd_bus_message* call = nullptr;
  // This call blocks the loop thread for up to two seconds; tasks posted meanwhile wait in m_tasks
  // and run once the loop starts.
  if (sd_bus_message_new_method_call(m_bus, &call, kNotifyName, kNotifyPath, kNotifyName, "GetCapabilities") >= 0 &&
      sd_bus_call(m_bus, call, kCapabilitiesWaitUsec, nullptr, &reply) >= 0) {
    char** caps = nullptr;
    if (sd_bus_message_read_strv(reply, &caps) >= 0 && caps) {
      for (char** cap = caps; *cap; ++cap) {
        if (std::strcmp(*cap, "body-markup") == 0) m_bodyMarkup = true;
        // sd_bus_message_read_strv allocates the array and its strings for the caller, so both are
        // freed here.
        free(*cap);
      }
      free(caps);
    }
  } else {
    Report("no notification server answers; popups are shown when one does");
  }
  // Either pointer may still be null after a failed step, which sd_bus_message_unref accepts.
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  RegisterWithWatcher();

  for (;;) {
    // Swapping the queue out lets the tasks run without the lock, so a task may call Post itself;
    // what it posts runs in a later round.
    std::deque<std::function<void()>> tasks;
    {
      MutexLock lock(m_mutex);
      if (m_stopping) break;
      tasks.swap(m_tasks);
    }
    for (auto& task : tasks) task();
    const int r = sd_bus_process(m_bus, nullptr);
    if (r < 0) {
      Report("the session bus went away (" + Errno(r) + "); the tray and popups stop");
      MutexLock lock(m_mutex);
      // With no loop left to run them, later tasks are turned away by Post instead of piling up.
      m_stopping = true;
      break;
    }
    // More messages may already sit in sd-bus's own buffer, where poll cannot see them, so poll
    // has to wait until there is nothing to process.
    if (r > 0) continue;
    pollfd fds[2] = {{sd_bus_get_fd(m_bus), static_cast<short>(sd_bus_get_events(m_bus)), 0},
                     {m_wakeFd, POLLIN, 0}};
    std::uint64_t until = 0;
    int timeout = -1;
    // UINT64_MAX means that sd-bus has no deadline; the timeout then stays -1 and poll waits for a
    // message or a wake-up.
    if (sd_bus_get_timeout(m_bus, &until) >= 0 && until != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const std::uint64_t nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
      // The deadline is an absolute monotonic time in microseconds, while poll wants milliseconds
      // from now. Rounding up keeps the loop from spinning just before it: 1500 microseconds ahead
      // gives (1500 + 999) / 1000 = 2 ms, and a deadline already past gives 0.
      timeout = until <= nowUsec ? 0 : static_cast<int>((until - nowUsec + 999) / 1000);
    }
    if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
      // Reading sets the counter back to zero; left unread, it would make every later poll return
      // at once.
      std::uint64_t count = 0;
      (void)!read(m_wakeFd, &count, sizeof count);
    }
  }
}

// Asks without waiting, so a missing tray does not hold up the loop; the outcome reaches
// OnRegistered. No slot is kept, which leaves the pending call to the bus connection.
void DbusDesktopUi::RegisterWithWatcher() {
  const int r = sd_bus_call_method_async(m_bus, nullptr, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                                         "RegisterStatusNotifierItem", OnRegistered, this, "s", m_serviceName.c_str());
  if (r < 0) Report("the tray item could not ask to be shown (" + Errno(r) + ")");
}

// A refusal is only reported, because OnWatcherOwner asks again when a watcher appears.
int DbusDesktopUi::OnRegistered(sd_bus_message* m, void* self, sd_bus_error*) {
  if (sd_bus_message_is_method_error(m, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(m);
    Self(self)->Report(std::string("no tray shows the item yet (") + (error && error->name ? error->name : "?") +
                       "); it is shown when one starts");
  } else {
    Self(self)->Report("the tray shows the item");
  }
  return 0;
}

// The signal carries a name, its old owner and its new one. An empty new owner means that the
// watcher has left, so there is nobody to register with.
int DbusDesktopUi::OnWatcherOwner(sd_bus_message* m, void* self, sd_bus_error*) {
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
  // A tray that starts after the client shows the item as well.
  if (name && std::strcmp(name, kWatcherName) == 0 && after && *after) Self(self)->RegisterWithWatcher();
  return 0;
}

// Fits only signals without arguments; NewStatus carries a string and goes through EmitStatus.
// Change the member before calling this, since the signal prompts the tray to read the property
// again.
void DbusDesktopUi::EmitItemSignal(const char* member) {
  const int r = sd_bus_emit_signal(m_bus, kItemPath, kItemInterface, member, "");
  if (r < 0) Report(std::string("the tray was not told of ") + member + " (" + Errno(r) + ")");
}

// An empty icon wins over blinking: with no icon the item is Passive even while m_blinking is set.
// ItemProperty applies the same rule to the Status property, and the two must stay alike.
void DbusDesktopUi::EmitStatus() {
  const char* status = m_icon.empty() ? "Passive" : m_blinking ? "NeedsAttention" : "Active";
  const int r = sd_bus_emit_signal(m_bus, kItemPath, kItemInterface, "NewStatus", "s", status);
  if (r < 0) Report("the tray was not told of the status (" + Errno(r) + ")");
}

// Serves every property in the kItem table by name. What matches no branch falls through to the
// ToolTip answer, so a new property needs its own branch above that.
int DbusDesktopUi::ItemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                void* self, sd_bus_error*) {
  DbusDesktopUi& ui = *Self(self);
  const std::string name = property;
  if (name == "Category") return sd_bus_message_append(reply, "s", "Communications");
  if (name == "Id") return sd_bus_message_append(reply, "s", "quorvel");
  if (name == "Title") return sd_bus_message_append(reply, "s", "Quorvel");
  if (name == "Status") {
    return sd_bus_message_append(reply, "s",
                                 ui.m_icon.empty() ? "Passive"
                                 : ui.m_blinking   ? "NeedsAttention"
                                                   : "Active");
  }
  if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
  if (name == "IconName") {
    // Any icon other than "online", the empty one included, gets the offline name.
    return sd_bus_message_append(reply, "s", ui.m_icon == "online" ? kOnlineIconName : kOfflineIconName);
  }
  if (name == "AttentionIconName") return sd_bus_message_append(reply, "s", kAttentionIconName);
  if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (name == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
  // ToolTip: an icon name, no pixmaps, a title and the text.
  const std::string tooltip = DisplayText(ui.m_tooltip, kMaxBody, false);
  // The first line becomes the title and the rest the text: "Ann" over "2 files" gives title "Ann"
  // and text "2 files". Without a line break the whole tooltip is the title and the text is empty.
  const std::size_t line = tooltip.find('\n');
  const std::string title = tooltip.substr(0, line);
  const std::string text = line == std::string::npos ? "" : tooltip.substr(line + 1);
  return sd_bus_message_append(reply, "(sa(iiay)ss)", "", 0, title.c_str(), text.c_str());
}

// Skips leading separators: with one at index 0 and an item at index 1, id 2 runs. The search ends
// at the first real item even if that is disabled, and RunCommand then does nothing.
int DbusDesktopUi::ItemActivate(sd_bus_message* m, void* self, sd_bus_error*) {
  DbusDesktopUi& ui = *Self(self);
  // A click on the icon runs the menu's first (default) item.
  for (std::size_t i = 0; i < ui.m_menu.size(); ++i) {
    if (ui.m_menu[i].command != 0) {
      ui.RunCommand(static_cast<int>(i) + 1);
      break;
    }
  }
  return sd_bus_reply_method_return(m, "");
}

// Answers with an empty reply, so the tray's call succeeds although nothing is done.
int DbusDesktopUi::ItemIgnore(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

// IconThemePath is the fall-through answer, an empty array of strings.
int DbusDesktopUi::MenuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                void*, sd_bus_error*) {
  const std::string name = property;
  if (name == "Version") return sd_bus_message_append(reply, "u", 3u);
  if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
  return sd_bus_message_append(reply, "as", 0);
}

// Menu ids: 0 the root, i + 1 the item at index i.
int DbusDesktopUi::AppendMenuItem(sd_bus_message* reply, int id, bool withChildren) {
  // The id must be 0 or that of an existing item: callers check the range, as the lookup of
  // m_menu[id - 1] does not.
  int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(reply, "i", id);
  if (r >= 0) {
    if (id == 0) {
      r = sd_bus_message_append(reply, "a{sv}", 1, "children-display", "s", "submenu");
    } else {
      r = AppendItemProperties(reply, m_menu[id - 1]);
    }
  }
  // The signature demands the children array even when it stays empty. Only the root fills it, and
  // its children are written with withChildren false, so the recursion goes one level deep.
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "v");
  for (std::size_t i = 0; r >= 0 && withChildren && id == 0 && i < m_menu.size(); ++i) {
    r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
    if (r >= 0) r = AppendMenuItem(reply, static_cast<int>(i) + 1, false);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

// The list of wanted property names is left unread, and all properties are sent. The revision in
// the reply is the number that LayoutUpdated announces, which lets the tray match the two.
int DbusDesktopUi::MenuGetLayout(sd_bus_message* m, void* self, sd_bus_error* error) {
  DbusDesktopUi& ui = *Self(self);
  std::int32_t parent = 0;
  std::int32_t depth = 0;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0) return r;
  if (parent < 0 || parent > static_cast<std::int32_t>(ui.m_menu.size())) {
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
  }
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_append(reply, "u", ui.m_menuRevision);
  // Depth 0 asks for the item alone. Any other depth, -1 for unlimited included, gives the whole
  // menu, since it has a single level.
  if (r >= 0) r = ui.AppendMenuItem(reply, parent, depth != 0);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  // A positive result tells sd-bus that the call has been dealt with; the reply was sent above.
  return r < 0 ? r : 1;
}

int DbusDesktopUi::MenuGetGroupProperties(sd_bus_message* m, void* self, sd_bus_error*) {
  DbusDesktopUi& ui = *Self(self);
  const std::int32_t* ids = nullptr;
  std::size_t size = 0;
  // ids points into the message and is valid only as long as the message is. size counts bytes: 12
  // bytes are three ids.
  int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size);
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (std::size_t i = 0; r >= 0 && i < size / sizeof(std::int32_t); ++i) {
    const std::int32_t id = ids[i];
    // The root and unknown ids are left out instead of failing the whole request, as the tray may
    // still hold ids from a longer, older menu.
    if (id < 1 || id > static_cast<std::int32_t>(ui.m_menu.size())) continue;
    r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(reply, "i", id);
    if (r >= 0) r = AppendItemProperties(reply, ui.m_menu[id - 1]);
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r < 0 ? r : 1;
}

int DbusDesktopUi::MenuGetProperty(sd_bus_message* m, void* self, sd_bus_error* error) {
  DbusDesktopUi& ui = *Self(self);
  std::int32_t id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0) return r;
  if (id < 1 || id > static_cast<std::int32_t>(ui.m_menu.size())) {
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
  }
  const TrayMenuItem& item = ui.m_menu[id - 1];
  const std::string property = name ? name : "";
  if (property == "label") {
    return sd_bus_reply_method_return(m, "v", "s", DisplayText(item.text, kMaxLabel, false).c_str());
  }
  if (property == "enabled") return sd_bus_reply_method_return(m, "v", "b", item.enabled ? 1 : 0);
  // AppendItemProperties leaves the type out for ordinary items because "standard" is the
  // protocol's default; asked for directly, it is spelled out.
  if (property == "type") return sd_bus_reply_method_return(m, "v", "s", item.command == 0 ? "separator" : "standard");
  return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such property");
}

// Icon clicks and both kinds of menu event end here. The id comes from the tray and may belong to
// an older layout, so range, separator and enabled state are checked against the current menu.
void DbusDesktopUi::RunCommand(int id) {
  if (id < 1 || id > static_cast<int>(m_menu.size())) return;
  const TrayMenuItem& item = m_menu[id - 1];
  if (item.command == 0 || !item.enabled || !m_onCommand) return;
  Report("tray command " + std::to_string(item.command));
  // The handler runs on the loop thread, so a slow one holds up the tray. If it calls SetTrayMenu,
  // the change is only queued, and the menu and handler in use stay in place until it returns.
  m_onCommand(item.command);
}

// Events other than "clicked" are acknowledged without effect, and the event's data and timestamp
// stay unread.
int DbusDesktopUi::MenuEvent(sd_bus_message* m, void* self, sd_bus_error*) {
  std::int32_t id = 0;
  const char* event = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &event);
  if (r < 0) return r;
  if (event && std::strcmp(event, "clicked") == 0) Self(self)->RunCommand(id);
  return sd_bus_reply_method_return(m, "");
}

int DbusDesktopUi::MenuEventGroup(sd_bus_message* m, void* self, sd_bus_error*) {
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0) return r;
  // The result is 0 at the end of the array and negative on a malformed message. Clicks run as
  // they are read, so those before a bad entry have already taken effect.
  while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    std::int32_t id = 0;
    const char* event = nullptr;
    r = sd_bus_message_read(m, "is", &id, &event);
    if (r < 0) return r;
    if (event && std::strcmp(event, "clicked") == 0) Self(self)->RunCommand(id);
    // The unread data and timestamp must be skipped first: sd-bus refuses to leave a container
    // that still has contents.
    if ((r = sd_bus_message_skip(m, "vu")) < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_reply_method_return(m, "ai", 0);
}

// Fetches the current items just before the menu opens and returns whether they differ from those
// shown. An unchanged menu keeps its revision, which spares the tray a new GetLayout.
bool DbusDesktopUi::RefreshMenu() {
  if (!m_onOpening) return false;
  std::vector<TrayMenuItem> shown = m_onOpening();
  bool changed = shown.size() != m_menu.size();
  // Items are compared only when the counts are equal, so the index is valid in both lists; the
  // loop stops at the first difference.
  for (std::size_t i = 0; !changed && i < shown.size(); ++i) {
    changed = shown[i].command != m_menu[i].command || shown[i].enabled != m_menu[i].enabled ||
              shown[i].text != m_menu[i].text;
  }
  if (!changed) return false;
  m_menu = std::move(shown);
  ++m_menuRevision;
  sd_bus_emit_signal(m_bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", m_menuRevision, 0);
  return true;
}

int DbusDesktopUi::MenuAboutToShow(sd_bus_message* m, void* self, sd_bus_error*) {
  std::int32_t id = 0;
  int r = sd_bus_message_read(m, "i", &id);
  if (r < 0) return r;
  // Only the root has contents that can change, so any other id is answered with false and
  // m_onOpening is not called.
  const bool changed = id == 0 && Self(self)->RefreshMenu();
  return sd_bus_reply_method_return(m, "b", changed ? 1 : 0);
}

int DbusDesktopUi::MenuAboutToShowGroup(sd_bus_message* m, void* self, sd_bus_error*) {
  const std::int32_t* ids = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size);
  if (r < 0) return r;
  bool root = false;
  // Looking for the root first means one refresh for the group, even if id 0 is listed twice.
  for (std::size_t i = 0; i < size / sizeof(std::int32_t); ++i) root = root || ids[i] == 0;
  // The numbers are the two arrays: length 1 with element 0 (the root needs an update), then
  // length 0 for the ids not found.
  if (root && Self(self)->RefreshMenu()) return sd_bus_reply_method_return(m, "aiai", 1, 0, 0);
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

void DbusDesktopUi::SetTrayIcon(const std::string& icon, const std::string& tooltip) {
  Post([this, icon, tooltip] {
    // The changes are worked out before the members are overwritten, and the signals go out
    // afterwards, so a tray that reads back gets the new values. Going from no icon to "online"
    // sends NewIcon and NewStatus; from "online" to another name sends NewIcon alone.
    const bool iconChanged = icon != m_icon;
    const bool statusChanged = icon.empty() != m_icon.empty();
    const bool tooltipChanged = tooltip != m_tooltip;
    m_icon = icon;
    m_tooltip = tooltip;
    if (iconChanged) EmitItemSignal("NewIcon");
    if (tooltipChanged) EmitItemSignal("NewToolTip");
    if (statusChanged) EmitStatus();
  });
}

void DbusDesktopUi::SetTrayBlinking(bool blinking) {
  Post([this, blinking] {
    // Compared inside the task because m_blinking belongs to the loop thread.
    if (blinking == m_blinking) return;
    m_blinking = blinking;
    EmitStatus();
  });
}

void DbusDesktopUi::SetTrayMenu(std::vector<TrayMenuItem> items, std::function<void(int command)> onCommand,
                                std::function<std::vector<TrayMenuItem>()> onOpening) {
  // Items and handlers change within one task, so a click cannot meet the new items with the old
  // handler. The lambda is mutable so that its captures can be moved out.
  Post([this, items = std::move(items), onCommand = std::move(onCommand), onOpening = std::move(onOpening)]() mutable {
    m_menu = std::move(items);
    m_onCommand = std::move(onCommand);
    m_onOpening = std::move(onOpening);
    ++m_menuRevision;
    sd_bus_emit_signal(m_bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", m_menuRevision, 0);
  });
}

void DbusDesktopUi::ShowPopup(const Popup& popup, std::function<bool(const std::string& link)> onLink) {
  Post([this, popup, onLink = std::move(onLink)]() mutable { SendNotify(popup, std::move(onLink)); });
}

// Appends the arguments of Notify in the order of its signature: program name, id to replace (0
// for none), icon, summary, body, actions, hints, time to stay. The links then wait in
// m_pendingNotify until OnNotified learns the popup's id.
void DbusDesktopUi::SendNotify(const Popup& popup, std::function<bool(const std::string&)> onLink) {
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(m_bus, &call, kNotifyName, kNotifyPath, kNotifyName, "Notify");
  const std::string summary = DisplayText(popup.title, kMaxSummary, false);
  const std::string body = DisplayText(popup.text, kMaxBody, m_bodyMarkup);
  if (r >= 0) r = sd_bus_message_append(call, "susss", "Quorvel", 0u, "", summary.c_str(), body.c_str());
  // Actions: the first link also as the default one (a click on the popup), then every link by its index.
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "s");
  // Actions are pairs of key and label. Two links A and B give: default, A, 0, A, 1, B.
  for (std::size_t i = 0; r >= 0 && i < popup.links.size(); ++i) {
    const std::string label = DisplayText(popup.links[i].label, kMaxLabel, false);
    if (i == 0) r = sd_bus_message_append(call, "ss", kDefaultAction, label.c_str());
    if (r >= 0) r = sd_bus_message_append(call, "ss", std::to_string(i).c_str(), label.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 1, "category", "s", ("x-quorvel." + popup.kind).c_str());
  if (r >= 0) r = sd_bus_message_append(call, "i", static_cast<std::int32_t>(popup.stayMs));
  if (r >= 0) r = sd_bus_call_async(m_bus, nullptr, call, OnNotified, this, 0);
  std::uint64_t cookie = 0;
  // sd-bus assigns the cookie when it sends the message, so it can be read only after the call.
  if (r >= 0) r = sd_bus_message_get_cookie(call, &cookie);
  sd_bus_message_unref(call);
  if (r < 0) {
    Report("popup \"" + popup.kind + "\" not shown (" + Errno(r) + ")");
    return;
  }
  // Storing the entry after sending is in time: the reply is dispatched by sd_bus_process on this
  // same thread, in a later round.
  m_pendingNotify[cookie] = Shown{popup.links, std::move(onLink)};
  Report("popup \"" + popup.kind + "\", " + std::to_string(popup.text.size()) + " bytes of text");
}

// Moves a popup's links from the cookie of the call to the id the server chose, which is what
// later signals carry.
int DbusDesktopUi::OnNotified(sd_bus_message* m, void* self, sd_bus_error*) {
  DbusDesktopUi& ui = *Self(self);
  std::uint64_t cookie = 0;
  sd_bus_message_get_reply_cookie(m, &cookie);
  const auto pending = ui.m_pendingNotify.find(cookie);
  if (pending == ui.m_pendingNotify.end()) return 0;
  Shown shown = std::move(pending->second);
  // Removed before the reply is checked, so a popup that failed leaves no entry behind.
  ui.m_pendingNotify.erase(pending);
  std::uint32_t id = 0;
  if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "u", &id) < 0) {
    const sd_bus_error* error = sd_bus_message_get_error(m);
    ui.Report(std::string("a popup was not shown: ") + (error && error->name ? error->name : "no answer"));
    return 0;
  }
  ui.m_shown[id] = std::move(shown);
  ui.m_shownOrder.push_back(id);
  // Bounds the memory even if the server does not report a popup's closing. The order list may
  // still hold ids that OnNotificationClosed has erased from the map; erasing those again does
  // nothing.
  while (ui.m_shownOrder.size() > kKeptPopups) {
    ui.m_shown.erase(ui.m_shownOrder.front());
    ui.m_shownOrder.pop_front();
  }
  return 0;
}

int DbusDesktopUi::OnActionInvoked(sd_bus_message* m, void* self, sd_bus_error*) {
  DbusDesktopUi& ui = *Self(self);
  std::uint32_t id = 0;
  const char* key = nullptr;
  if (sd_bus_message_read(m, "us", &id, &key) < 0 || !key) return 0;
  const auto shown = ui.m_shown.find(id);
  if (shown == ui.m_shown.end()) return 0;  // another program's, or forgotten
  const std::string action = key;
  std::size_t index = 0;
  if (action != kDefaultAction) {
    // At most three digits are accepted, so std::stoul cannot throw: "12" means link 12, while
    // "1000" or "1a" is ignored.
    if (action.empty() || action.size() > 3 || action.find_first_not_of("0123456789") != std::string::npos) return 0;
    index = std::stoul(action);
  }
  if (index >= shown->second.links.size() || !shown->second.onLink) return 0;
  const std::string link = shown->second.links[index].link;
  // Copied: the link may lead to this popup's end.
  const auto onLink = shown->second.onLink;
  // A true result asks the server to close the popup, without waiting for an answer; its
  // NotificationClosed signal then erases the entry.
  if (onLink(link)) {
    sd_bus_call_method_async(ui.m_bus, nullptr, kNotifyName, kNotifyPath, kNotifyName, "CloseNotification", nullptr,
                             nullptr, "u", id);
  }
  return 0;
}

int DbusDesktopUi::OnNotificationClosed(sd_bus_message* m, void* self, sd_bus_error*) {
  DbusDesktopUi& ui = *Self(self);
  std::uint32_t id = 0;
  if (sd_bus_message_read(m, "u", &id) < 0) return 0;
  ui.m_shown.erase(id);
  return 0;
}

// Runs on the caller's thread, not through Post. When the dialog gives no answer, the question
// counts as agreed to: Yes for a yes/no question, otherwise Ok.
QuestionAnswer DbusDesktopUi::AskQuestion(const Question& question) {
  std::optional<QuestionAnswer> answer = m_dialog.Ask(question);
  if (!answer) {
    answer = QuestionAnswer{question.yesNo ? MessageBoxAnswer::Yes : MessageBoxAnswer::Ok, false, false};
    Report("question \"" + question.title + "\": no dialog program to ask with; the default answer");
  }
  // Indexed by the numeric value of MessageBoxAnswer, so the names must follow the order of that
  // enum, and a value added there needs a name here.
  static const char* const kNames[] = {"Ok", "Cancel", "Yes", "No"};
  Report("question \"" + question.title + "\": " + question.text + " -> " +
         kNames[static_cast<int>(answer->answer)] + (answer->dontAskAgain ? ", don't ask again" : ""));
  return *answer;
}

// Like AskQuestion, this bypasses the queue and calls its helper on the caller's thread.
void DbusDesktopUi::PlaySound(const std::string& alias) {
  Report("sound " + alias);
  m_sounds.Play(alias);
}

}  // namespace platform
