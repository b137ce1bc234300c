#include "platform/HeadlessDesktopUi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::HeadlessDesktopUi;

// A friend's messages become popups and sounds for as long as the client
// runs: only the latest are kept, and clicks reach the kept ones.
TEST(HeadlessDesktopUi, KeepsOnlyTheLatestPopupsQuestionsAndSounds) {
  HeadlessDesktopUi ui;
  constexpr std::size_t kShown = 3 * HeadlessDesktopUi::kKeptEntries + 1;
  std::vector<std::string> clicked;
  for (std::size_t i = 0; i < kShown; ++i) {
    const std::string n = std::to_string(i);
    ui.ShowPopup({"im", "title", std::string(1000, 'x'), {{"link" + n, "Open"}}},
                 [&clicked](const std::string& link) {
                   clicked.push_back(link);
                   return false;
                 });
    ui.PlaySound("sound" + n);
    ui.AskQuestion({"title", "question" + n, true});
  }
  const std::size_t first = kShown - HeadlessDesktopUi::kKeptEntries;

  const auto popups = ui.Popups();
  ASSERT_EQ(popups.size(), HeadlessDesktopUi::kKeptEntries);
  EXPECT_EQ(popups.front().links.at(0).link, "link" + std::to_string(first));
  EXPECT_EQ(popups.back().links.at(0).link, "link" + std::to_string(kShown - 1));
  const auto sounds = ui.Sounds();
  ASSERT_EQ(sounds.size(), HeadlessDesktopUi::kKeptEntries);
  EXPECT_EQ(sounds.front(), "sound" + std::to_string(first));
  const auto questions = ui.Questions();
  ASSERT_EQ(questions.size(), HeadlessDesktopUi::kKeptEntries);
  EXPECT_EQ(questions.back(), "question" + std::to_string(kShown - 1));

  ASSERT_TRUE(ui.ClickPopup(0));
  ASSERT_TRUE(ui.ClickPopup(HeadlessDesktopUi::kKeptEntries - 1));
  EXPECT_FALSE(ui.ClickPopup(HeadlessDesktopUi::kKeptEntries));
  EXPECT_EQ(clicked, (std::vector<std::string>{"link" + std::to_string(first), "link" + std::to_string(kShown - 1)}));
}

// The report goes to the log: a popup's text may be the start of a message.
TEST(HeadlessDesktopUi, ReportsAPopupWithoutItsText) {
  std::vector<std::string> lines;
  HeadlessDesktopUi ui([&lines](const std::string& line) { lines.push_back(line); });
  ui.ShowPopup({"im", "bob", "meet me at the station", {{"bob", "Open"}}}, {});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("station"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"im\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("bob"), std::string::npos) << lines[0];
}

// A link that says so closes its popup; another leaves it; a link the popup
// does not offer is refused.
TEST(HeadlessDesktopUi, FollowsTheLinkAskedForAndDropsThePopupItClosed) {
  HeadlessDesktopUi ui;
  std::vector<std::string> followed;
  ui.ShowPopup({"download", "Download finished", "a.txt", {{"open", "Open"}, {"close", "Close"}}},
               [&followed](const std::string& link) {
                 followed.push_back(link);
                 return link == "close";
               });
  EXPECT_FALSE(ui.ClickPopup(0, "elsewhere"));
  ASSERT_TRUE(ui.ClickPopup(0));
  EXPECT_EQ(ui.Popups().size(), 1u);
  ASSERT_TRUE(ui.ClickPopup(0, "close"));
  EXPECT_TRUE(ui.Popups().empty());
  EXPECT_EQ(followed, (std::vector<std::string>{"open", "close"}));
}

// Answers are taken in order; the check box counts only where it was offered,
// and a question nobody scripted gets the first button.
TEST(HeadlessDesktopUi, AnswersQuestionsAsScripted) {
  HeadlessDesktopUi ui;
  ui.ScriptAnswer(platform::MessageBoxAnswer::No, true);
  ui.ScriptAnswer(platform::MessageBoxAnswer::Yes, true);
  const auto first = ui.AskQuestion({"t", "exit?", true, true});
  EXPECT_EQ(first.answer, platform::MessageBoxAnswer::No);
  EXPECT_TRUE(first.dontAskAgain);
  const auto second = ui.AskQuestion({"t", "install?", true, false});
  EXPECT_EQ(second.answer, platform::MessageBoxAnswer::Yes);
  EXPECT_FALSE(second.dontAskAgain) << "no check box was shown";
  EXPECT_EQ(ui.AskQuestion({"t", "done", false}).answer, platform::MessageBoxAnswer::Ok);
  EXPECT_EQ(ui.QuestionsOfferingDontAsk(), 1);
}

// The menu as the user sees it comes from its owner when it opens.
TEST(HeadlessDesktopUi, OpeningTheMenuAsksForItsItems) {
  HeadlessDesktopUi ui;
  std::vector<int> chosen;
  ui.SetTrayMenu({{1, "Open"}, {2, "Pause"}}, [&chosen](int command) { chosen.push_back(command); },
                 [] { return std::vector<platform::TrayMenuItem>{{1, "Open"}, {2, "Pause", false}}; });
  EXPECT_TRUE(ui.ChooseMenuCommand(2)) << "as built";
  const auto shown = ui.OpenTrayMenu();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_FALSE(shown[1].enabled);
  EXPECT_FALSE(ui.ChooseMenuCommand(2));
  EXPECT_TRUE(ui.ChooseMenuCommand(1));
  EXPECT_EQ(chosen, (std::vector<int>{2, 1}));
}

}  // namespace
