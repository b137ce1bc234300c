#include "platform/DbusDesktopUi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "tests/support/DesktopBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

using platform::DbusDesktopUi;

// What the desktop layer handed to the client, from the bus thread.
class Calls {
 public:
  void Add(const std::string& call) {
    MutexLock lock(m_mutex);
    m_calls.push_back(call);
  }
  std::vector<std::string> Get() const {
    MutexLock lock(m_mutex);
    return m_calls;
  }

 private:
  mutable Mutex m_mutex;
  std::vector<std::string> m_calls GUARDED_BY(m_mutex);
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DbusDesktopUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!DesktopBus::Available(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(m_bus.Start());
  }

  std::shared_ptr<DbusDesktopUi> Connect(const std::string& dialogPath = "") {
    DbusDesktopUi::Options options;
    options.busAddress = m_bus.Address();
    options.dialogSearchPath = dialogPath;
    options.reporter = [this](const std::string& line) { m_reports.Add(line); };
    return DbusDesktopUi::Connect(std::move(options));
  }
  // Waits until the answer to command holds part; the last answer otherwise.
  bool Shows(const std::string& command, const std::string& part) {
    return WaitUntil([&] { return Has(m_last = m_bus.Command(command), part); }, std::chrono::seconds(20));
  }

  DesktopBus m_bus;
  Calls m_reports;
  std::string m_last;
};

TEST_F(DbusDesktopUiTest, TheTrayItemShowsPresenceAttentionAndItsMenu) {
  auto ui = Connect();
  ASSERT_TRUE(ui);
  Calls commands;
  std::atomic<bool> pauseEnabled{false};
  ui->SetTrayMenu({{1, "Open Quorvel"}, {0, "-"}, {2, "Pause All Transfers", false}, {3, "Exit"}},
                  [&commands](int command) { commands.Add(std::to_string(command)); },
                  [&pauseEnabled] {
                    return std::vector<platform::TrayMenuItem>{
                        {1, "Open Quorvel"}, {0, "-"}, {2, "Pause All Transfers", pauseEnabled.load()}, {3, "Exit"}};
                  });
  ui->SetTrayIcon("offline", "Quorvel is Offline");
  ASSERT_TRUE(Shows("items", ui->ItemServiceName())) << m_last;
  ASSERT_TRUE(Shows("props", "\"IconName\": \"user-offline\"")) << m_last;
  EXPECT_TRUE(Has(m_last, "\"ToolTip\": [\"\", [], \"Quorvel is Offline\", \"\"]")) << m_last;
  EXPECT_TRUE(Has(m_last, "\"Status\": \"Active\"")) << m_last;
  EXPECT_TRUE(Has(m_last, "\"Menu\": \"/MenuBar\"")) << m_last;

  // Presence: the icon and the tooltip change, and the tray is told.
  ui->SetTrayIcon("online", "Quorvel is Online\n2 Friends");
  ASSERT_TRUE(Shows("props", "\"IconName\": \"user-available\"")) << m_last;
  EXPECT_TRUE(Has(m_last, "\"Quorvel is Online\", \"2 Friends\"")) << m_last;
  EXPECT_TRUE(Shows("signals", "[\"NewIcon\"]")) << m_last;
  EXPECT_TRUE(Shows("signals", "[\"NewToolTip\"]")) << m_last;  // the signals may arrive apart

  // A waiting message asks for attention, and reading it ends that.
  ui->SetTrayBlinking(true);
  ASSERT_TRUE(Shows("props", "\"Status\": \"NeedsAttention\"")) << m_last;
  EXPECT_TRUE(Has(m_last, "\"AttentionIconName\": \"mail-unread\"")) << m_last;
  EXPECT_TRUE(Shows("signals", "[\"NewStatus\", \"NeedsAttention\"]")) << m_last;
  ui->SetTrayBlinking(false);
  ASSERT_TRUE(Shows("props", "\"Status\": \"Active\"")) << m_last;

  // The menu as built, then as its owner says when it opens.
  EXPECT_TRUE(Shows("layout", "[3, \"Pause All Transfers\", false, \"standard\"]")) << m_last;
  EXPECT_TRUE(Has(m_last, "[1, \"Open Quorvel\", true, \"standard\"]")) << m_last;
  EXPECT_TRUE(Has(m_last, "[2, \"\", true, \"separator\"]")) << m_last;
  EXPECT_EQ(m_bus.Command("about_to_show"), "{\"ok\": false}") << "nothing changed";
  EXPECT_EQ(m_bus.Command("click 3"), "{\"ok\": true}");
  pauseEnabled = true;
  EXPECT_EQ(m_bus.Command("about_to_show"), "{\"ok\": true}");
  EXPECT_TRUE(Shows("layout", "[3, \"Pause All Transfers\", true, \"standard\"]")) << m_last;

  // Clicks run the commands: a grayed item or a separator runs nothing; the icon runs the first item.
  for (const char* click : {"click 2", "click 3", "click 99", "click 4", "activate"}) {
    EXPECT_EQ(m_bus.Command(click), "{\"ok\": true}") << click;
  }
  ASSERT_TRUE(WaitUntil([&] { return commands.Get().size() >= 3; }));
  EXPECT_EQ(commands.Get(), (std::vector<std::string>{"2", "3", "1"}));
}

