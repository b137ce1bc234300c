#pragma once
// The application object: prepares the libraries, makes the GUI thread's
// loop and the one KyCore, reads the command line into it, runs its start-up
// and then the loop until the controller has shut down. An exception that
// escapes a task of the loop is logged here and the loop goes on.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "client/KyCore.h"

namespace platform {
class AsioEventLoop;
}

class RaZozizidizOzu {
 public:
  // services.loop is replaced by the application's own loop.
  explicit RaZozizidizOzu(KyCore::Services services);
  ~RaZozizidizOzu();
  RaZozizidizOzu(const RaZozizidizOzu&) = delete;
  RaZozizidizOzu& operator=(const RaZozizidizOzu&) = delete;

  // arguments: the program's arguments without its path. False when the
  // process is to end now (ExitCode says how).
  bool InitInstance(const std::vector<std::string>& arguments);
  // The GUI thread's loop, until the controller has shut down; the exit code.
  int Run();
  int ExitCode() const;

  // The log line for an exception that escaped a task.
  static std::string DescribeException(std::exception_ptr exception);
  void ProcessWndProcException(std::exception_ptr exception);

  KyCore& Core() { return *m_pCore; }
  platform::AsioEventLoop& Loop() { return *m_pLoop; }

 private:
  std::unique_ptr<platform::AsioEventLoop> m_pLoop;
  std::unique_ptr<KyCore> m_pCore;
};
