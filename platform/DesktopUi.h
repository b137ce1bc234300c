#pragma once
// The tray icon, popups, message boxes and sounds have no window here: a
// headless layer keeps their state, logs it, and lets tests click, choose
// menu commands and answer questions.
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct TrayMenuItem {
  int command = 0;
  std::string text;
  bool enabled = true;
  bool checked = false;
};

enum class MessageBoxAnswer { Ok, Cancel, Yes, No };

class DesktopUi {
 public:
  virtual ~DesktopUi() = default;
  virtual void SetTrayIcon(const std::string& icon, const std::string& tooltip) = 0;
  virtual void SetTrayBlinking(bool blinking) = 0;
  virtual void SetTrayMenu(std::vector<TrayMenuItem> items, std::function<void(int command)> onCommand) = 0;
  // A fade-in notification; onClick receives the link the user followed.
  virtual void ShowPopup(const std::string& title, const std::string& text, const std::string& link,
                         std::function<void(const std::string& link)> onClick) = 0;
  virtual MessageBoxAnswer AskQuestion(const std::string& title, const std::string& text, bool yesNo) = 0;
  virtual void PlaySound(const std::string& alias) = 0;
};

}  // namespace platform
