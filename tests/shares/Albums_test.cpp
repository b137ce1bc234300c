// Albums over real pictures: adding, captions, order, rescans and hash failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/ThreadRegistry.h"
#include "shares/MediaImage.h"
#include "tests/shares/ScanFixture.h"

namespace {

class AlbumsTest : public ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    // Sends the Documents folder into the test's own directory, so that nothing is written to the
    // user's real one.
    m_env.SetFolder(platform::Folder::Documents, m_dir.path() + "/docs");
    ASSERT_TRUE(m_shares->AddShare("trip", true));
    for (const char* name : {"a.png", "b.png", "c.png"}) {
      // A new FreeImage bitmap is all zeros, so the three files hold the same black picture. The
      // rescan test relies on this when it expects equal hashes for a.png and b.png.
      BitmapPtr bitmap(FreeImage_Allocate(20, 10, 24));
      ASSERT_TRUE(SaveImage(bitmap.get(), m_dir.path() + "/" + name));
    }
  }
  // The names in the album's present order, as the items in memory have it; Column and Query show
  // what the database holds.
  std::vector<std::string> Names() {
    std::vector<std::shared_ptr<MediaItem>> items;
    EXPECT_TRUE(m_shares->GetAlbumItems("trip", items));
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item->GetName());
    return names;
  }
};

TEST_F(AlbumsTest, AddCaptionReorderAndLoadAgain) {
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    EXPECT_EQ(m_shares->AddImage("trip", m_dir.path() + "/" + name, true), name);
  }
  EXPECT_TRUE(m_shares->SetImageCaption("trip", "b.png", "beach", 1));
  EXPECT_TRUE(m_shares->SetAlbumDescription("trip", "summer", 1));
  EXPECT_EQ(m_shares->GetAlbumItem("trip", "b.png")->GetCaption(), "beach");

  // An order must name each item exactly once. Both refusals leave the old order whole, as the
  // check after them shows.
  EXPECT_FALSE(m_shares->SetAlbumOrder("trip", {"c.png", "c.png", "a.png"})) << "a name twice";
  EXPECT_FALSE(m_shares->SetAlbumOrder("trip", {"c.png", "a.png"})) << "one name short";
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
  EXPECT_TRUE(m_shares->SetAlbumOrder("trip", {"c.png", "a.png", "b.png"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"c.png", "a.png", "b.png"}));
  EXPECT_EQ(Column("SELECT name FROM \"album_trip\" ORDER BY position;"),
            (std::vector<std::string>{"c.png", "a.png", "b.png"}));

  // Loading twice keeps one item per row.
  EXPECT_FALSE(m_shares->LoadAlbums());
  EXPECT_FALSE(m_shares->LoadAlbums());
  EXPECT_EQ(Names(), (std::vector<std::string>{"c.png", "a.png", "b.png"}));
  EXPECT_EQ(m_shares->GetAlbumItem("trip", "b.png")->GetCaption(), "beach");
  // The album's row follows the new order: three pictures, with the first of them, c.png, giving
  // the thumbnail name.
  EXPECT_EQ(Query("SELECT number || ' ' || th_name FROM FromMeAlbums WHERE name='trip';"), "3 c.png");

  // A turn is made on a copy, so the row's original flag drops to 0.
  EXPECT_TRUE(m_shares->MoveImage("trip", "a.png", "RROT", ""));
  EXPECT_EQ(Query("SELECT original FROM \"album_trip\" WHERE name='a.png';"), "0");
  EXPECT_TRUE(m_shares->MoveImage("trip", "a.png", "FROMALBUM", ""));
  // FROMALBUM took a.png out, which leaves two of the three items; an unknown operation such as
  // TWIST is refused.
  EXPECT_EQ(m_shares->CountAlbumItems(""), 2);
  EXPECT_FALSE(m_shares->MoveImage("trip", "b.png", "TWIST", ""));
}

TEST_F(AlbumsTest, AFriendsListAlwaysNamesTheFriend) {
  // An empty friend name gives an empty list although the album "trip" exists, as the next line
  // confirms.
  EXPECT_TRUE(m_shares->GetAlbumNames("", 1).empty());
  EXPECT_EQ(m_shares->GetAllAlbumNames().size(), 1u);
}

