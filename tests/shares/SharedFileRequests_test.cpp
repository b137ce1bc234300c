// A friend asks for a file by the name friends know it by; only a live file
// of a live share that the friend may see is found, and only inside that
// share's folder on the disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "shares/SharesDb.h"
#include "tests/support/LogCapture.h"
#include "tests/support/UserDatabaseFixture.h"

namespace {

// The rows are written straight into the share tables instead of being scanned. Apart from
// outside/passwd the set-up makes folders, not files: a path that is found here is found by its
// row, and a test that needs bytes on the disk writes them itself.
class SharedFileRequestsTest : public SharesAndContactsFixture {
 protected:
  void SetUp() override {
    m_env.SetFolder(platform::Folder::Documents, "");
    ASSERT_TRUE(Init());
    // Bob is in Work and not in Friends, so the grant of data/Private to Friends below does not
    // reach him.
    StoreContact("bob", "Bob", KyContactList::kOnline, {"Work"});

    for (const char* folder : {"data/Music/sub", "data/Private", "data/Gone", "other/Music", "outside"}) {
      std::filesystem::create_directories(Local(folder));
    }
    ASSERT_TRUE(WriteFileBytes(Local("outside/passwd"), "secret"));
    // The link leads to a file that exists, and the row link\passwd is live and granted to bob.
    // Neither an absent file nor an absent row can therefore explain the refusal; it has to come
    // from the link leaving the share's folder.
    std::filesystem::create_directory_symlink(Local("outside"), Local("data/Music/link"));

    AddShare("data/Music", "Work", {{"a.mp3", 0, 0}, {"a_b.mp3", 0, 0}, {"sub", 1, 0}, {"sub\\b.mp3", 0, 0},
                                    {"deleted.mp3", 0, 1}, {"link\\passwd", 0, 0}});
    AddShare("data/Private", "Friends", {{"p.txt", 0, 0}});
    AddShare("other/Music", "Work", {{"x.mp3", 0, 0}});
    AddShare("data/Gone", "Work", {{"g.txt", 0, 0}});
    ASSERT_TRUE(m_shares->RemoveShare(Local("data/Gone"), false));
  }

  std::string Local(const std::string& relative) const { return m_dir.path() + "/" + relative; }

