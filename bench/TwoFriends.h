#pragma once
// Two friends, bob and alice, each a client in this process signed in to a
// local service on loopback, for the benchmarks that time one friend's work
// for the other; and the command line those benchmarks share.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "tests/integration/InProcessPeer.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"
#include "tools/local-service/LocalService.h"

namespace bench {

// "[files] [runs]", defaults 100000 and 5; false (with the usage) below the minimum.
inline bool ReadFilesAndRuns(int argc, char** argv, const char* program, int minFiles, int& files, int& runs) {
  files = argc > 1 ? std::atoi(argv[1]) : 100000;
  runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (files >= minFiles && runs >= 1) return true;
  std::fprintf(stderr, "usage: %s [files >= %d] [runs >= 1]\n", program, minFiles);
  return false;
}

class TwoFriends {
 public:
  TwoFriends() { inprocess::PrepareProgramFolder(env); }

  // The service (adjust may change its settings first), then bob signed in;
  // alice signs in later, once bob's share is made.
  bool StartWithBob(const std::function<void(localservice::LocalServiceSettings&)>& adjust = {}) {
    service = inprocess::StartService(folder, "alice hash-a bob\nbob hash-b alice\n", 0, adjust);
    return Say(service != nullptr, "the local service did not start") &&
           Say(inprocess::SignIn(env, *service, bob, "bob", "hash-b"), "bob did not sign in");
  }
  bool SignInAlice() {
    return Say(inprocess::SignIn(env, *service, alice, "alice", "hash-a"), "alice did not sign in");
  }

  FakeEnv env;
  ScopedEnvInstaller installed{env};
  TempDir folder;
  std::unique_ptr<localservice::LocalService> service;
  inprocess::Peer bob;
  inprocess::Peer alice;

 private:
  static bool Say(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "%s\n", what);
    return ok;
  }
};

// What alice has of bob's direct port (1 open, 0 closed) once she has his
// address on loopback; -1 before.
inline int AlicesViewOfBobsPort(KyCore& alice) {
  ContactInfo info;
  info.Reset("bob");
  KyContactList* contacts = alice.OpenTable<KyContactList>();
  if (contacts) contacts->GetUserInfo(info);
  return info.ip == "127.0.0.1" ? info.open : -1;
}

}  // namespace bench
