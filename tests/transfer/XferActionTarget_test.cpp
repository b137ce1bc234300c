/*
 * Checks the store where a page leaves an action for a transfer and the transfer later collects
 * it. Post adds an action without waiting, and Take hands it over once to the transfer whose user,
 * direction and file it addresses. Addresses is the matching rule, tested on its own. Time comes
 * from a fake environment, so the expiry of uncollected actions is tested without real waiting.
 */
#include "transfer/XferActionTarget.h"

#include <gtest/gtest.h>

#include "tests/support/FakeEnv.h"
#include "tests/support/LogCapture.h"

namespace {

using Action = XferActionTarget::Action;

class XferActionTargetTest : public ::testing::Test {
 protected:
  // Action lists the file before the user, the reverse of this helper's parameters and of Take.
  // The first 0 is the direction that Take and Addresses are asked for.
  static Action Pause(const std::string& user, const std::string& file, bool matchAll = false) {
    return Action{file, user, 0, TransferAction::kPause, matchAll, 2, 0};
  }

  // Members are built in this order and destroyed in reverse, so the fake environment is installed
  // before m_actions exists and outlives it.
  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  XferActionTarget m_actions;
};

// Two transfers paused one after the other both get their pause, and the
// second page never waits for the first pause to be taken.
TEST_F(XferActionTargetTest, EachTransferGetsItsOwnActionAndPostingNeverWaits) {
  LogCapture log;
  m_actions.Post(Pause("bob", "a.txt"));
  m_actions.Post(Pause("carol", "b.txt"));
  EXPECT_TRUE(m_env.Sleeps().empty());
  EXPECT_EQ(log.Count("Sending event to action on file/folder a.txt for user bob"), 1);
  EXPECT_EQ(m_actions.PendingCount(), 2u);

  EXPECT_FALSE(m_actions.Take("bob", 0, "b.txt")) << "another transfer of the same friend";
  EXPECT_FALSE(m_actions.Take("carol", 1, "b.txt")) << "the other direction";
  // Carol's action was posted second but is taken first: posting order doesn't bind the takers,
  // and the failed takes above removed nothing.
  ASSERT_TRUE(m_actions.Take("carol", 0, "b.txt"));
  const auto taken = m_actions.Take("bob", 0, "a.txt");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->action, TransferAction::kPause);
  EXPECT_FALSE(m_actions.Take("bob", 0, "a.txt")) << "taken once";
  EXPECT_EQ(m_actions.PendingCount(), 0u);
}

TEST_F(XferActionTargetTest, AnActionAddressesFilesByExactNameOrPrefix) {
  struct Case {
    Action action;
    const char* user;
    const char* file;
    bool addressed;
  };
  // User and file compare with letter case. With matchAll the file is a prefix, so "Music" covers
  // "Music\x.mp3", and an empty prefix covers every file of that user but none of another's.
  const Case cases[] = {
      {Pause("bob", "a.txt"), "bob", "a.txt", true},
      {Pause("bob", "a.txt"), "bob", "A.txt", false},
      {Pause("bob", "a.txt"), "Bob", "a.txt", false},
      {Pause("bob", "Music", true), "bob", "Music\\x.mp3", true},
      {Pause("bob", "Music", true), "bob", "music\\x.mp3", false},
      {Pause("bob", "", true), "bob", "anything", true},
      {Pause("bob", "", true), "carol", "anything", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XferActionTarget::Addresses(c.action, c.user, 0, c.file), c.addressed)
        << c.action.user << " " << c.action.file << " -> " << c.user << " " << c.file;
  }
}

TEST_F(XferActionTargetTest, ALaterActionForTheSameFilesReplacesTheEarlier) {
  m_actions.Post(Pause("bob", "a.txt"));
  Action remove = Pause("bob", "a.txt");
  remove.action = TransferAction::kRemove;
  m_actions.Post(remove);
  // A replacement leaves one entry, so the transfer can't collect the outdated pause after the
  // remove.
  EXPECT_EQ(m_actions.PendingCount(), 1u);
  EXPECT_EQ(m_actions.Take("bob", 0, "a.txt")->action, TransferAction::kRemove);
}

TEST_F(XferActionTargetTest, AnActionNobodyTakesInTimeIsDroppedWithALogLine) {
  m_actions.Post(Pause("bob", "a.txt"));
  m_env.Advance(std::chrono::seconds(XferActionTarget::kTimeoutSeconds - 1));
  m_actions.Post(Pause("carol", "b.txt"));
  // Bob's action is now exactly kTimeoutSeconds old and Carol's is one second old, so reaching the
  // limit is already enough to expire.
  m_env.Advance(std::chrono::seconds(1));
  LogCapture log;
  // The last argument is put in front of the timeout line in the log.
  EXPECT_FALSE(m_actions.Take("bob", 0, "a.txt", "B.C.T: "));
  EXPECT_EQ(log.Count("B.C.T: Event for bob on file a.txt timed out!"), 1);
  EXPECT_TRUE(m_actions.Take("carol", 0, "b.txt")) << "a younger action stays";
}

}  // namespace
