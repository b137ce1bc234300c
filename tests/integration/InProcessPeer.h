#pragma once
// A client signed in to the local service inside the process, for the
// integration tests and the benchmarks: its fakes, its controller, its
// sign-in with a configuration folder of its own, and a folder shared with
// all its friends. No test framework here: every step says whether it worked.
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "client/KyCore.h"
#include "platform/HeadlessDesktopUi.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "tests/integration/InProcessClient.h"
#include "tests/support/WaitUntil.h"
#include "transfer/TransferHistoryRow.h"
#include "transfer/TransferQueueKey.h"

namespace inprocess {

// One client of the process: its event loop, control channel and desktop,
// and its controller once it is made; closed in order when it goes.
struct Peer {
  std::unique_ptr<FakeEventLoop> loop = std::make_unique<FakeEventLoop>();
  std::shared_ptr<FakeControlState> control = std::make_shared<FakeControlState>();
  std::shared_ptr<platform::HeadlessDesktopUi> desktop = std::make_shared<platform::HeadlessDesktopUi>();
  std::unique_ptr<KyCore> core;

  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { Close(); }
  void Close() {
    if (!core) return;
    core->RequestClose();
    loop->RunPending();
    core.reset();
  }
};

// Makes the peer's controller with a configuration folder of its own below
// the environment's root (adjust may change its services first) and signs
// it in as user; true once its contact list has come and the session's
// first loads are over.
inline bool SignIn(FakeEnv& env, const localservice::LocalService& service, Peer& peer, const std::string& user,
                   const std::string& hash, const std::function<void(KyCore::Services&)>& adjust = {}) {
  const std::string config = env.Root() + "/" + user + "-config";
  env.SetFolder(platform::Folder::Config, config);
  if (!PointAtService(config, service)) return false;
  KyCore::Services services = FakeServices(*peer.loop, peer.control);
  services.desktop = peer.desktop;
  services.shareWaitStep = std::chrono::milliseconds(1);
  if (adjust) adjust(services);
  peer.core = std::make_unique<KyCore>(std::move(services));
  KyCore& core = *peer.core;
  return core.OnCreate() == 0 && SignInAndSettle(core, user, hash);
}

// n bytes that differ from seed to seed, for files that must arrive byte for byte.
inline std::string Bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Shares the folder with every friend and scans it at once, as a pass of the shares' worker would.
inline bool ShareWithAllFriends(KyCore& core, const std::string& folder) {
  SharesDb* shares = core.GetDatabase()->GetTable<SharesDb>();
  if (!shares->AddShare(folder, false) || !shares->EnableAccessToShare(folder, SharesDb::kAllGroups, 0, false)) {
    return false;
  }
  MutexLock scan(core.SharesLock());
  return shares->RescanAll(false);
}

// The status of the history row of a file moved with a friend (list 1:
// downloads, 2: uploads); -1 without one.
inline int HistoryStatus(KyCore& core, int list, const std::string& name, const std::string& userId) {
  TransferHistoryRow row;
  return core.FindTransferHistoryEntry(list, name, userId, row) ? row.status : -1;
}

// The timer's transfer steps until the queue of key is empty and no thread runs for it.
inline bool RunTransfersToTheEnd(KyCore& core, const TransferQueueKey& key) {
  return WaitUntil(
      [&] {
        core.Xfers().PruneTransferSlots();
        if (!core.Xfers().AreXfersIdle()) core.Xfers().UpdateXfers();
        return core.Transfers().Queue().GetQueueLength(key) <= 0 &&
               !core.Xfers().GetTransferSlots().ThreadOf(key).has_value();
      },
      std::chrono::seconds(120));
}

}  // namespace inprocess