  struct Row {
    std::string inside;  // path inside the share, with backslashes
    int type;
    int deleted;
  };
  // Rows as a scan stores them: the folder's own name, a backslash, the path inside.
  void AddShare(const std::string& folder, const std::string& group, const std::vector<Row>& rows) {
    const std::string path = Local(folder);
    ASSERT_TRUE(m_shares->AddShare(path, false));
    ASSERT_TRUE(m_shares->EnableAccessToShare(path, group, 0, false));
    // For "data/Music" the last slash is at index 4, which leaves "Music". The rows of other/Music
    // therefore start with "Music\" too, although friends ask for them under "Music (2)\".
    const std::string own = folder.substr(folder.rfind('/') + 1);
    for (const Row& row : rows) {
      // Name and parent are the same for each row, since these tests look files up by path. The
      // path goes into the SQL text as it is and must not hold a single quote.
      ASSERT_EQ(Exec("INSERT INTO " + SharesDb::ShareTableName(path) +
                     " (path, name, parent, type, deleted) VALUES ('" + own + "\\" + row.inside + "', 'n', 0, " +
                     std::to_string(row.type) + ", " + std::to_string(row.deleted) + ");"),
                SQLITE_OK);
    }
  }
};

TEST_F(SharedFileRequestsTest, APlainPathInAVisibleShareIsFound) {
  struct Case {
    std::string name;
    std::string user;
    std::string local;
  };
  const Case cases[] = {
      {"Music\\a.mp3", "bob", "data/Music/a.mp3"},
      {"Music\\a_b.mp3", "bob", "data/Music/a_b.mp3"},
      {"Music\\sub\\b.mp3", "bob", "data/Music/sub/b.mp3"},
      // The second folder named Music reaches friends under a name of its own.
      {"Music (2)\\x.mp3", "bob", "other/Music/x.mp3"},
      // The user's own look-ups ("" here) ask no permission.
      {"Private\\p.txt", "", "data/Private/p.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.user.empty() ? m_shares->GetOwnSharedFilePath(c.name)
                             : m_shares->GetSharedFilePathFromFilename(c.name, c.user),
              Local(c.local))
        << c.name;
  }
}

TEST_F(SharedFileRequestsTest, AnythingElseIsRefusedWithALogLine) {
  const std::string longName(300, 'a');
  // Starting at 5 characters and growing by 2, the name ends at 4,097, one past the limit, while
  // its components stay short. The length of the whole is thus the reason to refuse it.
  std::string deep = "Music";
  while (deep.size() <= 4096) deep += "\\d";
  // Strings with a NUL inside need the constructor that takes a length, because the one for a
  // plain literal stops at the first NUL. The literal with the control character is split so that
  // the "a" after \x01 is not read as another hex digit.
  const std::vector<std::pair<std::string, const char*>> names = {
      {"", "empty"},
      {"Music", "a share without a file"},
      {"Music\\", "an empty file name"},
      {"\\Music\\a.mp3", "a leading backslash"},
      {"Music\\\\a.mp3", "an empty component"},
      {"Music\\a.mp3\\", "a trailing backslash"},
      {"Music\\..\\Private\\p.txt", "climbing into another share"},
      {"Music\\sub\\..\\a.mp3", "\"..\" that stays inside"},
      {"Music\\a\\..\\..\\b", "climbing out"},
      {"..\\Music\\a.mp3", "\"..\" as the share"},
      {"Music\\.\\a.mp3", "\".\""},
      {"Music\\.", "\".\" as the file"},
      {"Music\\..", "\"..\" as the file"},
      {"/etc/passwd", "an absolute path"},
      {Local("data/Music/a.mp3"), "the local path itself"},
      {"Music\\/etc/passwd", "an absolute path inside"},
      {"Music/a.mp3", "a slash between share and file"},
      {"Music\\sub/b.mp3", "a slash inside a component"},
      {"C:\\Music\\a.mp3", "a drive"},
      {"\\\\server\\Music\\a.mp3", "a network path"},
      {std::string("Music\\a.mp3\0.txt", 17), "NUL inside the file name"},
      {std::string("Music\0\\a.mp3", 12), "NUL inside the share name"},
      {"music\\a.mp3", "the share's name in other letter case"},
      {"MUSIC\\a.mp3", "the share's name in capitals"},
      {"Music\\A.MP3", "the file's name in other letter case"},
      {"Music (3)\\x.mp3", "a share name that is not handed out"},
      {"Music (2)\\a.mp3", "a file of the other Music"},
      {"Music \\a.mp3", "a blank after the share name"},
      {"Music\\a.mp3 ", "a blank after the file name"},
      {"Music\\\x01" "a.mp3", "a control character"},
      {"Music\\a.mp3\n", "a line break"},
      {"Music\\a%", "LIKE's \"%\""},
      {"Music\\a_mp3", "LIKE's \"_\""},
      {"Music\\deleted.mp3", "a deleted file"},
      {"Music\\sub", "a folder"},
      {"Music\\a.mp3\\x", "a file taken for a folder"},
      {"Private\\p.txt", "a share not granted to the friend"},
      {"Gone\\g.txt", "a removed share"},
      {"Music\\link\\passwd", "a link out of the share"},
      {"Music\\" + longName, "a component longer than a file name may be"},
      {deep, "a name longer than a path may be"},
  };
  for (const auto& [name, what] : names) {
    LogCapture log;
    EXPECT_EQ(m_shares->GetSharedFilePathFromFilename(name, "bob"), "") << what;
    const auto lines = log.Matching("SHARES:: ");
    ASSERT_EQ(lines.size(), 1u) << what;
    EXPECT_TRUE(lines[0].find("SHARES:: Refused the file request \"") != std::string::npos ||
                lines[0] == "SHARES:: Invalid parameters in GetSharedFilePathFromFilename!")
        << what << ": " << lines[0];
    // The 4,097-character name must pass this check as well, so the log line cannot repeat a
    // requested name in full.
    EXPECT_LT(lines[0].size(), 400u) << what;
  }
}

// What an upload answers: the file, a size the friend's listing has wrong,
// or no access.
TEST_F(SharedFileRequestsTest, AnUploadRequestIsAnsweredByTheFileOnTheDisk) {
  ASSERT_TRUE(WriteFileBytes(Local("data/Music/a.mp3"), "12345"));
  // The row a_b.mp3 is live, but a FIFO now stands in its place. Opening one for reading can block
  // until a writer comes, so it has to be recognised by its type.
  ASSERT_EQ(::mkfifo(Local("data/Music/a_b.mp3").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string user;
    std::int64_t size;
    int code;
  };
  // Three answers are told apart: 0 with the path, -3 when bob may have the file but its size
  // differs, and -2 for the rest. The 5-byte a.mp3 gives 0 for a listed size of 5 and -3 for 4.
  const Case cases[] = {
      {"Music\\a.mp3", "bob", 5, 0},
      {"Music\\a.mp3", "bob", 4, -3},                // changed since the listing
      {"Music\\sub\\b.mp3", "bob", 0, -2},           // indexed, but gone from the disk
      {"Music\\a_b.mp3", "bob", 0, -2},              // no regular file any more
      {"Private\\p.txt", "bob", 0, -2},              // not shared with the friend
      {"Music\\..\\Private\\p.txt", "bob", 0, -2},   // refused as a name
      {"Music\\a.mp3", "", 5, -2},                 // an empty id names nobody
  };
  for (const Case& c : cases) {
    const SharesDb::FileRequestAnswer answer = m_shares->AnswerFileRequest(c.name, c.user, c.size);
    EXPECT_EQ(answer.code, c.code) << c.name << " " << c.size;
    EXPECT_EQ(answer.path, c.code == 0 ? Local("data/Music/a.mp3") : "") << c.name;
  }
}

TEST_F(SharedFileRequestsTest, TheFileIsFoundThroughThePathIndex) {
  const std::string sql = SharesDb::FileRowByPathSql(Local("data/Music"));
  const auto plan = Rows("EXPLAIN QUERY PLAN " + sql);
  ASSERT_EQ(plan.size(), 1u);
  // SQLite puts the readable step in the fourth column of its plan. A single row naming the index
  // means one indexed search, where a scan of the table would make requests slower as the share
  // grows.
  EXPECT_NE(plan[0][3].find("USING INDEX IndexFromMePath"), std::string::npos) << plan[0][3];
}

}  // namespace
