// A friend's album of 500 pictures opened end to end over loopback, beside
// the same thumbnails made locally by the album code in the same run. bob
// shares the album with alice through the local service; each run alice
// asks for his album list (with a browse, as the pages do), then the
// album's contents, and the time runs until every thumbnail it queued has
// been downloaded from bob's client. The baseline makes the thumbnail of
// each of the same pictures with the album code (CreateMediaItem and
// MakeThumbnail at the album's size), as bob's client did when they were
// added. Each run starts with no thumbnail on alice's side. Figures are
// medians; the goal is a small ratio (the network path adds little).
//
//   albums_bench [pictures] [runs]   defaults: 500, 5
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/Timing.h"
#include "bench/TwoFriends.h"
#include "client/KyCore.h"
#include "peers/BrowseDb.h"
#include "settings/SettingsStore.h"
#include "shares/MediaFolder.h"
#include "shares/MediaImage.h"
#include "shares/MediaItem.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "transfer/TransferTypes.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Median;
using bench::MillisecondsSince;
using localservice::Reachability;
constexpr auto kFailSafe = std::chrono::minutes(10);
constexpr char kAlbum[] = "harbour";
// The size the album code makes its thumbnails at (shares/SharesDbAlbums.cpp).
constexpr int kThumbnailPixels = 80;

bool Check(bool ok, const std::string& what) {
  if (!ok) std::fprintf(stderr, "albums_bench: %s\n", what.c_str());
  return ok;
}

bool WaitFor(const std::function<bool()>& done) { return bench::WaitUntil(done, kFailSafe); }

// A 640 x 480 picture whose colours differ from picture to picture, as JPEG.
bool MakePicture(const std::string& path, int i) {
  BitmapPtr bitmap(FreeImage_Allocate(640, 480, 24));
  if (!bitmap) return false;
  for (unsigned y = 0; y < 480; ++y) {
    BYTE* line = FreeImage_GetScanLine(bitmap.get(), static_cast<int>(y));
    for (unsigned x = 0; x < 640; ++x) {
      line[3 * x] = static_cast<BYTE>(x + i);
      line[3 * x + 1] = static_cast<BYTE>(y * 2 + i * 7);
      line[3 * x + 2] = static_cast<BYTE>((x ^ y) + i * 13);
    }
  }
  return SaveImage(bitmap.get(), path);
}

std::vector<std::string> MakePictures(const std::string& folder, int count) {
  fs::create_directories(folder);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const std::string path = folder + "/picture " + std::to_string(i) + ".jpg";
    if (!MakePicture(path, i)) return {};
    paths.push_back(path);
  }
  return paths;
}

bool ShareAlbum(KyCore& bob, const std::vector<std::string>& pictures) {
  SharesDb* shares = bob.GetDatabase()->GetTable<SharesDb>();
  if (!shares->AddShare(kAlbum, true) || !shares->EnableAccessToShare(kAlbum, SharesDb::kAllGroups, 0, true)) {
    return false;
  }
  for (const std::string& path : pictures) {
    if (shares->AddImage(kAlbum, path, true).empty()) return false;
  }
  return true;
}

// The album code's own thumbnails of the pictures, into folder.
double MakeThumbnailsLocally(const std::vector<std::string>& pictures, const std::string& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto start = Clock::now();
  for (const std::string& path : pictures) {
    const std::shared_ptr<MediaItem> item = CreateMediaItem(path, folder);
    if (!item || !item->MakeThumbnail(kThumbnailPixels, true)) return -1;
  }
  return MillisecondsSince(start);
}

struct Run {
  double list = 0;
  double contents = 0;
  double thumbnails = 0;
  double Total() const { return list + contents + thumbnails; }
};

