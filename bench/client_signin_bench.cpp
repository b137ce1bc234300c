// Sign-in of the client against the local service on loopback, beside a bare
// client in the same run: the time from Connect to the session set up (the
// user's database open, the contact list received), the median of 20
// sign-ins each with a configuration of its own, next to a bare TLS connect
// with a "signon" round trip and the opening of a new user database alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "peers/KyContactList.h"
#include "settings/AppSettings.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "bench/Timing.h"
#include "tests/integration/InProcessClient.h"
#include "tests/integration/RawServiceClient.h"
#include "tests/support/FakeControlChannel.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/FakeEventLoop.h"
#include "tests/support/TempDir.h"
#include "tools/local-service/LocalService.h"
#include "transfer/TransferHistory.h"
#include "transfer/TransferHistoryDb.h"
#include "transfer/TransferQueue.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::MillisecondsSince;
constexpr int kRuns = 20;
constexpr auto kFailSafe = std::chrono::seconds(30);
bool WaitFor(const std::function<bool()>& done) { return bench::WaitUntil(done, kFailSafe); }

// The bare round trip: TCP and TLS, "signon", "auth_ok".
bool BareSignOn(int port, double& milliseconds) {
  const auto start = Clock::now();
  RawServiceClient client;
  if (!client.Connect(port) || client.SignOn("bench", "hash-bench").empty()) return false;
  milliseconds = MillisecondsSince(start);
  return true;
}

// A new user database with the tables the client installs, opened and closed.
bool OpenDatabase(const std::string& configDir, double& milliseconds) {
  TransferHistory history;
  TransferQueue queue(history);
  Database database;
  database.InstallTable(std::make_unique<SettingsStore>());
  database.InstallTable(std::make_unique<SharesDb>());
  database.InstallTable(std::make_unique<KyContactList>());
  database.InstallTable(std::make_unique<BrowseDb>());
  database.InstallTable(std::make_unique<TransferHistoryDb>(queue, history));
  std::filesystem::create_directories(configDir);
  const auto start = Clock::now();
  if (!database.Init(configDir, "bench")) return false;
  milliseconds = MillisecondsSince(start);
  database.Close();
  return true;
}

// The client in-process with a configuration of its own, signed in by hand.
bool ClientSignIn(const localservice::LocalService& service, double& milliseconds) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  inprocess::PrepareProgramFolder(env);
  if (!inprocess::PointAtService(env.GetFolder(platform::Folder::Config), service)) return false;
  FakeEventLoop loop;
  auto control = std::make_shared<FakeControlState>();
  KyCore core(inprocess::FakeServices(loop, control));
  if (core.OnCreate() != 0) return false;
  core.SetUserId("bench");
  core.SetPasswordHash("hash-bench");
  core.GetAppSettings()->SetLoginState(AppSettings::kLoginByHand);

  const auto start = Clock::now();
  core.Connect();
  const bool signedIn = WaitFor([&] {
    return core.IsConnected() && core.GetDatabase()->IsInitialized() && core.ContactListsReceived() > 0;
  });
  milliseconds = MillisecondsSince(start);
  core.RequestClose();
  loop.RunPending();
  return signedIn;
}

}  // namespace

int main() {
  TempDir folder;
  const auto service = inprocess::StartService(folder, "bench hash-bench friend\nfriend hash-friend\n");
  if (!service) {
    std::fprintf(stderr, "client_signin_bench: the local service did not start\n");
    return 1;
  }
  const int port = service->BoundPorts().at(0);

  std::vector<double> bare, database, client;
  for (int run = 0; run < kRuns; ++run) {
    double ms = 0;
    if (!BareSignOn(port, ms)) {
      std::fprintf(stderr, "client_signin_bench: the bare sign-on failed\n");
      return 1;
    }
    bare.push_back(ms);
    if (!OpenDatabase(folder.File("db-" + std::to_string(run)), ms)) {
      std::fprintf(stderr, "client_signin_bench: the database did not open\n");
      return 1;
    }
    database.push_back(ms);
    if (!ClientSignIn(*service, ms)) {
      std::fprintf(stderr, "client_signin_bench: the client did not sign in\n");
      return 1;
    }
    client.push_back(ms);
  }

  const double bareMedian = Median(bare);
  const double databaseMedian = Median(database);
  const double clientMedian = Median(client);
  const double baseline = bareMedian + databaseMedian;
  std::printf("sign-in against the local service, median of %d\n", kRuns);
  std::printf("  bare TLS connect + signon round trip   %8.2f ms\n", bareMedian);
  std::printf("  new user database opened               %8.2f ms\n", databaseMedian);
  std::printf("  baseline (the two together)            %8.2f ms\n", baseline);
  std::printf("  client: Connect to session set up      %8.2f ms\n", clientMedian);
  std::printf("  ratio client / baseline                %8.2f (goal <= 1.5)\n", clientMedian / baseline);
  return 0;
}
