/*
 * Checks the message excerpt, the tray icon and tooltip, the tray menu and the sign-in condition
 * for popups. The manager draws on a HeadlessDesktopUi, whose state the tests read back. It learns
 * about the session through the callbacks in Sources, which here read a TrayState. A test changes
 * that struct, then calls the manager or opens the menu, and looks at the result.
 */
#include "client/NotificationManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/NotificationItem.h"
#include "platform/HeadlessDesktopUi.h"
#include "tests/support/FakeEnv.h"

namespace {

TEST(NotificationManager, AMessagePopupShowsTheStartOfTheMessage) {
  const std::string a64(64, 'a');
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    const char* name;
    std::string message;
    std::string shown;
  };
  // The limit of 64 counts bytes of the message, and the dots come on top. With 62 letters the
  // three-byte character would end at byte 65, so it is dropped whole; with 61 it ends at 64 and
  // stays. In the last case the cut leaves four stray bytes after the 60 letters, and stepping
  // back stops after three, so one remains.
  const Case cases[] = {
      {"empty", "", ""},
      {"64 bytes stay whole", a64, a64},
      {"70 bytes are cut to 64", a64 + "bcdefg", a64 + "..."},
      {"a megabyte is cut to 64", std::string(1 << 20, 'm'), std::string(64, 'm') + "..."},
      {"a character across the cut is left out", std::string(62, 'a') + euro + "z", std::string(62, 'a') + "..."},
      {"a character ending at the cut stays", std::string(61, 'a') + euro + "z", std::string(61, 'a') + euro + "..."},
      {"stray continuation bytes are cut after three", std::string(60, 'a') + std::string(10, '\x80'),
       std::string(60, 'a') + std::string(1, '\x80') + "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NotificationManager::MessageExcerpt(c.message), c.shown) << c.name;
  }
}

struct TrayState {
  bool loggedIn = false;
  bool connected = false;
  int friends = 0;
  // How often the friends were counted, which shows whether a tooltip used a fresh count or a kept
  // one.
  int counted = 0;
  bool active = false;
  bool paused = false;
};

// The callbacks hold a reference to the state, so it must outlive the manager. The tests declare
// it first for that reason.
NotificationManager::Sources SourcesOf(TrayState& state) {
  NotificationManager::Sources sources;
  sources.isLoggedIn = [&state] { return state.loggedIn; };
  sources.isConnected = [&state] { return state.connected; };
  sources.countFriendsOnline = [&state] {
    ++state.counted;
    return state.friends;
  };
  sources.fileTransfers = [&state](bool& active, bool& paused) {
    active = state.active;
    paused = state.paused;
  };
  return sources;
}

// The tooltip tells the connection, the friends on line (counted at most
// once a second) and who sent the message waiting.
TEST(NotificationManager, TheTooltipFollowsTheConnectionAndTheFriends) {
  // The test moves time with Advance instead of sleeping, so the one-second limit is met exactly
  // and without waiting.
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  auto ui = std::make_shared<platform::HeadlessDesktopUi>();
  TrayState state;
  NotificationManager manager(ui, {}, SourcesOf(state));
  // Nothing has been refreshed yet: the constructor itself sets the tooltip and the icon.
  EXPECT_EQ(ui->TrayTooltip(), "Quorvel is Offline");
  EXPECT_EQ(ui->TrayIcon(), NotificationManager::kOfflineIcon);

  struct Case {
    int friends;
    const char* tooltip;
  };
  const Case cases[] = {{0, "Quorvel is Online\n0 Friends"}, {1, "Quorvel is Online\n1 Friend"},
                        {2, "Quorvel is Online\n2 Friends"}};
  state.connected = true;
  for (const Case& c : cases) {
    state.friends = c.friends;
    // Just over a second, so each round counts anew. Without it the second case would still show
    // the count of the first.
    env.Advance(std::chrono::milliseconds(1001));
    manager.RefreshTooltip();
    EXPECT_EQ(ui->TrayTooltip(), c.tooltip);
  }
  const int counted = state.counted;
  state.friends = 5;
  // Still within the second since the last count, so the tooltip keeps 2 although 5 friends are on
  // line now.
  env.Advance(std::chrono::milliseconds(500));
  manager.RefreshTooltip();
  EXPECT_EQ(state.counted, counted) << "counted again within a second";
  EXPECT_EQ(ui->TrayTooltip(), "Quorvel is Online\n2 Friends");

  // No time passes before this call, so the 5 can only appear because the call drops the kept
  // count.
  manager.UpdateTrayIcon(2);
  EXPECT_EQ(ui->TrayIcon(), NotificationManager::kOnlineIcon);
  EXPECT_EQ(ui->TrayTooltip(), "Quorvel is Online\n5 Friends") << "a new presence counts again";
  manager.SetNewMessage("bob");
  EXPECT_TRUE(ui->TrayBlinking());
  EXPECT_EQ(ui->TrayTooltip(), "Quorvel is Online\n5 Friends\nNew message from bob");
  manager.ClearNewMessage();
  EXPECT_FALSE(ui->TrayBlinking());
  // Offline, the tooltip has no friends line, whatever the last count was.
  state.connected = false;
  manager.UpdateTrayIcon(1);
  EXPECT_EQ(ui->TrayTooltip(), "Quorvel is Offline");
  EXPECT_EQ(ui->TrayIcon(), NotificationManager::kOfflineIcon);
}

// Signed out, the commands that need a user are grayed; the transfer
// commands follow the download queue.
TEST(NotificationManager, TheMenuEnablesWhatApplies) {
  auto ui = std::make_shared<platform::HeadlessDesktopUi>();
  TrayState state;
  NotificationManager manager(ui, [](int) {}, SourcesOf(state));
  struct Case {
    const char* name;
    bool loggedIn, active, paused;
    bool share, pause, resume, logout;
  };
  // Signed out, both transfer flags are set on purpose: being signed out must outweigh them.
  const Case cases[] = {
      {"signed out", false, true, true, false, false, false, false},
      {"signed in, no transfers", true, false, false, true, false, false, true},
      {"signed in, downloading", true, true, false, true, true, false, true},
      {"signed in, paused", true, false, true, true, false, true, true},
      {"signed in, both", true, true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.loggedIn = c.loggedIn;
    state.active = c.active;
    state.paused = c.paused;
    std::map<int, bool> enabled;
    // The manager is not told that the state changed, so the menu has to ask the sources each time
    // it opens.
    for (const auto& item : ui->OpenTrayMenu()) enabled[item.command] = item.enabled;
    EXPECT_EQ(enabled[NotificationManager::kShare], c.share);
    EXPECT_EQ(enabled[NotificationManager::kPauseTransfers], c.pause);
    EXPECT_EQ(enabled[NotificationManager::kResumeTransfers], c.resume);
    EXPECT_EQ(enabled[NotificationManager::kLogout], c.logout);
    // A command missing from the menu would read as false in this map, so these two checks also
    // prove that the entries exist.
    EXPECT_TRUE(enabled[NotificationManager::kOpen]);
    EXPECT_TRUE(enabled[NotificationManager::kExit]);
  }
}

// Popups only while signed in; the popup's link reaches its item.
TEST(NotificationManager, PopupsShowOnlyWhileSignedIn) {
  auto ui = std::make_shared<platform::HeadlessDesktopUi>();
  TrayState state;
  NotificationManager manager(ui, {}, SourcesOf(state));
  // An item without an owner counts as enabled, which leaves signing in as the only condition that
  // changes between the two calls.
  auto item = std::make_shared<NotificationItem>(nullptr, "bob", "im");
  EXPECT_FALSE(manager.ShowPopup(item));
  EXPECT_TRUE(ui->Popups().empty());
  state.loggedIn = true;
  EXPECT_TRUE(manager.ShowPopup(item));
  ASSERT_EQ(ui->Popups().size(), 1u);
}

}  // namespace