TEST_F(AlbumsTest, AFileThatCannotBeHashedKeepsItsItemAndRowAndIsHashedAtTheNextScan) {
  const std::string b = m_dir.path() + "/b.png";
  ASSERT_EQ(m_shares->AddImage("trip", m_dir.path() + "/a.png", true), "a.png");
  ASSERT_EQ(m_shares->AddImage("trip", b, false), "b.png");
  SetUnreadable(b);
  // Forgets the files hashed while they were added, so that the count below covers only the
  // rescan; the recorded sleeps are cleared for the same reason.
  TakeHashed();
  m_env.ClearSleeps();
  EXPECT_FALSE(m_shares->LoadAlbums());
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.png", "b.png"}));
  // "0 " is a deleted flag of 0, the separating space and an empty hash: the row stays, but
  // without a checksum.
  EXPECT_EQ(Query("SELECT deleted || ' ' || hash FROM \"album_trip\" WHERE name='b.png';"), "0 ");
  const auto hashed = TakeHashed();
  EXPECT_EQ(std::count(hashed.begin(), hashed.end(), b), 3) << "tried three times";
  // Three tries have two pauses of 200 ms between them and none after the last.
  EXPECT_EQ(m_env.Sleeps(), (std::vector<FakeEnv::Milliseconds>(2, FakeEnv::Milliseconds(200))));

  // Readable again (the writer is done): the next scan hashes it. Both files hold the same picture.
  SetReadable(b);
  EXPECT_FALSE(m_shares->LoadAlbums());
  EXPECT_EQ(Query("SELECT deleted FROM \"album_trip\" WHERE name='b.png';"), "0");
  EXPECT_NE(Query("SELECT hash FROM \"album_trip\" WHERE name='b.png';"), "");
  EXPECT_EQ(Query("SELECT hash FROM \"album_trip\" WHERE name='b.png';"),
            Query("SELECT hash FROM \"album_trip\" WHERE name='a.png';"));
  EXPECT_EQ(m_shares->GetAlbumItem("trip", "b.png")->GetHash(), m_shares->GetAlbumItem("trip", "a.png")->GetHash());
}

// The worker that hashes a large file stores its row while the same album is
// captioned, reordered, edited and read; under ThreadSanitizer any access to
// the shared items outside the album-cache lock shows.
TEST_F(AlbumsTest, TheLargeFileWorkerAndEditsOfTheSameAlbumShareItsItemsSafely) {
  const std::string big = m_dir.path() + "/big.bmp";
  {
    // 1400 x 1300 pixels of 3 bytes make 5,460,000 bytes. The assertion below checks that this is
    // above the large-file limit; otherwise no worker would start.
    BitmapPtr bitmap(FreeImage_Allocate(1400, 1300, 24));
    ASSERT_TRUE(SaveImage(bitmap.get(), big));
  }
  ASSERT_GT(static_cast<std::int64_t>(std::filesystem::file_size(big)), SharesDb::kLargeAlbumFile);
  ASSERT_EQ(m_shares->AddImage("trip", m_dir.path() + "/a.png", true), "a.png");
  ASSERT_EQ(m_shares->AddImage("trip", m_dir.path() + "/b.png", true), "b.png");

  // The worker waits in its checksum until the test holds it, then runs beside the edits.
  std::atomic<bool> go{false};
  // Only the big file waits, so the smaller ones are hashed without delay. The hook refers to the
  // local `go`, so it has to be removed before the test returns, and only once the worker has
  // ended.
  SetHashHook([&](const std::string& path) {
    while (path == big && !go) std::this_thread::yield();
  });
  ASSERT_EQ(m_shares->AddImage("trip", big, true), "big.bmp");
  const ThreadSet workers = ThreadRegistry::Instance().FindThreadsByName("db-album_file-trip-big.bmp");
  ASSERT_EQ(workers.size(), 1u);
  // While the hook holds the worker back it can't finish, so the search by name is sure to meet
  // it. The shared pointer keeps the thread object alive for the GetState and Wait calls below.
  const std::shared_ptr<Halcor::Thread> worker = *workers.begin();
  go = true;

  const std::vector<std::string> orders[] = {{"big.bmp", "a.png", "b.png"}, {"b.png", "a.png", "big.bmp"}};
  // At least three rounds, and then more until the worker has finished, so the edits also run
  // while it stores its row. The order and the turn alternate, so each round changes something:
  // even rounds put big.bmp first and turn a.png right, odd ones turn it back.
  for (int round = 0; round < 3 || worker->GetState() != Halcor::Thread::kFinished; ++round) {
    EXPECT_TRUE(m_shares->SetImageCaption("trip", "big.bmp", "round " + std::to_string(round), 1));
    EXPECT_TRUE(m_shares->SetAlbumOrder("trip", orders[round % 2]));
    EXPECT_TRUE(m_shares->MoveImage("trip", "a.png", round % 2 ? "LROT" : "RROT", ""));
    std::vector<std::shared_ptr<MediaItem>> items;
    EXPECT_TRUE(m_shares->GetAlbumItems("trip", items));
    EXPECT_EQ(items.size(), 3u);
    AlbumInfo info;
    EXPECT_TRUE(m_shares->GetAlbumInfo("trip", info));
  }
  worker->Wait();
  SetHashHook(nullptr);

  // The hash must be in both the item and its row, which shows that no edit running beside the
  // worker wrote an old empty value over it.
  EXPECT_NE(m_shares->GetAlbumItem("trip", "big.bmp")->GetHash(), "");
  EXPECT_NE(Query("SELECT hash FROM \"album_trip\" WHERE name='big.bmp';"), "");
  EXPECT_EQ(Query("SELECT number FROM FromMeAlbums WHERE name='trip';"), "3");
}

}  // namespace
