#pragma once
// A question asked through the desktop's dialog program: zenity, kdialog or
// yad, the first of them found in the search path, started with an argument
// vector through the environment (Env::RunProcess) and waited for. zenity
// and yad show the "Don't ask me again" check box; kdialog has none, so
// there it is never ticked.
#include <optional>
#include <string>
#include <vector>

#include "platform/DesktopUi.h"

namespace platform {

class DialogQuestion {
 public:
  // searchPath: folders separated by ':', as in PATH.
  explicit DialogQuestion(const std::string& searchPath);
  // From PATH, when the session has a display (DISPLAY or WAYLAND_DISPLAY);
  // without one a dialog program could only fail, which would read as "No".
  static DialogQuestion FromEnvironment();

  // The program's full path; "" when there is none.
  const std::string& Program() const { return m_program; }
  // The argument vector that asks the question with the program found.
  std::vector<std::string> Arguments(const Question& question) const;
  // nullopt when there is no program or it could not be started.
  std::optional<QuestionAnswer> Ask(const Question& question) const;

 private:
  enum class Kind { kNone, kZenity, kKdialog, kYad };
  Kind m_kind = Kind::kNone;
  std::string m_program;
};

}  // namespace platform
