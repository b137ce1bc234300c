// A friend's share browsed end to end, beside its two halves measured alone
// in the same run. bob shares 100k files (100 folders of 1,000) through the
// local service on loopback; alice, in the same process, asks for his full
// listing and the time runs until bob's tree is in her browse database (the
// request over). The halves: bob's listing of the same share made alone
// (SharesDb::GenerateBrowseAnswer, as his answer makes it), and alice's
// reading of the same listing file alone (BrowseDb::ParseBrowseXML). Each
// run starts from an empty tree of bob in alice's database. Figures are
// medians of the runs, with the cores and the load average; the goals are
// end to end <= 1.2 x the two halves, and alice's half <= 3 x bob's.
//
//   browse_e2e_bench [files] [runs]   defaults: 100000, 5
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/MachineLine.h"
#include "bench/Timing.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "peers/ContactInfo.h"
#include "peers/KyContactList.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/DbWriteLock.h"
#include "storage/SqlStatement.h"
#include "bench/TwoFriends.h"
#include "tests/support/FakeControlChannel.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/FakeEventLoop.h"
#include "tests/support/TempDir.h"
#include "tools/local-service/LocalService.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::MillisecondsSince;
constexpr int kFilesPerFolder = 1000;
constexpr auto kFailSafe = std::chrono::minutes(10);

bool Check(bool ok, const std::string& what) {
  if (!ok) std::fprintf(stderr, "browse_e2e_bench: %s\n", what.c_str());
  return ok;
}

bool WaitFor(const std::function<bool()>& done) { return bench::WaitUntil(done, kFailSafe); }

// bob's share: files in folders of kFilesPerFolder, scanned into his database.
bool ShareFiles(KyCore& bob, const std::string& folder, int files) {
  for (int i = 0; i < files; ++i) {
    const std::string dir = folder + "/folder " + std::to_string(i / kFilesPerFolder);
    if (i % kFilesPerFolder == 0) std::filesystem::create_directories(dir);
    WriteFileBytes(dir + "/file " + std::to_string(i) + ".txt", "content of file " + std::to_string(i));
  }
  return inprocess::ShareWithAllFriends(bob, folder);
}

// Empties bob's tree in alice's database and forgets her last browse of him.
bool ForgetBob(KyCore& alice, const std::string& nick) {
  Database& database = *alice.GetDatabase();
  {
    DbWriteLock lock(database);
    SqlStatement clear(lock.Connection(), "DELETE FROM BrowseData WHERE nick=?1;", {nick});
    if (!clear.Run()) return false;
  }
  return database.GetTable<KyContactList>()->ResetContactField("bob", KyContactList::kColLastBrowse);
}

std::int64_t BobsFiles(KyCore& alice, const std::string& nick) {
  BrowseEntry entry;
  return alice.GetDatabase()->GetTable<BrowseDb>()->FindEntry(nick, "bob-shared", entry) ? entry.files : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 0;
  int runs = 0;
  if (!bench::ReadFilesAndRuns(argc, argv, "browse_e2e_bench", kFilesPerFolder, files, runs)) return 2;
  bench::TwoFriends friends;
  if (!friends.StartWithBob()) return 1;
  FakeEnv& env = friends.env;
  TempDir& folder = friends.folder;
  inprocess::Peer& bob = friends.bob;
  inprocess::Peer& alice = friends.alice;
  const auto scanStart = Clock::now();
  if (!Check(ShareFiles(*bob.core, folder.File("bob-shared"), files), "bob's share was not scanned")) return 1;
  std::printf("bob's share of %d files made and scanned in %.0f ms\n", files, MillisecondsSince(scanStart));
  if (!friends.SignInAlice()) return 1;
  ContactInfo contact;
  contact.Reset("bob");
  if (!Check(alice.core->GetDatabase()->GetTable<KyContactList>()->GetUserInfo(contact), "bob is no contact")) return 1;
  const std::string nick = contact.nick;
  const std::string listing = alice.core->GetDatabase()->GetTable<SettingsStore>()->GetServerDir() + "/bob_browse.xml";
  const std::string alone = folder.File("listing.xml");

  const std::string before = bench::MachineLine();
  std::vector<double> endToEnd, generate, parse;
  for (int run = 0; run < runs; ++run) {
    // End to end: the request until bob's tree is in alice's database.
    if (!Check(ForgetBob(*alice.core, nick), "bob's tree could not be emptied")) return 1;
    auto start = Clock::now();
    if (!Check(alice.core->RequestBrowse("bob", false, true), "alice could not ask bob")) return 1;
    KyCore::BrowseRequestState state;
    if (!Check(WaitFor([&] { return !alice.core->GetBrowseRequestState("bob", state); }), "the browse hung")) return 1;
    endToEnd.push_back(MillisecondsSince(start));
    if (!Check(BobsFiles(*alice.core, nick) == files, "alice's tree of bob is not whole")) return 1;
    std::filesystem::copy_file(listing, alone, std::filesystem::copy_options::overwrite_existing);

    // bob's half: the same listing made alone.
    start = Clock::now();
    std::vector<std::string> lines;
    {
      MutexLock shares(bob.core->SharesLock());
      if (!Check(bob.core->GetDatabase()->GetTable<SharesDb>()->GenerateBrowseAnswer("alice", -1, "", lines),
                 "bob's listing could not be made")) {
        return 1;
      }
    }
    generate.push_back(MillisecondsSince(start));

    // alice's half: the same listing file read alone into an empty tree.
    if (!Check(ForgetBob(*alice.core, nick), "bob's tree could not be emptied")) return 1;
    start = Clock::now();
    const int parsed = alice.core->GetDatabase()->GetTable<BrowseDb>()->ParseBrowseXML(alone, "bob");
    parse.push_back(MillisecondsSince(start));
    if (!Check(parsed == 1 && BobsFiles(*alice.core, nick) == files, "the listing alone was not read whole")) return 1;
    env.Advance(std::chrono::seconds(2));
  }

  const double e2e = Median(endToEnd);
  const double gen = Median(generate);
  const double par = Median(parse);
  std::printf(
      "alice browses bob's share of %d files (%ju bytes of listing), median of %d runs; before: %s; after: %s\n", files,
      static_cast<std::uintmax_t>(std::filesystem::file_size(alone)), runs, before.c_str(),
      bench::MachineLine().c_str());
  std::printf("  bob's listing made alone (GenerateBrowseAnswer)   %9.1f ms\n", gen);
  std::printf("  alice's reading alone (ParseBrowseXML)            %9.1f ms   %.2fx bob's (goal <= 3)\n", par,
              par / gen);
  std::printf("  the two halves together                           %9.1f ms\n", gen + par);
  std::printf("  end to end: request to tree in alice's database   %9.1f ms\n", e2e);
  std::printf("  ratio end to end / halves                         %9.2f (goal <= 1.2)\n", e2e / (gen + par));
  return 0;
}
