/*
 * Asks the user a question by running one of three dialog programs and turning its exit status and
 * output into a QuestionAnswer. The constructor settles once which program is used and where it
 * lies; Arguments builds that program's command line, and Ask runs it and reads the result.
 * Arguments and Ask depend on each other: the button codes and check box label put on the command
 * line are what Ask looks for afterwards.
 */
#include "platform/DialogQuestion.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/DisplayText.h"
#include "platform/Env.h"

namespace platform {
namespace {

// Serves both as the check box label and, with zenity, as the text Ask searches for in the output,
// so both uses must keep the same string.
constexpr const char* kDontAsk = "Don't ask me again";
// The question's text is ours, but kept within what a dialog shows.
constexpr std::size_t kMaxText = 4096;

}  // namespace

DialogQuestion::DialogQuestion(const std::string& searchPath) {
  struct Candidate {
    const char* name;
    Kind kind;
  };
  static const Candidate kCandidates[] = {{"zenity", Kind::kZenity}, {"kdialog", Kind::kKdialog}, {"yad", Kind::kYad}};
  // The program's rank outweighs the folder's: with "/a:/b", a zenity in /b is taken before a
  // kdialog in /a.
  for (const Candidate& candidate : kCandidates) {
    std::size_t start = 0;
    while (start <= searchPath.size()) {
      std::size_t end = searchPath.find(':', start);
      if (end == std::string::npos) end = searchPath.size();
      const std::string folder = searchPath.substr(start, end - start);
      // Advanced before the checks below, since their continue would otherwise repeat the same
      // entry forever. An empty search path gives one empty entry, then start is 1 and the loop
      // ends.
      start = end + 1;
      // Only absolute folders: an empty or relative entry would mean the working folder.
      if (folder.empty() || folder.front() != '/') continue;
      const std::string path = folder + "/" + candidate.name;
      if (access(path.c_str(), X_OK) == 0) {
        m_kind = candidate.kind;
        m_program = path;
        return;
      }
    }
  }
}

DialogQuestion DialogQuestion::FromEnvironment() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* path = std::getenv("PATH");
  const bool hasDisplay = (display && *display) || (wayland && *wayland);
  // An empty search path leaves the kind at kNone, so Ask returns nullopt. The test of path also
  // keeps a null pointer out of the std::string.
  return DialogQuestion(hasDisplay && path ? path : "");
}

std::vector<std::string> DialogQuestion::Arguments(const Question& question) const {
  const std::string title = DisplayText(question.title, kMaxText, false);
  switch (m_kind) {
    case Kind::kZenity:
      if (question.yesNo && question.offerDontAsk) {
        // A question has no check box in zenity; a one-line check list under the text is one.
        return {m_program,       "--list",         "--checklist",       "--hide-header",
                "--title=" + title, "--text=" + DisplayText(question.text, kMaxText, true),
                "--column=",     "--column=",      "--ok-label=Yes",    "--cancel-label=No",
                "FALSE",         kDontAsk};
      }
      if (question.yesNo) {
        return {m_program, "--question", "--no-markup", "--title=" + title,
                "--text=" + DisplayText(question.text, kMaxText, false), "--ok-label=Yes", "--cancel-label=No"};
      }
      return {m_program, "--info", "--no-markup", "--title=" + title,
              "--text=" + DisplayText(question.text, kMaxText, false)};
    case Kind::kKdialog:
      if (question.yesNo) {
        return {m_program, "--title", title, "--yes-label", "Yes", "--no-label", "No", "--yesno",
                DisplayText(question.text, kMaxText, false)};
      }
      return {m_program, "--title", title, "--msgbox", DisplayText(question.text, kMaxText, false)};
    case Kind::kYad: {
      std::vector<std::string> argv = {m_program, "--title=" + title,
                                       "--text=" + DisplayText(question.text, kMaxText, true), "--fixed"};
      if (question.yesNo) {
        // The number after each colon is yad's exit status for that button; Ask counts 0 as Yes.
        argv.insert(argv.end(), {"--image=dialog-question", "--button=Yes:0", "--button=No:1"});
        if (question.offerDontAsk) {
          argv.insert(argv.end(),
                      {"--form", "--always-print-result", std::string("--field=") + kDontAsk + ":CHK", "FALSE"});
        }
      } else {
        argv.insert(argv.end(), {"--image=dialog-information", "--button=OK:0"});
      }
      return argv;
    }
    case Kind::kNone:
      break;
  }
  // Reached for kNone alone; Ask returns before it would run an empty vector.
  return {};
}

std::optional<QuestionAnswer> DialogQuestion::Ask(const Question& question) const {
  if (m_kind == Kind::kNone) return std::nullopt;
  int status = -1;
  std::string output;
  if (!GetEnv().RunProcess(Arguments(question), status, output)) return std::nullopt;
  QuestionAnswer answer;
  if (!question.yesNo) return answer;  // OK is all there is to press
  // 0 is the first button (Yes); anything else (No, the window closed) is No.
  answer.answer = status == 0 ? MessageBoxAnswer::Yes : MessageBoxAnswer::No;
  if (question.offerDontAsk) {
    // zenity prints the label of a ticked row, while yad prints the field's value first, so "TRUE"
    // must stand at the very start.
    answer.dontAskAgain = m_kind == Kind::kZenity ? output.find(kDontAsk) != std::string::npos
                                                  : output.rfind("TRUE", 0) == 0;
  }
  return answer;
}

}  // namespace platform
