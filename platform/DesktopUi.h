#pragma once
// The tray icon, popups, message boxes and sounds. On a desktop they go over
// D-Bus (DbusDesktopUi) and questions through the desktop's dialog program;
// without a session bus, and in tests, a headless layer keeps their state,
// logs it, and lets tests click, choose menu commands and answer questions.
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct TrayMenuItem {
  int command = 0;  // 0: a separator
  std::string text;
  bool enabled = true;
  bool checked = false;
};

enum class MessageBoxAnswer { Ok, Cancel, Yes, No };

struct Question {
  std::string title;
  std::string text;
  bool yesNo = false;         // Yes and No; otherwise OK alone
  bool offerDontAsk = false;  // with a "Don't ask me again" check box
};

struct QuestionAnswer {
  MessageBoxAnswer answer = MessageBoxAnswer::Ok;
  bool dontAskAgain = false;  // the check box was ticked
  // False when there was no way to ask (no dialog program, nobody scripted
  // an answer): the answer is then the first button's, which a question that
  // needs the user's consent must not take as a yes.
  bool asked = true;
};

// A link of a popup: the user follows it by its label.
struct PopupLink {
  std::string link;
  std::string label;
};

// A fade-in notification. Title and text are plain UTF-8 as the client has
// them (a friend's words among them); each layer makes them fit its own
// display.
struct Popup {
  std::string kind;  // the notification type ("im", "download" ...)
  std::string title;
  std::string text;
  std::vector<PopupLink> links;  // the first is the default action
  int stayMs = 10000;
};

class DesktopUi {
 public:
  virtual ~DesktopUi() = default;
  virtual void SetTrayIcon(const std::string& icon, const std::string& tooltip) = 0;
  virtual void SetTrayBlinking(bool blinking) = 0;
  // onOpening runs just before the menu is shown and gives the items as
  // they are to be shown then (enabled or grayed); onCommand receives the
  // chosen command. Both run on the layer's own thread and must not wait
  // for the GUI thread.
  virtual void SetTrayMenu(std::vector<TrayMenuItem> items, std::function<void(int command)> onCommand,
                           std::function<std::vector<TrayMenuItem>()> onOpening = {}) = 0;
  // onLink receives the link the user followed; true closes the popup.
  virtual void ShowPopup(const Popup& popup, std::function<bool(const std::string& link)> onLink) = 0;
  // Waits for the answer. Without a way to ask, the first button's answer
  // with `asked` false.
  virtual QuestionAnswer AskQuestion(const Question& question) = 0;
  virtual void PlaySound(const std::string& alias) = 0;
};

}  // namespace platform
