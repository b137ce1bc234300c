// Searching a friend and listing a friend's folder for the pages, each
// beside what it is made of, measured in the same run.
//
// Search: bob shares 100k files (100 folders of 1,000; every tenth named a
// photo) through the local service on loopback; alice, in the same process,
// searches him for "photo" and the time runs until his last piece is stored
// (10,000 files in about 30 pieces). Beside it: bob's search alone
// (SharesDb::GenerateSearchXML over the same share, as his answer runs it)
// plus alice's storing of the same files alone (FriendSearch). Goal: end to
// end <= 1.3 x the two.
//
// Listing: bob's folder of 10,000 files, in alice's browse database after a
// browse, asked for by "/908" over HTTP from the real web interface, beside
// BrowseDb::GenerateBrowseXMLForFolder alone for the same folder. Goal:
// <= 1.5 x.
//
// Figures are medians of the runs.
//   search_bench [files] [runs]   defaults: 100000, 5
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/Timing.h"
#include "client/FriendSearch.h"
#include "client/KyCoreBrowseSearchView.h"
#include "peers/BrowseDb.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "bench/TwoFriends.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/TempDir.h"
#include "tests/webui/FakeWebController.h"
#include "tests/webui/TestServer.h"
#include "webui/WebUI.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::MillisecondsSince;
constexpr int kFilesPerFolder = 1000;
constexpr int kListedFolderFiles = 10000;
// Longer than the tests' bound: a share of 100,000 files is made and searched.
constexpr auto kBenchWaitLimit = std::chrono::minutes(10);

bool Check(bool ok, const std::string& what) {
  if (!ok) std::fprintf(stderr, "search_bench: %s\n", what.c_str());
  return ok;
}

// bob's share: files in folders of kFilesPerFolder, every tenth a photo, and
// one folder of kListedFolderFiles for the listing.
void MakeFiles(const std::string& folder, int files) {
  for (int i = 0; i < files; ++i) {
    const std::string dir = folder + "/folder " + std::to_string(i / kFilesPerFolder);
    if (i % kFilesPerFolder == 0) std::filesystem::create_directories(dir);
    const std::string name = (i % 10 == 0 ? "photo " : "file ") + std::to_string(i) + ".txt";
    WriteFileBytes(dir + "/" + name, "content of " + name);
  }
  const std::string big = folder + "/big folder";
  std::filesystem::create_directories(big);
  for (int i = 0; i < kListedFolderFiles; ++i) WriteFileBytes(big + "/item " + std::to_string(i), "item");
}

}  // namespace

