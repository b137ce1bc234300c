/*
 * Keeps the tray icon, its tooltip, its blinking and its menu in step with the client's state, and
 * hands notification items to the desktop layer as popups. Changes are stored under m_mutex;
 * ShowTrayLocked then works out icon and tooltip and passes them on when either differs from what
 * was last shown. UpdateTrayIcon and RefreshTooltip call CountFriendsIfDue before they take the
 * lock, because it takes the same lock itself. Callbacks given to the desktop layer go through
 * Gated, which shares m_gate with them, so they may outlive the manager.
 */
#include "client/NotificationManager.h"

#include "base/Logger.h"
#include "client/NotificationItem.h"
#include "platform/Env.h"

namespace {

// The tray menu in its order; separators carry command 0.
std::vector<platform::TrayMenuItem> TrayMenu() {
  using C = NotificationManager;
  return {{C::kOpen, "Open Quorvel"},
          {C::kShare, "Share"},
          {0, "-"},
          {C::kPauseTransfers, "Pause All Transfers"},
          {C::kResumeTransfers, "Resume All Transfers"},
          {0, "-"},
          {C::kCheckForUpdates, "Check For Updates"},
          {C::kSupportForum, "Support Forum"},
          {C::kFeedback, "Feedback"},
          {0, "-"},
          {C::kLogout, "Logout"},
          {C::kExit, "Exit"}};
}

// An unset source yields the fallback, so a manager built with the default Sources counts as
// offline and signed out.
template <class T>
T Ask(const std::function<T()>& source, T fallback) {
  return source ? source() : fallback;
}

}  // namespace

// The gate's mutex is held for the whole call, so the destructor, which takes the same mutex,
// waits for a call under way. Gated calls therefore also run one at a time.
template <class Result, class... Args>
std::function<Result(Args...)> NotificationManager::Gated(const std::shared_ptr<Gate>& gate,
                                                          std::function<Result(Args...)> call, Result closed) {
  // An empty call stays empty instead of becoming a wrapper that would throw when called.
  if (!call) return {};
  return [gate, call = std::move(call), closed](Args... args) -> Result {
    MutexLock lock(gate->mutex);
    if (!gate->open) return closed;
    return call(args...);
  };
}

NotificationManager::NotificationManager(std::shared_ptr<platform::DesktopUi> ui,
                                         std::function<void(int command)> onCommand, Sources sources)
    : m_ui(std::move(ui)), m_sources(std::move(sources)) {
  // Counted before the first ShowTrayLocked, so that the first tooltip already has the number.
  CountFriendsIfDue();
  {
    MutexLock lock(m_mutex);
    ShowTrayLocked();
  }
  // The command is carried out later on the GUI thread; only its posting passes the gate.
  std::function<bool(int)> command = [onCommand = std::move(onCommand)](int chosen) {
    if (onCommand) onCommand(chosen);
    // The result carries no meaning: Gated needs a Result it can return when closed, which void
    // could not give, and the menu callback below drops it.
    return true;
  };
  auto gated = Gated<bool, int>(m_gate, std::move(command), false);
  m_ui->SetTrayMenu(
      TrayMenu(), [gated](int chosen) { gated(chosen); },
      Gated<std::vector<platform::TrayMenuItem>>(m_gate, std::function<std::vector<platform::TrayMenuItem>()>(
                                                             [this] { return CurrentMenu(); }),
                                                 TrayMenu()));
}

NotificationManager::~NotificationManager() {
  {
    MutexLock lock(m_gate->mutex);
    m_gate->open = false;
  }
  // The gate's mutex is released by now, so a callback that arrives while the tray is taken down
  // finds the gate closed and returns instead of blocking.
  m_ui->SetTrayMenu({}, {});
  m_ui->SetTrayIcon("", "");
}

std::string NotificationManager::MessageExcerpt(const std::string& text) {
  if (text.size() <= kExcerptBytes) return text;
  // cut indexes the first byte left out, which exists because the text is longer than 64 bytes.
  // With a three-byte character at bytes 62 to 64, cut goes from 64 over 63 to 62, and the excerpt
  // is 62 bytes plus the dots.
  std::size_t cut = kExcerptBytes;
  // A UTF-8 character is at most four bytes: back off over its continuation bytes.
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
  return text.substr(0, cut) + "...";
}

