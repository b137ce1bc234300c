// The hashes of the files in the ToMe folder, the content whose local
// availability changed, finding local copies, and the ToMe change queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/Checksum.h"
#include "peers/BrowseDb.h"
#include "tests/support/UserDatabaseFixture.h"

namespace {

using Table = std::vector<std::vector<std::string>>;

// Runs BrowseDb against a test database and a temporary ToMe folder, with a hash function that
// only makes up checksums. Tests put rows in through UpdateToMeFileHash and a flush, or straight
// by SQL, and then ask BrowseDb what it makes of them.
class BrowseHashesTest : public SharesAndContactsFixture {
 protected:
  BrowseHashesTest() { m_browse = Install<BrowseDb>(); }
  void SetUp() override {
    ASSERT_TRUE(Init());
    m_toMe = m_dir.path() + "/tome";
    std::filesystem::create_directories(m_toMe + "/bob/Music");
    m_browse->SetToMeDir(m_toMe + "/");
    m_browse->SetFileChecksumFunction([this](const std::string& path, std::string& checksum,
                                             const std::shared_ptr<ProgressTracker>&) {
      // Calls are recorded even for a missing file, so the length of m_hashed tells how often
      // hashing was tried. It also ends up in the checksum: the first hash of a.mp3 gives
      // md5-of-a.mp3-1 and a second gives md5-of-a.mp3-2, which makes a rehash visible even when
      // the file was not rewritten.
      m_hashed.push_back(path);
      if (!std::filesystem::exists(path)) return static_cast<int>(kChecksumStopped);
      checksum = "md5-of-" + std::filesystem::path(path).filename().string() + "-" + std::to_string(m_hashed.size());
      return static_cast<int>(kChecksumDone);
    });
  }
  std::string Write(const std::string& relative, const std::string& content) {
    const std::string path = m_toMe + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  FileHashRow Row(const std::string& path, std::int64_t size, std::int64_t modifiedNs) {
    FileHashRow row;
    row.path = path;
    row.size = size;
    row.modifiedNs = modifiedNs;
    return row;
  }
  // Taking empties the list inside BrowseDb, so a call reports just what changed since the one
  // before.
  std::vector<HashSizeKey> Changed() {
    const auto taken = m_browse->TakeChangedHashes();
    return {taken.begin(), taken.end()};
  }

  BrowseDb* m_browse = nullptr;
  std::string m_toMe;
  std::vector<std::string> m_hashed;
};

TEST_F(BrowseHashesTest, ARowIsAddedKeptOrRehashedAndTheContentChangesReported) {
  const std::string a = Write("bob/Music/a.mp3", "12345");
  FileHashRow row = Row(a, 5, 1000);
  ASSERT_EQ(m_browse->UpdateToMeFileHash(row), kChecksumDone);
  const std::string first = row.checksum;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM ToMeFileHashes;"), "0") << "written only when flushed";
  EXPECT_TRUE(Changed().empty()) << "reported only once written";
  ASSERT_TRUE(m_browse->FlushQueuedSql());
  EXPECT_EQ(Rows("SELECT path, checksum, modifiedTime, size, deleted, updated FROM ToMeFileHashes;"),
            (Table{{a, first, "1000", "5", "0", "1"}}));
  EXPECT_EQ(Changed(), (std::vector<HashSizeKey>{{first, 5}}));
  EXPECT_TRUE(m_browse->IsAvailableLocally(first, 5));
  EXPECT_FALSE(m_browse->IsAvailableLocally(first, 6));

  // Unchanged: the stored checksum, no hashing, nothing changed.
  ASSERT_EQ(Exec("UPDATE ToMeFileHashes SET updated=0;"), 0);
  row = Row(a, 5, 1000);
  ASSERT_EQ(m_browse->UpdateToMeFileHash(row), kChecksumDone);
  ASSERT_TRUE(m_browse->FlushQueuedSql());
  EXPECT_EQ(row.checksum, first);
  EXPECT_EQ(m_hashed.size(), 1u);
  // The column was set to 0 by hand above, so the 1 shows that an unchanged file is still
  // confirmed, though nothing is hashed or reported.
  EXPECT_EQ(Query("SELECT updated FROM ToMeFileHashes;"), "1");
  EXPECT_TRUE(Changed().empty());

  // A deleted row of the same file comes back, and its content with it.
  ASSERT_EQ(Exec("UPDATE ToMeFileHashes SET deleted=1;"), 0);
  // The row still holds size 5 and time 1000, so the deleted record matches and is revived without
  // hashing; the number of hashes goes from 1 to 2 only at the next step.
  ASSERT_EQ(m_browse->UpdateToMeFileHash(row), kChecksumDone);
  ASSERT_TRUE(m_browse->FlushQueuedSql());
  EXPECT_EQ(Query("SELECT deleted FROM ToMeFileHashes;"), "0");
  EXPECT_EQ(Changed(), (std::vector<HashSizeKey>{{first, 5}}));

  // Replaced by other content of the same size that carries an older time
  // (a copy that kept its time): hashed again, old and new content reported.
  row = Row(a, 5, 900);
  ASSERT_EQ(m_browse->UpdateToMeFileHash(row), kChecksumDone);
  ASSERT_TRUE(m_browse->FlushQueuedSql());
  EXPECT_NE(row.checksum, first);
  EXPECT_EQ(m_hashed.size(), 2u);
  EXPECT_EQ(Rows("SELECT checksum, modifiedTime, size FROM ToMeFileHashes;"), (Table{{row.checksum, "900", "5"}}));
  auto changed = Changed();
  EXPECT_EQ(changed.size(), 2u);
  // The test relies on no order of the keys and counts each one: md5-of-a.mp3-1 because its
  // content went, md5-of-a.mp3-2 because it arrived, both with size 5.
  EXPECT_EQ(std::count(changed.begin(), changed.end(), HashSizeKey{first, 5}), 1);
  EXPECT_EQ(std::count(changed.begin(), changed.end(), HashSizeKey{row.checksum, 5}), 1);
}

TEST_F(BrowseHashesTest, ASharedFileIsNotHashedAgainAndAMissingOneQueuesNothing) {
  const std::string b = Write("bob/Music/b.mp3", "abc");
  // The share lies inside the ToMe folder, so b.mp3 belongs to both. Path, time 77 and size 3
  // agree with the share's FileHashes row, and its checksum is taken over.
  ASSERT_TRUE(m_shares->AddShare(m_toMe + "/bob", false));
  ASSERT_EQ(
      Exec("INSERT INTO FileHashes (path, checksum, modifiedTime, size) VALUES ('" + b + "', 'shared-md5', 77, 3);"),
      0);
  FileHashRow row = Row(b, 3, 77);
  ASSERT_EQ(m_browse->UpdateToMeFileHash(row), kChecksumDone);
  EXPECT_EQ(row.checksum, "shared-md5");
  EXPECT_TRUE(m_hashed.empty());
  // Another time: the share's checksum no longer describes the file.
  row = Row(b, 3, 78);
  ASSERT_EQ(m_browse->UpdateToMeFileHash(row), kChecksumDone);
  EXPECT_NE(row.checksum, "shared-md5");

  FileHashRow missing = Row(m_toMe + "/bob/gone.mp3", 1, 1);
  EXPECT_EQ(m_browse->UpdateToMeFileHash(missing), kChecksumStopped);
  EXPECT_EQ(missing.checksum, "");
  ASSERT_TRUE(m_browse->FlushQueuedSql());
  // The path b stands here twice, one row for each of the two updates above, and the missing file
  // left none.
  EXPECT_EQ(Column("SELECT path FROM ToMeFileHashes ORDER BY id;"), (std::vector<std::string>{b, b}));
}

TEST_F(BrowseHashesTest, LocalContentCountsInTheToMeFolderAndInLiveSharesOnly) {
  const std::string shared = m_dir.path() + "/Share";
  std::filesystem::create_directories(shared);
  ASSERT_TRUE(m_shares->AddShare(shared, false));
  // Share2/beside.mp3 begins with the same letters as the share's path but is not inside it; a
  // comparison without the closing slash would count it. None of these files exists on disk: the
  // answer comes from the rows alone.
  ASSERT_EQ(Exec("INSERT INTO FileHashes (path, checksum, size) VALUES ('" + shared + "/in.mp3', 'in', 1), ('" +
                 shared + "2/beside.mp3', 'beside', 1), ('" + shared + "/gone.mp3', 'gone', 1);"
                 "UPDATE FileHashes SET deleted=1 WHERE checksum='gone';"
                 "INSERT INTO ToMeFileHashes (path, checksum, size, deleted) VALUES ('/t/x', 'tome', 2, 0), "
                 "('/t/y', 'tome-deleted', 2, 1);"),
            0);
  struct Case {
    const char* checksum;
    std::int64_t size;
    bool available;
  };
  for (const Case& c : {Case{"in", 1, true}, Case{"beside", 1, false}, Case{"gone", 1, false},
                        Case{"tome", 2, true}, Case{"tome-deleted", 2, false}, Case{"in", 2, false}}) {
    EXPECT_EQ(m_browse->IsAvailableLocally(c.checksum, c.size), c.available) << c.checksum << " " << c.size;
  }
  ASSERT_TRUE(m_shares->RemoveShare(shared, false));
  EXPECT_FALSE(m_browse->IsAvailableLocally("in", 1));
}

TEST_F(BrowseHashesTest, LocalCopiesAreFilesUnderTheToMeFolderThatStillHoldTheContent) {
  const std::string own = m_toMe + "/bob/Music/a.mp3";
  const std::string copy = Write("carol/a-copy.mp3", "12345");
  const std::string gone = m_toMe + "/dave/a.mp3";
  const std::string resized = Write("erin/a.mp3", "123");
  const std::string outside = m_dir.path() + "/elsewhere.mp3";
  std::ofstream(outside) << "12345";
  // The three unusable rows go in ahead of the good copy, so a search that simply took the first
  // row added would return one of them.
  ASSERT_EQ(Exec("INSERT INTO ToMeFileHashes (path, checksum, size) VALUES ('" + gone + "', 'c', 5), ('" + resized +
                 "', 'c', 5), ('" + outside + "', 'c', 5), ('" + copy + "', 'c', 5);"),
            0);
  // Recorded rows whose file went, changed size or lies outside are passed over.
  EXPECT_EQ(m_browse->FindLocalCopies("bob\\Music\\a.mp3", "c", 5), copy);
  // Size 0 leaves the size open, and the copy of 5 bytes is found by its checksum.
  EXPECT_EQ(m_browse->FindLocalCopies("bob\\Music\\a.mp3", "c", 0), copy);
  // With no copy known the answer is the file's own place under the ToMe folder, even though
  // nothing is stored there yet.
  EXPECT_EQ(m_browse->FindLocalCopies("bob\\Music\\a.mp3", "unknown", 5), own);
  // Its own place, once recorded and there.
  Write("bob/Music/a.mp3", "12345");
  ASSERT_EQ(Exec("INSERT INTO ToMeFileHashes (path, checksum, size) VALUES ('" + own + "', 'c', 5);"), 0);
  // The file's own place now wins over carol's copy, although its row was added last.
  EXPECT_EQ(m_browse->FindLocalCopies("bob\\Music\\a.mp3", "c", 5), own);
  // A relative path that would leave the folder is refused.
  for (const char* hostile : {"bob\\..\\..\\elsewhere.mp3", "..\\elsewhere.mp3", "bob\\\\a.mp3", ""}) {
    // The checksum c has good copies by now, so the empty answer comes from the path alone. The
    // list covers steps to the parent, an empty part between two separators and an empty path.
    EXPECT_EQ(m_browse->FindLocalCopies(hostile, "c", 5), "") << hostile;
  }
}

TEST_F(BrowseHashesTest, UnconfirmedMarksCoverExactlyTheEntrysLocalCopy) {
  const std::string base = m_toMe + "/bob/";
  // Music2 begins like Music and bobby begins like bob, so a mark for bob's Music that compared
  // bare prefixes would reach c or e as well.
  ASSERT_EQ(Exec("INSERT INTO ToMeFileHashes (path, checksum, size) VALUES ('" + base + "Music/a', 'a', 1), ('" + base +
                 "Music/Rock/b', 'b', 1), ('" + base + "Music2/c', 'c', 1), ('" + base + "Mus_c/d', 'd', 1), ('" +
                 m_toMe + "/bobby/Music/e', 'e', 1);"),
            0);
  BrowseEntry music;
  music.nick = "bob";
  music.path = "Music";
  music.type = BrowseEntry::kFolder;
  // MarkToMeHashesNotUpdated only builds the statements; nothing is marked until RunStatements
  // executes them.
  ASSERT_TRUE(m_browse->RunStatements(m_browse->MarkToMeHashesNotUpdated(music)));
  EXPECT_EQ(Column("SELECT checksum FROM ToMeFileHashes WHERE updated=0 ORDER BY checksum;"),
            (std::vector<std::string>{"a", "b"}));

  BrowseEntry file = music;
  file.path = "Mus_c\\d";
  file.type = BrowseEntry::kFile;
  ASSERT_TRUE(m_browse->RunStatements(m_browse->MarkToMeHashesNotUpdated(file)));
  EXPECT_EQ(Column("SELECT checksum FROM ToMeFileHashes WHERE updated=0 ORDER BY checksum;"),
            (std::vector<std::string>{"a", "b", "d"}));
  file.path = "..\\bobby";
  // A path that leads out of bob's folder gives no statement at all, so bobby's row stays as it
  // is.
  EXPECT_TRUE(m_browse->MarkToMeHashesNotUpdated(file).empty());
}

TEST_F(BrowseHashesTest, TheChangeQueueKeepsOneEventPerPath) {
  auto event = [](const std::string& path, int kind) {
    auto e = std::make_shared<ChangeEvent>();
    e->path = path;
    e->kind = kind;
    return e;
  };
  EXPECT_TRUE(m_browse->QueueChangeEvent(event("/t/a", ChangeEvent::kFileAdded)));
  EXPECT_TRUE(m_browse->QueueChangeEvent(event("/t/b", ChangeEvent::kFileAdded)));
  // The newer event for a path takes the place of the older one and keeps its position, so /t/a
  // stays ahead of /t/b but now reports the removal.
  m_browse->QueueChangeEvent(event("/t/a", ChangeEvent::kFileRemoved));
  // Refused events, here a shared folder's and a null one, return false and leave the queue as it
  // was.
  EXPECT_FALSE(m_browse->QueueChangeEvent(event("/t/c", ChangeEvent::kSharedFolderAdded)));
  EXPECT_FALSE(m_browse->QueueChangeEvent(nullptr));
  const auto events = m_browse->TakeChangeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->path, "/t/a");
  EXPECT_EQ(events[0]->kind, ChangeEvent::kFileRemoved);
  EXPECT_EQ(events[1]->path, "/t/b");
  EXPECT_TRUE(m_browse->TakeChangeEvents().empty());
}

}  // namespace