int main(int argc, char** argv) {
  int files = 0;
  int runs = 0;
  if (!bench::ReadFilesAndRuns(argc, argv, "search_bench", kFilesPerFolder, files, runs)) return 2;
  bench::TwoFriends friends;
  if (!friends.StartWithBob()) return 1;
  TempDir& folder = friends.folder;
  inprocess::Peer& bob = friends.bob;
  inprocess::Peer& alice = friends.alice;
  const std::string share = folder.File("bob-shared");
  MakeFiles(share, files);
  const int photos = (files + 9) / 10;
  if (!Check(bob.core->GetDatabase()->GetTable<SettingsStore>()->SetInt64("search_result_limit", photos) &&
                 inprocess::ShareWithAllFriends(*bob.core, share),
             "bob's share was not made")) {
    return 1;
  }
  if (!friends.SignInAlice()) return 1;
  KyCore& core = *alice.core;

  // --- Search.
  std::vector<double> endToEnd, search, store;
  // The request until bob's last piece is stored.
  auto wholeSearch = [&] {
    core.ClearSearchState();
    const auto start = Clock::now();
    core.StartSearch("bob", "photo");
    if (!Check(bench::WaitUntil([&] { return core.GetSearchUserCounts().second == 1; }, kBenchWaitLimit),
               "bob's answer did not come")) {
      return false;
    }
    endToEnd.push_back(MillisecondsSince(start));
    return Check(core.GetSearchResults(0, 0).total == static_cast<std::size_t>(photos), "not every photo was found");
  };
  // bob's search alone, then alice's storing of what it found alone.
  auto halves = [&] {
    // On a thread of its own, as bob's answer runs it: a connection of its own, made for the search.
    std::vector<SearchResultRow> found;
    bool searched = false;
    double took = 0;
    std::thread([&] {
      const auto start = Clock::now();
      searched = bob.core->GetDatabase()->GetTable<SharesDb>()->GenerateSearchXML("alice", "PHOTO", found);
      took = MillisecondsSince(start);
    }).join();
    if (!Check(searched, "bob's search failed")) return false;
    search.push_back(took);
    auto start = Clock::now();
    FriendSearch alone;
    alone.Ask("bob", 0);
    alone.TakePiece("bob", 1, std::move(found), 0, [](std::int32_t) {});
    store.push_back(MillisecondsSince(start));
    return Check(alone.Results(0, 0).total == static_cast<std::size_t>(photos), "the files were not stored");
  };
  for (int run = 0; run < runs; ++run) {
    // In turns, so that neither always finds what the other left warm.
    const bool ok = run % 2 == 0 ? wholeSearch() && halves() : halves() && wholeSearch();
    if (!ok) return 1;
  }

  // --- Listing a folder of 10,000 files.
  if (!Check(core.RequestBrowse("bob", false, true), "alice could not browse bob")) return 1;
  KyCore::BrowseRequestState state;
  if (!Check(bench::WaitUntil([&] { return !core.GetBrowseRequestState("bob", state); }, kBenchWaitLimit),
             "the browse hung")) {
    return 1;
  }
  auto controller = std::make_shared<FakeWebController>(folder.path());
  controller->SetSessionId("S");
  TestServer server(std::make_shared<WebUI>(controller, TemplateHost{}, std::make_shared<KyCoreBrowseSearchView>(core)),
                    controller);
  BrowseDb& browse = *core.GetDatabase()->GetTable<BrowseDb>();
  const std::string path = "bob-shared\\big folder";
  std::string listing;
  // The first listing marks the files viewed; the runs list what is seen already.
  if (!Check(browse.GenerateBrowseXMLForFolder("bob", path, &listing, false, 0), "the folder was not listed")) return 1;
  std::vector<double> page, alone;
  std::size_t bytes = 0;
  // A listing takes some tens of milliseconds: more runs make a steadier median.
  const int listings = 4 * runs;
  for (int run = 0; run < listings; ++run) {
    auto start = Clock::now();
    const auto reply =
        HttpGet(server.Port(), "/908?user=bob&path=bob-shared/big%20folder", {controller->SessionCookie()});
    page.push_back(MillisecondsSince(start));
    if (!Check(reply && reply->status == 200 && reply->body.find("item 9999") != std::string::npos,
               "\"/908\" did not list the folder")) {
      return 1;
    }
    bytes = reply->body.size();

    start = Clock::now();
    listing.clear();
    browse.GenerateBrowseXMLForFolder("bob", path, &listing, false, 0);
    alone.push_back(MillisecondsSince(start));
  }

  const double e2e = Median(endToEnd);
  const double gen = Median(search);
  const double kept = Median(store);
  std::printf("alice searches bob's share of %d files for \"photo\" (%d found), median of %d runs\n", files, photos,
              runs);
  std::printf("  bob's search alone (GenerateSearchXML)            %9.1f ms\n", gen);
  std::printf("  alice's storing of the files alone                %9.1f ms\n", kept);
  std::printf("  the two together                                  %9.1f ms\n", gen + kept);
  std::printf("  end to end: request to the last piece stored      %9.1f ms\n", e2e);
  std::printf("  ratio end to end / the two                        %9.2f (goal <= 1.3)\n", e2e / (gen + kept));
  const double web = Median(page);
  const double db = Median(alone);
  std::printf("a folder of %d files listed for the pages (%zu bytes), median of %d runs\n", kListedFolderFiles, bytes,
              listings);
  std::printf("  GenerateBrowseXMLForFolder alone                  %9.1f ms\n", db);
  std::printf("  \"/908\" over HTTP                                  %9.1f ms\n", web);
  std::printf("  ratio \"/908\" / alone                              %9.2f (goal <= 1.5)\n", web / db);
  return 0;
}
