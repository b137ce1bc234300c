#pragma once
// Switches the process log on (installation-wide) into a temporary folder for
// the lifetime of the object, so tests can check the lines that were written.
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The texts logged so far (without the time prefix), start lines included.
  std::vector<std::string> Lines() const;
  // How many lines contain `part`.
  int Count(const std::string& part) const;
  // The lines that contain `part`, in order.
  std::vector<std::string> Matching(const std::string& part) const;
  // The sum of what the counting lines (LogTally) that contain `prefix` say
  // of `name`: N for each "N <name>" in them.
  int Counted(const std::string& prefix, const std::string& name) const;
  // The whole lines, with their times, that contain any of `parts`, one a
  // line: for a failing test to show what happened.
  std::string Excerpt(const std::vector<std::string>& parts) const;
  // Waits until a line contains `part`; false when none does within the
  // limit. For lines written on other threads; it looks at the file every
  // few milliseconds.
  bool WaitFor(const std::string& part, std::chrono::milliseconds limit) const;

 private:
  TempDir m_dir;
};