void NotificationManager::CountFriendsIfDue() {
  if (!Ask<bool>(m_sources.isConnected, false)) return;
  const auto now = platform::GetEnv().SteadyNow();
  {
    MutexLock lock(m_mutex);
    if (m_bCounted && now - m_tCounted <= std::chrono::seconds(1)) return;
    // Stamped before the count is made, so that other threads arriving meanwhile go on with the
    // previous number instead of counting too.
    m_bCounted = true;
    m_tCounted = now;
  }
  // Counted outside the lock: the count reads the database, whose holders may call here.
  const int count = Ask<int>(m_sources.countFriendsOnline, 0);
  MutexLock lock(m_mutex);
  // A negative count becomes 0; the unsigned member would turn it into a huge number.
  m_nFriendsOnline = count > 0 ? static_cast<unsigned>(count) : 0;
}

std::string NotificationManager::TooltipLocked() {
  // This source runs with m_mutex held, so it must not call a method here that takes the lock.
  if (!Ask<bool>(m_sources.isConnected, false)) return "Quorvel is Offline";
  std::string text = "Quorvel is Online\n" + std::to_string(m_nFriendsOnline) + " Friend";
  if (m_nFriendsOnline != 1) text += "s";
  // Left out while offline, but the sender stays stored and appears at the next update once
  // connected.
  if (m_bNewMessage) text += "\nNew message from " + m_strSender;
  return text;
}

void NotificationManager::ShowTrayLocked() {
  const std::string icon = m_nPresenceState >= 2 ? kOnlineIcon : kOfflineIcon;
  const std::string tooltip = TooltipLocked();
  if (icon == m_strShownIcon && tooltip == m_strShownTooltip) return;
  m_strShownIcon = icon;
  m_strShownTooltip = tooltip;
  // Called under the lock, so that updates from several threads reach the desktop in the order of
  // the state they show.
  m_ui->SetTrayIcon(icon, tooltip);
}

void NotificationManager::UpdateTrayIcon(int presenceState) {
  {
    MutexLock lock(m_mutex);
    m_nPresenceState = presenceState;
    // A new presence may mean other friends: count them again.
    m_bCounted = false;
  }
  CountFriendsIfDue();
  MutexLock lock(m_mutex);
  ShowTrayLocked();
  // Sent each time, because ShowTrayLocked does not cover blinking and returns early when icon and
  // tooltip are unchanged.
  m_ui->SetTrayBlinking(m_bNewMessage);
}

void NotificationManager::RefreshTooltip() {
  CountFriendsIfDue();
  MutexLock lock(m_mutex);
  ShowTrayLocked();
}

std::string NotificationManager::Tooltip() const {
  MutexLock lock(m_mutex);
  // This is the text last handed to the desktop, not a fresh one: a lost connection shows here
  // only after the next update.
  return m_strShownTooltip;
}

bool NotificationManager::ShowsNewMessage() const {
  MutexLock lock(m_mutex);
  return m_bNewMessage;
}

std::string NotificationManager::NewMessageSender() const {
  MutexLock lock(m_mutex);
  return m_strSender;
}

void NotificationManager::SetNewMessage(const std::string& sender) {
  MutexLock lock(m_mutex);
  m_bNewMessage = true;
  // A later message replaces the sender, so the tooltip names just the latest one.
  m_strSender = sender;
  ShowTrayLocked();
  m_ui->SetTrayBlinking(true);
}

void NotificationManager::ClearNewMessage() {
  MutexLock lock(m_mutex);
  m_bNewMessage = false;
  m_strSender.clear();
  ShowTrayLocked();
  m_ui->SetTrayBlinking(false);
}

bool NotificationManager::ShowPopup(const std::shared_ptr<NotificationItem>& item) {
  if (!item || !item->IsPopupEnabled() || !Ask<bool>(m_sources.isLoggedIn, false)) return false;
  // The popup keeps the item for as long as its links can be followed.
  m_ui->ShowPopup(item->ToPopup(), Gated<bool, const std::string&>(
                                       m_gate,
                                       std::function<bool(const std::string&)>(
                                           [item](const std::string& link) { return item->OnLink(link); }),
                                       false));
  // True means the popup was handed to the desktop layer, not that the user has seen it.
  return true;
}

std::vector<platform::TrayMenuItem> NotificationManager::CurrentMenu() const {
  std::vector<platform::TrayMenuItem> menu = TrayMenu();
  const bool signedIn = Ask<bool>(m_sources.isLoggedIn, false);
  bool active = false;
  bool paused = false;
  // Signed out, the source is not asked and both flags stay false, which disables Pause and
  // Resume. A queue with one wanted and one paused file enables both.
  if (signedIn && m_sources.fileTransfers) m_sources.fileTransfers(active, paused);
  for (platform::TrayMenuItem& item : menu) {
    switch (item.command) {
      case kShare:
      case kLogout: item.enabled = signedIn; break;
      case kPauseTransfers: item.enabled = active; break;
      case kResumeTransfers: item.enabled = paused; break;
      default: break;
    }
  }
  return menu;
}
