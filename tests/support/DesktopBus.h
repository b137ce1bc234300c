#pragma once
// A private session bus with a notification server (python-dbusmock's) and a
// StatusNotifierWatcher, run by tests/support/desktop_bus.py under
// dbus-run-session; the test drives it as the tray host and the
// notification server would and reads what the client told them.
//
//   std::string why;
//   if (!DesktopBus::Available(why)) GTEST_SKIP() << why;
//   DesktopBus bus;
//   ASSERT_TRUE(bus.Start());
//   ... bus.Address() ... bus.Command("props") ...
#include <sys/types.h>

#include <string>

class DesktopBus {
 public:
  // False, with the reason, when dbus-run-session or python-dbusmock is missing.
  static bool Available(std::string& why);

  DesktopBus() = default;
  ~DesktopBus();
  DesktopBus(const DesktopBus&) = delete;
  DesktopBus& operator=(const DesktopBus&) = delete;

  bool Start();
  const std::string& Address() const { return m_address; }
  // One command of desktop_bus.py and its JSON answer ("" when none came).
  std::string Command(const std::string& command);

 private:
  std::string ReadLine();

  pid_t m_pid = -1;
  int m_in = -1;   // the helper's stdin
  int m_out = -1;  // its stdout
  std::string m_buffer;
  std::string m_address;
};
