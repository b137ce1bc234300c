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
    ui.ShowPopup("im", std::string(1000, 'x'), "link" + n, [&clicked](const std::string& link) { clicked.push_back(link); });
    ui.PlaySound("sound" + n);
    ui.AskQuestion("title", "question" + n, true);
  }
  const std::size_t first = kShown - HeadlessDesktopUi::kKeptEntries;

  const auto popups = ui.Popups();
  ASSERT_EQ(popups.size(), HeadlessDesktopUi::kKeptEntries);
  EXPECT_EQ(popups.front().link, "link" + std::to_string(first));
  EXPECT_EQ(popups.back().link, "link" + std::to_string(kShown - 1));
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
  ui.ShowPopup("im", "meet me at the station", "bob", {});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("station"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"im\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("bob"), std::string::npos) << lines[0];
}

}  // namespace
