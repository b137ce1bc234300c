/*
 * Checks how a question becomes the command line of zenity, kdialog or yad, and how the program's
 * exit status and output become the answer. Shell scripts under those names play the programs.
 * DialogQuestion looks for them along the path given to its constructor, Ask runs the one found,
 * and the test reads the arguments that the script wrote down beside itself.
 */
#include "platform/DialogQuestion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using platform::DialogQuestion;
using platform::MessageBoxAnswer;

// A stand-in for the desktop's dialog program: it writes its arguments, one
// to a line, beside itself, prints the output given and exits with the status given.
void WriteFakeDialog(const std::string& folder, const std::string& name, int status, const std::string& output) {
  const std::string path = folder + "/" + name;
  // The quoted end mark keeps the shell from expanding anything in the output. A line break is
  // added after the output, so even an empty one prints a blank line, which must not be taken for
  // a ticked box.
  ASSERT_TRUE(WriteFileBytes(path, "#!/bin/sh\n"
                                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/arguments\"\n"
                                   "cat <<'OUTPUT_END'\n" + output + "\nOUTPUT_END\n"
                                   "exit " + std::to_string(status) + "\n"));
  ASSERT_EQ(chmod(path.c_str(), 0700), 0);
}

// Text after the last line break is dropped. The script ends each argument with one, so nothing is
// lost, but an argument with a line break inside would come out as two.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Each program is asked in its own words, and its exit status and output
// read back as the answer and the check box.
TEST(DialogQuestion, AsksThroughTheProgramFoundAndReadsItsAnswer) {
  // The first flag asks for Yes and No instead of a plain notice, the second offers the check box.
  // The angle brackets show which forms read markup: zenity's list and yad get them escaped,
  // kdialog gets them as they are.
  const platform::Question exitQuestion{"Quorvel", "Exit <now>?", true, true};
  const platform::Question installQuestion{"Quorvel", "Install?", true, false};
  const platform::Question notice{"Quorvel", "Up to date", false, false};
  struct Case {
    const char* name;
    const char* program;
    platform::Question question;
    int status;
    std::string output;
    MessageBoxAnswer answer;
    bool dontAskAgain;
    // Empty means not compared. Those cases repeat a program and question whose arguments an
    // earlier case has already checked.
    std::vector<std::string> arguments;
  };
  // Status 0 means Yes, or Ok for a notice, while 1 and 5 mean No. The box counts as ticked when
  // zenity prints the text of its row or yad prints TRUE, even if the answer is No; kdialog offers
  // no box, so dontAskAgain stays false there.
  const Case cases[] = {
      {"zenity, Yes with the box ticked", "zenity", exitQuestion, 0, "Don't ask me again\n", MessageBoxAnswer::Yes,
       true,
       {"--list", "--checklist", "--hide-header", "--title=Quorvel", "--text=Exit &lt;now&gt;?", "--column=",
        "--column=", "--ok-label=Yes", "--cancel-label=No", "FALSE", "Don't ask me again"}},
      {"zenity, Yes", "zenity", exitQuestion, 0, "", MessageBoxAnswer::Yes, false, {}},
      {"zenity, No", "zenity", exitQuestion, 1, "", MessageBoxAnswer::No, false, {}},
      {"zenity, the window closed", "zenity", exitQuestion, 5, "", MessageBoxAnswer::No, false, {}},
      {"zenity, no box", "zenity", installQuestion, 0, "", MessageBoxAnswer::Yes, false,
       {"--question", "--no-markup", "--title=Quorvel", "--text=Install?", "--ok-label=Yes", "--cancel-label=No"}},
      {"zenity, a notice", "zenity", notice, 0, "", MessageBoxAnswer::Ok, false,
       {"--info", "--no-markup", "--title=Quorvel", "--text=Up to date"}},
      {"kdialog has no box", "kdialog", exitQuestion, 0, "", MessageBoxAnswer::Yes, false,
       {"--title", "Quorvel", "--yes-label", "Yes", "--no-label", "No", "--yesno", "Exit <now>?"}},
      {"kdialog, No", "kdialog", exitQuestion, 1, "", MessageBoxAnswer::No, false, {}},
      {"yad, No with the box ticked", "yad", exitQuestion, 1, "TRUE|\n", MessageBoxAnswer::No, true,
       {"--title=Quorvel", "--text=Exit &lt;now&gt;?", "--fixed", "--image=dialog-question", "--button=Yes:0",
        "--button=No:1", "--form", "--always-print-result", "--field=Don't ask me again:CHK", "FALSE"}},
      {"yad, Yes", "yad", exitQuestion, 0, "FALSE|\n", MessageBoxAnswer::Yes, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    WriteFakeDialog(folder.path(), c.program, c.status, c.output);
    // A relative folder and an empty entry come first; the search must pass over both and still
    // find the program in the absolute folder behind them.
    const DialogQuestion dialog("relative/bin::" + folder.path());
    ASSERT_EQ(dialog.Program(), folder.File(c.program));
    const auto answer = dialog.Ask(c.question);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->answer, c.answer);
    EXPECT_EQ(answer->dontAskAgain, c.dontAskAgain);
    if (!c.arguments.empty()) EXPECT_EQ(Lines(ReadFileBytes(folder.File("arguments"))), c.arguments);
  }
}

TEST(DialogQuestion, PrefersZenityAndFindsNothingWithoutAProgram) {
  TempDir first;
  TempDir second;
  WriteFakeDialog(first.path(), "yad", 0, "");
  WriteFakeDialog(second.path(), "zenity", 0, "");
  // The yad folder comes first in the path, so this shows that the choice of program outranks the
  // order of folders.
  EXPECT_EQ(DialogQuestion(first.path() + ":" + second.path()).Program(), second.File("zenity"));
  // Only programs that may run; relative folders would mean the working folder.
  const DialogQuestion none("bin:.:" + TempDir().path());
  EXPECT_EQ(none.Program(), "");
  // With no program to run, Ask gives no value instead of making up an answer, which leaves the
  // default to its caller.
  EXPECT_FALSE(none.Ask({"t", "x", true, true}).has_value());
}

}  // namespace
