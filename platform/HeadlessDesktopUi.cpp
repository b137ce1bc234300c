/*
 * Plays the desktop without a screen: it records what the client shows and reports each event as a
 * line of text. The setters store state under m_mutex and the getters return copies of it.
 * OpenTrayMenu, ChooseMenuCommand and ClickPopup act as the user by running the stored callbacks,
 * and ScriptAnswer queues the replies that AskQuestion uses up in order. The reporter and the
 * callbacks run with the mutex released, so they can call back into this object.
 */
#include "platform/HeadlessDesktopUi.h"

namespace platform {
namespace {

// Drops the oldest entry once more than kKeptEntries are held, so a long run does not grow the
// history. Callers hold m_mutex.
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

void HeadlessDesktopUi::SetTrayMenu(std::vector<TrayMenuItem> items, std::function<void(int command)> onCommand,
                                    std::function<std::vector<TrayMenuItem>()> onOpening) {
  // Counted now because items is moved from below.
  const std::size_t count = items.size();
  {
    MutexLock lock(m_mutex);
    m_menu = std::move(items);
    m_onCommand = std::move(onCommand);
    m_onOpening = std::move(onOpening);
  }
  Report("tray menu of " + std::to_string(count) + " items");
}

void HeadlessDesktopUi::ShowPopup(const Popup& popup, std::function<bool(const std::string& link)> onLink) {
  {
    MutexLock lock(m_mutex);
    // The id identifies this popup after older entries have been dropped and its index has
    // shifted; ClickPopup depends on that.
    KeepLatest(m_popups, ShownPopup{++m_lastPopupId, popup, std::move(onLink)});
  }
  const std::string link = popup.links.empty() ? std::string() : popup.links.front().link;
  Report("popup \"" + popup.kind + "\", link \"" + link + "\", " + std::to_string(popup.text.size()) +
         " bytes of text");
}

// Takes the oldest scripted answer, or Yes or Ok by the kind of question when none is queued. The
// asked flag is set only for a scripted answer, so the caller can tell it from the default.
QuestionAnswer HeadlessDesktopUi::AskQuestion(const Question& question) {
  QuestionAnswer answer{question.yesNo ? MessageBoxAnswer::Yes : MessageBoxAnswer::Ok, false, false};
  bool scripted = false;
  {
    MutexLock lock(m_mutex);
    KeepLatest(m_questions, question.text);
    if (question.offerDontAsk) ++m_dontAskOffered;
    if (!m_answers.empty()) {
      answer = m_answers.front();
      answer.asked = true;
      m_answers.pop_front();
      scripted = true;
    }
  }
  // A scripted "don't ask again" has no effect on a question that did not offer it.
  if (!question.offerDontAsk) answer.dontAskAgain = false;
  // Indexed by the numeric value of MessageBoxAnswer, so the names must follow the enum's order
  // and cover its values.
  static const char* const kNames[] = {"Ok", "Cancel", "Yes", "No"};
  Report("question \"" + question.title + "\": " + question.text + " -> " + kNames[static_cast<int>(answer.answer)] +
         (answer.dontAskAgain ? ", don't ask again" : "") + (scripted ? "" : " (nobody to ask: the default answer)"));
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

// Asks onOpening for fresh items, as opening a real menu would, and keeps them so that
// ChooseMenuCommand checks against what was just shown. Without a callback the menu last stored is
// returned.
std::vector<TrayMenuItem> HeadlessDesktopUi::OpenTrayMenu() {
  std::function<std::vector<TrayMenuItem>()> onOpening;
  {
    MutexLock lock(m_mutex);
    onOpening = m_onOpening;
  }
  if (onOpening) {
    std::vector<TrayMenuItem> shown = onOpening();
    MutexLock lock(m_mutex);
    m_menu = std::move(shown);
  }
  return TrayMenu();
}

bool HeadlessDesktopUi::ChooseMenuCommand(int command) {
  std::function<void(int)> onCommand;
  {
    MutexLock lock(m_mutex);
    for (const TrayMenuItem& item : m_menu) {
      // The handler is picked up only for an enabled item of the current menu, so an unknown or
      // disabled command ends in false below.
      if (item.command == command && item.enabled) onCommand = m_onCommand;
    }
  }
  if (!onCommand) return false;
  Report("tray command " + std::to_string(command));
  onCommand(command);
  return true;
}

// Follows a link of the popup at index, where 0 is the oldest one kept. An empty link means the
// first offered: with links "a" and "b", "" follows "a", "b" follows "b", and "c" returns false.
bool HeadlessDesktopUi::ClickPopup(std::size_t index, const std::string& link) {
  std::function<bool(const std::string&)> onLink;
  std::string followed;
  Popup shown;
  std::uint64_t id = 0;
  {
    MutexLock lock(m_mutex);
    if (index >= m_popups.size()) return false;
    // Copied because the deque may change as soon as the lock is released.
    shown = m_popups[index].popup;
    onLink = m_popups[index].onLink;
    id = m_popups[index].id;
  }
  for (const PopupLink& offered : shown.links) {
    if (link.empty() || offered.link == link) {
      followed = offered.link;
      break;
    }
  }
  if (followed.empty()) return false;
  // The popup is removed only when its callback returns true. The result is true either way, as it
  // says that a link was found.
  if (onLink && onLink(followed)) {
    MutexLock lock(m_mutex);
    // The popup may have moved or gone while the link ran.
    for (auto it = m_popups.begin(); it != m_popups.end(); ++it) {
      if (it->id == id) {
        m_popups.erase(it);
        break;
      }
    }
  }
  return true;
}

// Answers queue up, one for each later question.
void HeadlessDesktopUi::ScriptAnswer(MessageBoxAnswer answer, bool dontAskAgain) {
  MutexLock lock(m_mutex);
  m_answers.push_back({answer, dontAskAgain});
}

int HeadlessDesktopUi::QuestionsOfferingDontAsk() const {
  MutexLock lock(m_mutex);
  return m_dontAskOffered;
}

}  // namespace platform
