#pragma once
// The tray icon, popups, questions and sounds of a machine without a desktop:
// their state is kept and reported, and whoever drives the client (a test, a
// headless trial) chooses menu commands, follows popup links and scripts the
// answers to questions. A question nobody scripted gets its first button.
// It is the program's only desktop layer and friends' messages reach it, so
// it keeps only the most recent popups, questions and sounds, and reports a
// popup without its text (which may be the start of a message).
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
  struct Popup {
    std::string title;
    std::string text;
    std::string link;
  };

  // How many of the latest popups, questions and sounds are kept.
  static constexpr std::size_t kKeptEntries = 16;

  explicit HeadlessDesktopUi(Reporter reporter = {});

  void SetTrayIcon(const std::string& icon, const std::string& tooltip) override;
  void SetTrayBlinking(bool blinking) override;
  void SetTrayMenu(std::vector<TrayMenuItem> items, std::function<void(int command)> onCommand) override;
  void ShowPopup(const std::string& title, const std::string& text, const std::string& link,
                 std::function<void(const std::string& link)> onClick) override;
  MessageBoxAnswer AskQuestion(const std::string& title, const std::string& text, bool yesNo) override;
  void PlaySound(const std::string& alias) override;

  std::string TrayIcon() const;
  std::string TrayTooltip() const;
  bool TrayBlinking() const;
  std::vector<TrayMenuItem> TrayMenu() const;
  // The kept ones, oldest first.
  std::vector<Popup> Popups() const;
  std::vector<std::string> Questions() const;
  std::vector<std::string> Sounds() const;

  // As if the user chose the command on the tray menu; false when the menu
  // has no such enabled item.
  bool ChooseMenuCommand(int command);
  // As if the user clicked the link of the kept popup at index (as in
  // Popups()); false when there is no such popup.
  bool ClickPopup(std::size_t index);
  // The answers the next questions get, in order.
  void ScriptAnswer(MessageBoxAnswer answer);

 private:
  void Report(const std::string& line) const;

  Reporter m_reporter;
  mutable Mutex m_mutex;  // never held while calling out
  std::string m_icon GUARDED_BY(m_mutex);
  std::string m_tooltip GUARDED_BY(m_mutex);
  bool m_blinking GUARDED_BY(m_mutex) = false;
  std::vector<TrayMenuItem> m_menu GUARDED_BY(m_mutex);
  std::function<void(int)> m_onCommand GUARDED_BY(m_mutex);
  struct ShownPopup {
    Popup popup;
    std::function<void(const std::string&)> onClick;
  };
  std::deque<ShownPopup> m_popups GUARDED_BY(m_mutex);
  std::deque<std::string> m_questions GUARDED_BY(m_mutex);
  std::deque<MessageBoxAnswer> m_answers GUARDED_BY(m_mutex);
  std::deque<std::string> m_sounds GUARDED_BY(m_mutex);
};

}  // namespace platform
