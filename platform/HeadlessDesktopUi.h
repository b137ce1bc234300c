#pragma once
// The tray icon, popups, questions and sounds of a machine without a desktop:
// their state is kept and reported, and whoever drives the client (a test, a
// headless trial) chooses menu commands, follows popup links and scripts the
// answers to questions. A question nobody scripted gets its first button,
// marked as not asked.
// It is the program's only desktop layer and friends' messages reach it, so
// it keeps only the most recent popups, questions and sounds, and reports a
// popup without its text (which may be the start of a message).
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/DesktopUi.h"

namespace platform {

class HeadlessDesktopUi final : public DesktopUi {
 public:
  // Receives one line for each change of state.
  using Reporter = std::function<void(const std::string& line)>;
  using Popup = platform::Popup;

  // How many of the latest popups, questions and sounds are kept.
  static constexpr std::size_t kKeptEntries = 16;

  explicit HeadlessDesktopUi(Reporter reporter = {});

  void SetTrayIcon(const std::string& icon, const std::string& tooltip) override;
  void SetTrayBlinking(bool blinking) override;
  void SetTrayMenu(std::vector<TrayMenuItem> items, std::function<void(int command)> onCommand,
                   std::function<std::vector<TrayMenuItem>()> onOpening) override;
  void ShowPopup(const Popup& popup, std::function<bool(const std::string& link)> onLink) override;
  QuestionAnswer AskQuestion(const Question& question) override;
  void PlaySound(const std::string& alias) override;

  std::string TrayIcon() const;
  std::string TrayTooltip() const;
  bool TrayBlinking() const;
  std::vector<TrayMenuItem> TrayMenu() const;
  // The kept ones, oldest first.
  std::vector<Popup> Popups() const;
  std::vector<std::string> Questions() const;
  std::vector<std::string> Sounds() const;

  // As if the user opened the tray menu: the items as they are shown now.
  std::vector<TrayMenuItem> OpenTrayMenu();
  // As if the user chose the command on the tray menu; false when the menu
  // has no such enabled item.
  bool ChooseMenuCommand(int command);
  // As if the user followed a link of the kept popup at index (as in
  // Popups()): the given one, or the first when link is empty. False when
  // there is no such popup or link; a popup the link closed is no longer kept.
  bool ClickPopup(std::size_t index, const std::string& link = "");
  // The answers the next questions get, in order.
  void ScriptAnswer(MessageBoxAnswer answer, bool dontAskAgain = false);
  // The questions asked so far that offered "Don't ask me again".
  int QuestionsOfferingDontAsk() const;

 private:
  void Report(const std::string& line) const;

  Reporter m_reporter;
  mutable Mutex m_mutex;  // never held while calling out
  std::string m_icon GUARDED_BY(m_mutex);
  std::string m_tooltip GUARDED_BY(m_mutex);
  bool m_blinking GUARDED_BY(m_mutex) = false;
  std::vector<TrayMenuItem> m_menu GUARDED_BY(m_mutex);
  std::function<void(int)> m_onCommand GUARDED_BY(m_mutex);
  std::function<std::vector<TrayMenuItem>()> m_onOpening GUARDED_BY(m_mutex);
  struct ShownPopup {
    std::uint64_t id = 0;
    Popup popup;
    std::function<bool(const std::string&)> onLink;
  };
  std::deque<ShownPopup> m_popups GUARDED_BY(m_mutex);
  std::uint64_t m_lastPopupId GUARDED_BY(m_mutex) = 0;
  std::deque<std::string> m_questions GUARDED_BY(m_mutex);
  int m_dontAskOffered GUARDED_BY(m_mutex) = 0;
  std::deque<QuestionAnswer> m_answers GUARDED_BY(m_mutex);
  std::deque<std::string> m_sounds GUARDED_BY(m_mutex);
};

}  // namespace platform
