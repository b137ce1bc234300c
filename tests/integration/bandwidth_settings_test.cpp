// The user's speed settings as the transfers' limits: read at sign-in from
// the user's database, and taken at once when the preferences page stores
// them; a large setting is not wrapped on its way to bytes per second.
#include <gtest/gtest.h>

#include "client/KyCore.h"
#include "client/KyCoreWebController.h"
#include "tests/integration/InProcessClient.h"
#include "tests/integration/InProcessPeer.h"
#include "transfer/TransferTypes.h"

namespace {

TEST(BandwidthSettings, TheStoredSpeedsLimitTheTransfersWhenStoredAndAtTheNextSignIn) {
  FakeEnv env;
  ScopedEnvInstaller installed{env};
  TempDir folder;
  inprocess::PrepareProgramFolder(env);
  const auto service = inprocess::StartService(folder, "alice hash-a bob\nbob hash-b alice\n");
  ASSERT_TRUE(service);
  const TransferQueueKey key{"alice", kTransferKindFile};
  constexpr std::int64_t kUp = 100 * 1024;
  constexpr std::int64_t kDown = std::int64_t{1} << 32;  // 2^22 KB/s: a 32-bit shift wrapped it to 0
  {
    inprocess::Peer bob;
    ASSERT_TRUE(inprocess::SignIn(env, *service, bob, "bob", "hash-b"));
    EXPECT_EQ(bob.core->Xfers().TransferBandwidth().Share(true, key, nullptr, 0), 0) << "no limit by default";
    EXPECT_EQ(bob.core->Xfers().TransferBandwidth().Share(false, key, nullptr, 0), 0) << "no limit by default";
    KyCoreWebController pages(*bob.core);
    WebController::Preferences preferences = pages.GetPreferences();
    preferences.upSpeed = 100;
    preferences.downSpeed = 1 << 22;
    pages.StorePreferences(preferences);
    EXPECT_EQ(bob.core->Xfers().TransferBandwidth().Share(true, key, nullptr, 0), kUp);
    EXPECT_EQ(bob.core->Xfers().TransferBandwidth().Share(false, key, nullptr, 0), kDown);
  }
  // The client starts again: the limits come from the user's database.
  inprocess::Peer bob;
  ASSERT_TRUE(inprocess::SignIn(env, *service, bob, "bob", "hash-b"));
  EXPECT_EQ(bob.core->Xfers().TransferBandwidth().Share(true, key, nullptr, 0), kUp);
  EXPECT_EQ(bob.core->Xfers().TransferBandwidth().Share(false, key, nullptr, 0), kDown);
}

}  // namespace
