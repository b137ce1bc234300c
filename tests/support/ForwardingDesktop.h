/*
 * Implements the desktop interface by passing each call, with its arguments and result, to one
 * shared headless desktop. A subclass that overrides a call can still reach the headless one
 * through Inner(), so state set by the forwarded calls and by the test meets in one object.
 */
#pragma once
// A desktop that hands every call to a headless one; a test's desktop
// overrides only what it changes, and drives the headless one as a user.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/HeadlessDesktopUi.h"

class ForwardingDesktop : public platform::DesktopUi {
 public:
  // A null or omitted inner is replaced by a new headless desktop, so m_inner is set from here on
  // and the forwarding calls need no check.
  explicit ForwardingDesktop(std::shared_ptr<platform::HeadlessDesktopUi> inner = nullptr)
      : m_inner(inner ? std::move(inner) : std::make_shared<platform::HeadlessDesktopUi>()) {}

  void SetTrayIcon(const std::string& icon, const std::string& tooltip) override {
    m_inner->SetTrayIcon(icon, tooltip);
  }
  void SetTrayBlinking(bool blinking) override { m_inner->SetTrayBlinking(blinking); }
  void SetTrayMenu(std::vector<platform::TrayMenuItem> items, std::function<void(int command)> onCommand,
                   std::function<std::vector<platform::TrayMenuItem>()> onOpening) override {
    m_inner->SetTrayMenu(std::move(items), std::move(onCommand), std::move(onOpening));
  }
  void ShowPopup(const platform::Popup& popup, std::function<bool(const std::string& link)> onLink) override {
    m_inner->ShowPopup(popup, std::move(onLink));
  }
  platform::QuestionAnswer AskQuestion(const platform::Question& question) override {
    return m_inner->AskQuestion(question);
  }
  void PlaySound(const std::string& alias) override { m_inner->PlaySound(alias); }

  // The reference holds only while this object, or another owner of the shared pointer, keeps the
  // headless desktop alive.
  platform::HeadlessDesktopUi& Inner() { return *m_inner; }

 private:
  std::shared_ptr<platform::HeadlessDesktopUi> m_inner;
};