bool OpenAlbum(KyCore& alice, int pictures, Run& run) {
  fs::remove_all(alice.ToMeFolder() + "/Albums");
  auto start = Clock::now();
  BrowseDb* browse = alice.GetDatabase()->GetTable<BrowseDb>();
  if (!Check(alice.RequestBrowse("bob", false, true), "alice could not ask bob") ||
      !Check(WaitFor([&] {
               KyCore::BrowseRequestState state;
               return alice.GetBrowseRequestState("bob", state) ? state.albumList != 0 : true;
             }),
             "bob's album list never came")) {
    return false;
  }
  const auto albums = browse->GetAlbumsOfUser("bob");
  if (!Check(albums.size() == 1 && albums[0].count == pictures, "bob's album list is not his album")) return false;
  run.list = MillisecondsSince(start);
  // The browse ends by itself; the album waits for nothing of it.
  start = Clock::now();
  if (!Check(alice.RequestAlbumContents("bob", kAlbum), "alice could not ask for the album") ||
      !Check(WaitFor([&] { return !alice.GetAlbumRequestState("bob", kAlbum); }), "the album never came whole")) {
    return false;
  }
  run.contents = MillisecondsSince(start);
  start = Clock::now();
  const TransferQueueKey key{"bob", kTransferKindAlbumItem};
  if (!Check(WaitFor([&] {
               alice.Xfers().PruneTransferSlots();
               if (!alice.Xfers().AreXfersIdle()) alice.Xfers().UpdateXfers();
               return alice.Transfers().Queue().GetQueueLength(key) <= 0 &&
                      !alice.Xfers().GetTransferSlots().ThreadOf(key).has_value();
             }),
             "the thumbnails never all came")) {
    return false;
  }
  run.thumbnails = MillisecondsSince(start);
  int present = 0;
  for (const auto& entry : fs::recursive_directory_iterator(alice.ToMeFolder() + "/Albums")) {
    present += entry.is_regular_file() ? 1 : 0;
  }
  return Check(present == pictures, "only " + std::to_string(present) + " thumbnails arrived");
}

}  // namespace

int main(int argc, char** argv) {
  const int pictures = argc > 1 ? std::atoi(argv[1]) : 500;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (pictures < 1 || runs < 1) {
    std::fprintf(stderr, "usage: albums_bench [pictures >= 1] [runs >= 1]\n");
    return 2;
  }
  bench::TwoFriends friends;
  const std::string program = friends.env.Root() + "/program";
  fs::copy_file(inprocess::kCerts + "/transfer-cert.pem", program + "/cert.pem");
  fs::copy_file(inprocess::kCerts + "/transfer-key.pem", program + "/key1.pem");
  if (!friends.StartWithBob([](localservice::LocalServiceSettings& settings) {
        settings.reachable["alice"] = Reachability::No;
        settings.reachable["bob"] = Reachability::Yes;
      })) {
    return 1;
  }
  const std::vector<std::string> paths = MakePictures(friends.folder.File("pictures"), pictures);
  if (!Check(paths.size() == static_cast<std::size_t>(pictures), "the pictures could not be made") ||
      !Check(ShareAlbum(*friends.bob.core, paths), "bob's album could not be made") || !friends.SignInAlice()) {
    return 1;
  }
  KyCore& alice = *friends.alice.core;
  std::vector<double> list, contents, thumbnails, total, local;
  for (int i = 0; i < runs; ++i) {
    Run run;
    if (!OpenAlbum(alice, pictures, run)) return 1;
    const double made = MakeThumbnailsLocally(paths, friends.folder.File("local-thumbnails"));
    if (!Check(made >= 0, "the local thumbnails could not be made")) return 1;
    list.push_back(run.list);
    contents.push_back(run.contents);
    thumbnails.push_back(run.thumbnails);
    total.push_back(run.Total());
    local.push_back(made);
    std::printf("run %d: list %.1f ms, contents %.1f ms, thumbnails %.1f ms, all %.1f ms; made locally %.1f ms\n",
                i + 1, run.list, run.contents, run.thumbnails, run.Total(), made);
  }
  std::printf("album of %d pictures, %d runs (medians):\n", pictures, runs);
  std::printf("  album list (with the browse)  %9.1f ms\n", Median(list));
  std::printf("  album contents                %9.1f ms\n", Median(contents));
  std::printf("  all thumbnails downloaded     %9.1f ms\n", Median(thumbnails));
  std::printf("  end to end                    %9.1f ms\n", Median(total));
  std::printf("  thumbnails made locally       %9.1f ms\n", Median(local));
  std::printf("  ratio end to end / local      %9.2f\n", Median(total) / Median(local));
  std::printf("  ratio thumbnails only / local %9.2f\n", Median(thumbnails) / Median(local));
  return 0;
}
