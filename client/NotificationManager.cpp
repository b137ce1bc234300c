#include "client/NotificationManager.h"

namespace {

const char kTooltip[] = "Quorvel";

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

}  // namespace

NotificationManager::NotificationManager(std::shared_ptr<platform::DesktopUi> ui,
                                         std::function<void(int command)> onCommand)
    : m_ui(std::move(ui)) {
  m_ui->SetTrayIcon(kOfflineIcon, kTooltip);
  m_ui->SetTrayMenu(TrayMenu(), std::move(onCommand));
}

NotificationManager::~NotificationManager() {
  m_ui->SetTrayMenu({}, {});
  m_ui->SetTrayIcon("", "");
}

std::string NotificationManager::MessageExcerpt(const std::string& text) {
  if (text.size() <= kExcerptBytes) return text;
  std::size_t cut = kExcerptBytes;
  // A UTF-8 character is at most four bytes: back off over its continuation bytes.
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
  return text.substr(0, cut) + "...";
}

void NotificationManager::UpdateTrayIcon(int presenceState) {
  MutexLock lock(m_mutex);
  m_ui->SetTrayIcon(presenceState >= 2 ? kOnlineIcon : kOfflineIcon, kTooltip);
  m_ui->SetTrayBlinking(m_bNewMessage);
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
  m_strSender = sender;
  m_ui->SetTrayBlinking(true);
}

void NotificationManager::ClearNewMessage() {
  MutexLock lock(m_mutex);
  m_bNewMessage = false;
  m_strSender.clear();
  m_ui->SetTrayBlinking(false);
}