TEST_F(DbusDesktopUiTest, APopupIsANotificationWhoseActionsAreItsLinks) {
  auto ui = Connect();
  ASSERT_TRUE(ui);
  Calls links;
  const auto record = [&links](const std::string& link) {
    links.Add(link);
    return link == "quorvel:close";
  };
  // A friend's words: markup, a byte that is not UTF-8, and more than a notification shows.
  std::string text = "a <b>&c \xFF ";
  for (int i = 0; i < 600; ++i) text += "\xC3\xA9";  // é, two bytes each
  ui->ShowPopup(
      {"download", "Download finished", text, {{"quorvel:open_file", "Open"}, {"quorvel:url:100", "Transfers"}}},
      record);
  ASSERT_TRUE(Shows("notifications", "Download finished")) << m_last;
  EXPECT_TRUE(Has(m_last, "\"a &lt;b&gt;&amp;c \xEF\xBF\xBD \xC3\xA9")) << m_last;
  EXPECT_TRUE(Has(m_last, "\xC3\xA9...\"")) << "cut between characters";
  EXPECT_FALSE(Has(m_last, std::string(600 * 2, 'x'))) << m_last;
  EXPECT_TRUE(Has(m_last, "[\"default\", \"Open\", \"0\", \"Open\", \"1\", \"Transfers\"]")) << m_last;
  EXPECT_TRUE(Has(m_last, "\"x-quorvel.download\"]") || Has(m_last, "\"category\": \"x-quorvel.download\"")) << m_last;
  EXPECT_TRUE(Has(m_last, ", 10000]")) << m_last;

  ui->ShowPopup({"im", "Message from bob", "hi", {{"quorvel:close", "Close"}}}, record);
  ASSERT_TRUE(Shows("notifications", "Message from bob")) << m_last;

  // The user chooses: each action reaches its link; other programs' and unknown actions reach nothing.
  for (const char* invoke : {"invoke 1 1", "invoke 1 default", "invoke 1 7", "invoke 1 -1", "invoke 99 0",
                             "invoke 2 0"}) {
    EXPECT_EQ(m_bus.Command(invoke), "{\"ok\": true}") << invoke;
  }
  ASSERT_TRUE(WaitUntil([&] { return links.Get().size() >= 3; }));
  EXPECT_EQ(links.Get(), (std::vector<std::string>{"quorvel:url:100", "quorvel:open_file", "quorvel:close"}));
  // The link that closes its popup has it closed.
  EXPECT_TRUE(Shows("closed", "[2]")) << m_last;
}

// The question goes to the desktop's dialog program; without one the default answer is taken and said.
TEST_F(DbusDesktopUiTest, AsksThroughTheDialogProgramOrTakesTheDefault) {
  TempDir programs;
  ASSERT_TRUE(WriteFileBytes(programs.File("yad"),
                             "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/asked\"\necho 'TRUE|'\nexit 1\n"));
  ASSERT_EQ(chmod(programs.File("yad").c_str(), 0700), 0);
  auto ui = Connect(programs.path());
  ASSERT_TRUE(ui);
  const auto answer = ui->AskQuestion({"Quorvel", "Do you really want to exit Quorvel?", true, true});
  EXPECT_EQ(answer.answer, platform::MessageBoxAnswer::No);
  EXPECT_TRUE(answer.dontAskAgain);
  EXPECT_TRUE(Has(ReadFileBytes(programs.File("asked")), "--text=Do you really want to exit Quorvel?"));

  auto without = Connect(TempDir().path());
  ASSERT_TRUE(without);
  const auto fallback = without->AskQuestion({"Quorvel", "Install?", true, false});
  EXPECT_EQ(fallback.answer, platform::MessageBoxAnswer::Yes);
  bool said = false;
  for (const std::string& line : m_reports.Get()) said = said || Has(line, "no dialog program to ask with");
  EXPECT_TRUE(said);
}

TEST(DbusDesktopUi, NoBusMeansNoLayer) {
  DbusDesktopUi::Options options;
  options.busAddress = "unix:path=/nonexistent/quorvel-test-bus";
  std::string said;
  options.reporter = [&said](const std::string& line) { said += line; };
  EXPECT_EQ(DbusDesktopUi::Connect(std::move(options)), nullptr);
  EXPECT_TRUE(Has(said, "no session bus")) << said;
}

}  // namespace
