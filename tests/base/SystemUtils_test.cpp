#include "base/SystemUtils.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <set>

#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"

namespace {

using boost::posix_time::ptime;

TEST(SystemExcludedNames, Table) {
  struct Case {
    const char* name;
    bool excluded;
  };
  const Case cases[] = {
      {"movie.avi.!qv", true}, {"~lock.doc", true},    {"a.!qv.txt", false}, {"Thumbs.db", true},
      {"Thumbs.db.bak", false}, {"thumbs.db", false},  {".DS_Store", true},   {"._.DS_Store", true},
      {"Thumbs.db:encryptable", true}, {"report~.txt", false},
      // The pattern's anchors also match at line breaks inside a name.
      {"a.!qv\nb", true}, {"a\n~b", true}, {"a\nb", false}, {"caf\xc3\xa9.!qv", true}, {"~caf\xc3\xa9", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsExcludedFile(c.name), c.excluded) << c.name;
}

TEST(SystemFindEntries, SkipsDotsSystemExcludedAndHidden) {
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("plain.txt"), "x"));
  ASSERT_TRUE(WriteFileBytes(dir.File(".hidden"), "x"));
  ASSERT_TRUE(WriteFileBytes(dir.File("Thumbs.db"), "x"));
  ASSERT_EQ(mkdir(dir.File(".hiddendir").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);

  auto listed = [&](bool allowHidden) {
    std::set<std::string> names;
    ShareFileFind finder;
    EXPECT_TRUE(finder.FindFile(dir.path()));
    while (finder.FindNextFile()) {
      if (!IsSkippedFindEntry(finder, allowHidden)) names.insert(finder.GetFileName());
    }
    return names;
  };
  EXPECT_EQ(listed(false), (std::set<std::string>{"plain.txt"}));
  EXPECT_EQ(listed(true), (std::set<std::string>{"plain.txt", ".hidden", ".hiddendir"}));

  ShareFileFind missing;
  EXPECT_FALSE(missing.FindFile(dir.File("nope")));
}

TEST(SystemFolders, EnsureDirectoryCreatesOnlyTheLastLevel) {
  TempDir dir;
  EXPECT_TRUE(EnsureDirectory(dir.File("a")));
  EXPECT_TRUE(EnsureDirectory(dir.File("a")));
  EXPECT_FALSE(EnsureDirectory(dir.File("x/y")));
  ASSERT_TRUE(WriteFileBytes(dir.File("file"), "x"));
  EXPECT_FALSE(EnsureDirectory(dir.File("file")));
  EXPECT_FALSE(EnsureDirectory(""));
}

TEST(SystemFiles, TimeAndSize) {
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("f"), "12345"));
  std::int64_t time = 0, size = 0;
  ASSERT_TRUE(GetFileTimeAndSize(dir.File("f"), time, size));
  EXPECT_EQ(size, 5);
  EXPECT_GT(time, 1600000000);
  EXPECT_FALSE(GetFileTimeAndSize(dir.File("missing"), time, size));
}

TEST(SystemTime, Conversions) {
  using namespace boost::posix_time;
  using boost::gregorian::date;
  EXPECT_EQ(PtimeToUnixTime(ptime(date(1970, 1, 1), milliseconds(1999))), 1);
  EXPECT_EQ(PtimeToUnixTime(ptime(not_a_date_time)), 0);
  EXPECT_EQ(PtimeToUnixTime(ptime(pos_infin)), 2147483647);
  EXPECT_EQ(PtimeToUnixTime(ptime(date(2040, 1, 1))), 2208988800);  // past 2038: 64-bit
  EXPECT_EQ(PtimeToUnixTime(ptime(date(1969, 12, 31), hours(23) + minutes(59) + seconds(59) + milliseconds(500))), 0);
  const std::uint64_t now = GetTimeMs();
  EXPECT_NEAR(static_cast<double>(now / 1000), static_cast<double>(time(nullptr)), 2.0);
}

TEST(SystemOpeners, PassOneArgumentAndRefuseOptionsOrRelativePaths) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("a; rm -rf ~ $(x).txt"), "x"));
  EXPECT_TRUE(OpenWithAssociatedProgram(dir.File("a; rm -rf ~ $(x).txt")));
  EXPECT_TRUE(ShowInExplorer(dir.File("a; rm -rf ~ $(x).txt")));
  ShellOpen("http://127.0.0.1:8099/");
  EXPECT_FALSE(OpenWithAssociatedProgram("--help"));
  EXPECT_FALSE(ShowInExplorer("relative/dir"));
  EXPECT_FALSE(OpenWithAssociatedProgram(""));
  ShellOpen("-x");

  const auto launches = env.Launches();
  ASSERT_EQ(launches.size(), 3u);
  EXPECT_EQ(launches[0], (std::vector<std::string>{"xdg-open", dir.File("a; rm -rf ~ $(x).txt")}));
  EXPECT_EQ(launches[1], (std::vector<std::string>{"xdg-open", dir.path()}));  // a file shows its folder
  EXPECT_EQ(launches[2], (std::vector<std::string>{"xdg-open", "http://127.0.0.1:8099/"}));

  env.SetLaunchResult(false);
  EXPECT_FALSE(OpenWithAssociatedProgram(dir.File("a; rm -rf ~ $(x).txt")));
}

class KeyFile : public ::testing::Test {
 protected:
  void SetUp() override { context = SSL_CTX_new(TLS_server_method()); }
  void TearDown() override { SSL_CTX_free(context); }
  TempDir dir;
  SSL_CTX* context = nullptr;
};

TEST_F(KeyFile, GeneratedPrivateAndReused) {
  const std::string path = dir.File("key.pem");
  ASSERT_TRUE(EnsureRsaKey(path));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string first = ReadFileBytes(path);
  EXPECT_NE(first.find("PRIVATE KEY"), std::string::npos);
  ASSERT_TRUE(EnsureRsaKey(path));
  EXPECT_EQ(ReadFileBytes(path), first);
  EXPECT_TRUE(LoadPrivateKey(context, path));
}

TEST_F(KeyFile, InvalidKeyIsReplaced) {
  const std::string path = dir.File("key.pem");
  ASSERT_TRUE(WriteFileBytes(path, "not a key"));
  EXPECT_TRUE(LoadPrivateKey(context, path));
  EXPECT_NE(ReadFileBytes(path).find("PRIVATE KEY"), std::string::npos);

  ASSERT_TRUE(WriteFileBytes(path, "-----BEGIN PRIVATE KEY-----\ngarbage\n-----END PRIVATE KEY-----\n"));
  EXPECT_TRUE(EnsureRsaKey(path));
  EXPECT_TRUE(LoadPrivateKey(context, path));
}

TEST_F(KeyFile, UnwritableFolderFails) {
  EXPECT_FALSE(EnsureRsaKey(dir.File("missing/key.pem")));
}

}  // namespace
