#include "platform/HeadlessDesktopUi.h"

namespace platform {
namespace {

template <class T>
void KeepLatest(std::deque<T>& kept, T entry) {
  kept.push_back(std::move(entry));
  if (kept.size() > HeadlessDesktopUi::kKeptEntries) kept.pop_front();
}

}  // namespace

HeadlessDesktopUi::HeadlessDesktopUi(Reporter reporter) : m_reporter(std::move(reporter)) {}

void HeadlessDesktopUi::Report(const std::string& line) const {
  if (m_reporter) m_reporter(line);
}

void HeadlessDesktopUi::SetTrayIcon(const std::string& icon, const std::string& tooltip) {
  {
    MutexLock lock(m_mutex);
    m_icon = icon;
    m_tooltip = tooltip;
  }
  Report("tray icon " + icon + ", tooltip \"" + tooltip + "\"");
}

void HeadlessDesktopUi::SetTrayBlinking(bool blinking) {
  {
    MutexLock lock(m_mutex);
    m_blinking = blinking;
  }
  Report(blinking ? "tray icon blinks" : "tray icon steady");
}

void HeadlessDesktopUi::SetTrayMenu(std::vector<TrayMenuItem> items, std::function<void(int command)> onCommand) {
  const std::size_t count = items.size();
  {
    MutexLock lock(m_mutex);
    m_menu = std::move(items);
    m_onCommand = std::move(onCommand);
  }
  Report("tray menu of " + std::to_string(count) + " items");
}

void HeadlessDesktopUi::ShowPopup(const std::string& title, const std::string& text, const std::string& link,
                                  std::function<void(const std::string& link)> onClick) {
  {
    MutexLock lock(m_mutex);
    KeepLatest(m_popups, ShownPopup{{title, text, link}, std::move(onClick)});
  }
  Report("popup \"" + title + "\", link \"" + link + "\", " + std::to_string(text.size()) + " bytes of text");
}

MessageBoxAnswer HeadlessDesktopUi::AskQuestion(const std::string& title, const std::string& text, bool yesNo) {
  MessageBoxAnswer answer = yesNo ? MessageBoxAnswer::Yes : MessageBoxAnswer::Ok;
  {
    MutexLock lock(m_mutex);
    KeepLatest(m_questions, text);
    if (!m_answers.empty()) {
      answer = m_answers.front();
      m_answers.pop_front();
    }
  }
  static const char* const kNames[] = {"Ok", "Cancel", "Yes", "No"};
  Report("question \"" + title + "\": " + text + " -> " + kNames[static_cast<int>(answer)]);
  return answer;
}

void HeadlessDesktopUi::PlaySound(const std::string& alias) {
  {
    MutexLock lock(m_mutex);
    KeepLatest(m_sounds, alias);
  }
  Report("sound " + alias);
}

std::string HeadlessDesktopUi::TrayIcon() const {
  MutexLock lock(m_mutex);
  return m_icon;
}

std::string HeadlessDesktopUi::TrayTooltip() const {
  MutexLock lock(m_mutex);
  return m_tooltip;
}

bool HeadlessDesktopUi::TrayBlinking() const {
  MutexLock lock(m_mutex);
  return m_blinking;
}

std::vector<TrayMenuItem> HeadlessDesktopUi::TrayMenu() const {
  MutexLock lock(m_mutex);
  return m_menu;
}

std::vector<HeadlessDesktopUi::Popup> HeadlessDesktopUi::Popups() const {
  MutexLock lock(m_mutex);
  std::vector<Popup> popups;
  for (const ShownPopup& shown : m_popups) popups.push_back(shown.popup);
  return popups;
}

std::vector<std::string> HeadlessDesktopUi::Questions() const {
  MutexLock lock(m_mutex);
  return {m_questions.begin(), m_questions.end()};
}

std::vector<std::string> HeadlessDesktopUi::Sounds() const {
  MutexLock lock(m_mutex);
  return {m_sounds.begin(), m_sounds.end()};
}

bool HeadlessDesktopUi::ChooseMenuCommand(int command) {
  std::function<void(int)> onCommand;
  {
    MutexLock lock(m_mutex);
    for (const TrayMenuItem& item : m_menu) {
      if (item.command == command && item.enabled) onCommand = m_onCommand;
    }
  }
  if (!onCommand) return false;
  Report("tray command " + std::to_string(command));
  onCommand(command);
  return true;
}

bool HeadlessDesktopUi::ClickPopup(std::size_t index) {
  std::function<void(const std::string&)> onClick;
  std::string link;
  {
    MutexLock lock(m_mutex);
    if (index >= m_popups.size()) return false;
    onClick = m_popups[index].onClick;
    link = m_popups[index].popup.link;
  }
  if (onClick) onClick(link);
  return true;
}

void HeadlessDesktopUi::ScriptAnswer(MessageBoxAnswer answer) {
  MutexLock lock(m_mutex);
  m_answers.push_back(answer);
}

}  // namespace platform
