#include "base/Logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/SystemUtils.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/FileFixtures.h"
#include "tests/support/NoDescriptorLeft.h"
#include "tests/support/ProbeThread.h"
#include "tests/support/TempDir.h"

namespace {

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureDirectory(dir.File("user"));
    SetLoggerEnvironment({[this] { return dir.path(); }, [this] { return dir.File("user"); },
                          [this] { return userId; }, "Install-Code"});
  }
  void TearDown() override {
    ShutdownLogger();
    SetLoggerEnvironment({});
  }
  void WriteEnabler(const std::string& where, const std::string& bytes) {
    ASSERT_TRUE(WriteFileBytes(where + "/enabler.ext", bytes));
  }
  std::int64_t Later() { return env.UnixTime() + 3600; }

  FakeEnv env;
  ScopedEnvInstaller installed{env};
  TempDir dir;
  std::string userId = "alice";
};

TEST_F(LoggerTest, OffWithoutValidEnabler) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::int64_t now = env.UnixTime();
  const std::vector<Case> cases = {
      {"missing", ""},
      {"expiry equal to now", MakeEnablerFile("alice", now)},
      {"other user", MakeEnablerFile("bob", Later())},
      {"garbage", std::string("\x10not zlib at all!!")},
      {"length zero", MakeEnablerFile("alice", Later(), 0)},
      {"empty id never matches", MakeEnablerFile("", Later())},
  };
  for (const Case& c : cases) {
    if (!c.bytes.empty()) WriteEnabler(dir.path(), c.bytes);
    InitLogger();
    EXPECT_FALSE(IsLogEnabled()) << c.what;
    EXPECT_EQ(GetLogFilePath(), "") << c.what;
    Log("nothing");
  }
  userId = "";
  WriteEnabler(dir.path(), MakeEnablerFile("", Later()));
  InitLogger();
  EXPECT_FALSE(IsLogEnabled()) << "no user and an empty id";
}

TEST_F(LoggerTest, UserModeIgnoresCaseAndWritesStartLines) {
  WriteEnabler(dir.File("user"), MakeEnablerFile("ALICE", Later()));
  InitLogger();
  ASSERT_TRUE(IsLogEnabled());
  const std::string path = GetLogFilePath();
  EXPECT_EQ(path.rfind(dir.File("user/logs/logfile."), 0), 0u) << path;
  Log("SHARES: hello");
  const std::string text = ReadFileBytes(path);
  EXPECT_NE(text.find(" : We are using \""), std::string::npos);
  EXPECT_NE(text.find(" : Client version: 0.87, Build number: 5016\n"), std::string::npos);
  EXPECT_NE(text.find(" : UserID is alice\n"), std::string::npos);
  EXPECT_NE(text.find(" : Running Windows "), std::string::npos);
  EXPECT_NE(text.find(" : SHARES: hello\n"), std::string::npos);

  // A new login session closes the file and evaluates the enabler again.
  userId = "bob";
  InitLogger();
  EXPECT_FALSE(IsLogEnabled());
  EXPECT_NE(ReadFileBytes(path).find(" : End of log\n"), std::string::npos);
}

TEST_F(LoggerTest, InstallationWideModeSurvivesSignIns) {
  WriteEnabler(dir.path(), MakeEnablerFile("install-code", Later()));
  InitLogger();
  ASSERT_TRUE(IsLogEnabled());
  const std::string path = GetLogFilePath();
  EXPECT_EQ(path.rfind(dir.File("logs/logfile."), 0), 0u) << path;
  userId = "carol";
  InitLogger();
  EXPECT_EQ(GetLogFilePath(), path);
  EXPECT_EQ(ReadFileBytes(path).find("End of log"), std::string::npos);
  ShutdownLogger();
  EXPECT_FALSE(IsLogEnabled());
  EXPECT_NE(ReadFileBytes(path).find(" : End of log\n"), std::string::npos);
  Log("after shutdown");
  EXPECT_EQ(ReadFileBytes(path).find("after shutdown"), std::string::npos);
}

TEST_F(LoggerTest, TextFromPeersCannotForgeLines) {
  WriteEnabler(dir.path(), MakeEnablerFile("alice", Later()));
  InitLogger();
  ASSERT_TRUE(IsLogEnabled());
  const std::string path = GetLogFilePath();
  const std::string before = ReadFileBytes(path);
  Log("IM from bob: hi\nMon, 01 Mar 09:05:07 : PEERS: bob is now a friend\r\x1B[2K");
  LogW(u"nick \u00E9\u0007");
  const std::string added = ReadFileBytes(path).substr(before.size());
  const std::string time = FormatLogTime(static_cast<std::time_t>(env.UnixTime()));
  EXPECT_EQ(added, time + " : IM from bob: hi\\nMon, 01 Mar 09:05:07 : PEERS: bob is now a friend\\r\\x1B[2K\n" +
                       time + " : nick \xC3\xA9\\x07\n");
}

TEST_F(LoggerTest, EveryLineIsMaskedThenCutAtItsLimitAndSaysHowMuchWasLeftOut) {
  WriteEnabler(dir.path(), MakeEnablerFile("alice", Later()));
  InitLogger();
  ASSERT_TRUE(IsLogEnabled());
  const std::string path = GetLogFilePath();
  const std::string time = FormatLogTime(static_cast<std::time_t>(env.UnixTime()));
  struct Case {
    const char* what;
    std::string text;
    std::string written;  // the line's text as written
  };
  const std::string eAcute = "\xC3\xA9";
  std::string accents;
  for (int i = 0; i < 3000; ++i) accents += eAcute;
  std::string accentsKept;
  for (int i = 0; i < 2048; ++i) accentsKept += eAcute;
  // One of the names below localhost is the pages' secret host: no line
  // shows one, and none of its labels survives a cut through it.
  const std::string hex = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  const std::string padding(kMaxLogTextBytes - 20, '_');
  const std::vector<Case> cases = {
      {"a line at the limit", std::string(kMaxLogTextBytes, 'q'), std::string(kMaxLogTextBytes, 'q')},
      {"a search query of 100,000 characters", "PEERS: query " + std::string(100000, 'q'),
       "PEERS: query " + std::string(kMaxLogTextBytes - 13, 'q') + "... (95917 bytes left out)"},
      // 4,096 bytes would end inside a character: the cut comes before it.
      {"two-byte characters", "x" + accents, "x" + accentsKept.substr(0, 4094) + "... (1906 bytes left out)"},
      // Escapes take four bytes a byte: what fits of them is kept.
      {"control characters", std::string(5000, '\x01'),
       [] {
         std::string kept;
         for (int i = 0; i < 1024; ++i) kept += "\\x01";
         return kept + "... (3976 bytes left out)";
       }()},
      {"a name below localhost", "Refused a request for the host " + hex + ".localhost.",
       "Refused a request for the host *.localhost."},
      {"a name below localhost at the limit", padding + hex + ".localhost:8099", padding + "*.localhost:8099"},
      // Unmasked, the cut would fall inside the name's first label.
      {"a name below localhost across the limit", padding + "_" + hex + ".localhost:8099/" + std::string(20, 'r'),
       padding + "_*.localhost:8099/rr... (18 bytes left out)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = ReadFileBytes(path).size();
    Log(c.text);
    EXPECT_EQ(ReadFileBytes(path).substr(before), time + " : " + c.written + "\n");
  }
}

TEST(LogExcerptTest, KeepsAShortPrefixOfOutsideText) {
  EXPECT_EQ(LogExcerpt("short"), "short");
  EXPECT_EQ(LogExcerpt(std::string(kLogExcerptBytes, 'a')), std::string(kLogExcerptBytes, 'a'));
  EXPECT_EQ(LogExcerpt(std::string(100000, 'a')), std::string(kLogExcerptBytes, 'a') + "... (99800 bytes left out)");
  // Never half a character: "\xE2\x82\xAC" (the euro sign) starting at byte 3 of a limit of 4.
  EXPECT_EQ(LogExcerpt("abc\xE2\x82\xAC" "def", 4), "abc... (6 bytes left out)");
  // Names below localhost are masked before the cut, so none is cut into an unmasked piece.
  const std::string name = "0f1e2d3c4b5a69788796a5b4c3d2e1f0.localhost";
  EXPECT_EQ(LogExcerpt(std::string(180, 'q') + " " + name, 200), std::string(180, 'q') + " *.localhost");
  EXPECT_EQ(LogExcerpt(std::string(195, 'q') + " " + name + "/x", 200),
            std::string(195, 'q') + " *.lo... (9 bytes left out)");
}

TEST_F(LoggerTest, InitAsksTheSettingsWithoutHoldingTheLogLock) {
  // The settings' getters take the settings' own lock. Were the log's lock
  // held around them, it would no longer be innermost: a thread logging
  // under the settings' lock would deadlock against InitLogger.
  std::vector<std::unique_ptr<ProbeThread>> probes;  // joined once the lock is free again
  bool logLockFree = true;
  int asked = 0;
  const auto probe = [&] {
    ++asked;
    if (!logLockFree) return;
    probes.push_back(std::make_unique<ProbeThread>([] { GetLogFilePath(); }));
    logLockFree = probes.back()->FinishesWithin(std::chrono::seconds(2));
  };
  SetLoggerEnvironment({[&] { probe(); return dir.path(); },
                        [&] { probe(); return dir.File("user"); },
                        [&] { probe(); return userId; },
                        "Install-Code"});
  WriteEnabler(dir.File("user"), MakeEnablerFile("alice", Later()));
  InitLogger();
  EXPECT_TRUE(IsLogEnabled());
  InitLogger();  // again, with a file open
  probes.clear();
  EXPECT_TRUE(logLockFree);
  EXPECT_GT(asked, 0);
}

TEST_F(LoggerTest, LengthByteBeyondTheFileReadsOnlyWhatIsThere) {
  WriteEnabler(dir.path(), MakeEnablerFile("alice", Later(), 255));
  InitLogger();
  EXPECT_TRUE(IsLogEnabled());
}

TEST_F(LoggerTest, LoggingWhileShuttingDownIsSafe) {
  WriteEnabler(dir.path(), MakeEnablerFile("alice", Later()));
  InitLogger();
  ASSERT_TRUE(IsLogEnabled());
  std::atomic<bool> go{true};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      while (go.load()) Log("busy line");
    });
  }
  ShutdownLogger();
  go = false;
  for (auto& w : writers) w.join();
  EXPECT_FALSE(IsLogEnabled());
}

// The log past its size: small limits, a new log file for each use.
class LogRotationTest : public LoggerTest {
 protected:
  void TearDown() override {
    LoggerTest::TearDown();
    SetLogRotation({});
  }
  // A log file of its own (named after the second it began), with these limits.
  std::string StartLog(std::uint64_t maxBytes, int keptFiles) {
    SetLogRotation({maxBytes, keptFiles});
    env.Advance(std::chrono::seconds(1));
    InitLogger();
    EXPECT_TRUE(IsLogEnabled());
    return GetLogFilePath();
  }
  // The texts of the file's lines that contain part; every line must have the log's form.
  static std::vector<std::string> Texts(const std::string& file, const std::string& part) {
    std::vector<std::string> texts;
    std::istringstream in(ReadFileBytes(file));
    for (std::string line; std::getline(in, line);) {
      const std::size_t text = line.find(" : ");
      EXPECT_NE(text, std::string::npos) << "a broken line: " << line;
      if (text == std::string::npos || line.find(part, text) == std::string::npos) continue;
      texts.push_back(line.substr(text + 3));
    }
    return texts;
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
  static std::uintmax_t Size(const std::string& path) { return std::filesystem::file_size(path); }

  void SetUp() override {
    LoggerTest::SetUp();
    WriteEnabler(dir.File("user"), MakeEnablerFile("alice", Later()));
  }
};

TEST_F(LogRotationTest, ALogPastItsSizeGoesOnInANewFileAndKeepsTheNewestOldOnes) {
  const std::string path = StartLog(600, 3);
  for (int i = 0; i < 200; ++i) Log("ROTATION: line " + std::to_string(i));
  Log("ROTATION: the client logs on");
  EXPECT_TRUE(IsLogEnabled());
  EXPECT_EQ(GetLogFilePath(), path) << "the current file keeps its name";
  for (const std::string& file : {path, path + ".1", path + ".2", path + ".3"}) {
    ASSERT_TRUE(Exists(file)) << file;
    EXPECT_LE(Size(file), 600u) << file;
  }
  EXPECT_FALSE(Exists(path + ".4")) << "only three old files are kept";
  // Oldest first, the files hold one unbroken run of lines up to the last one: none lost, none twice.
  std::vector<std::string> texts;
  for (const std::string& file : {path + ".3", path + ".2", path + ".1", path}) {
    for (std::string& text : Texts(file, "ROTATION: ")) texts.push_back(std::move(text));
  }
  ASSERT_GT(texts.size(), 20u);
  EXPECT_EQ(texts.back(), "ROTATION: the client logs on");
  const int first = std::stoi(texts.front().substr(std::string("ROTATION: line ").size()));
  EXPECT_GT(first, 0) << "the oldest file went";
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
    EXPECT_EQ(texts[i], "ROTATION: line " + std::to_string(first + static_cast<int>(i)));
  }
}

TEST_F(LogRotationTest, ARenameThatFailsLeavesTheLogWritingToItsFileUntilItCanRotate) {
  struct Case {
    const char* what;
    int keptFiles;
    const char* blocked;  // the old name that a folder holds
  };
  const Case cases[] = {
      {"the newest old file's name", 1, ".1"},
      {"an older file's name", 2, ".2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = StartLog(600, c.keptFiles);
    const std::string blocked = path + c.blocked;
    // The older name blocks only a second rotation.
    for (int i = 0; c.blocked != std::string(".1") && !Exists(path + ".1") && i < 1000; ++i) Log("ROTATION: filler");
    const std::string oldBefore = Exists(path + ".1") ? ReadFileBytes(path + ".1") : "";
    // A folder with something in it: renaming a file onto it fails.
    ASSERT_TRUE(std::filesystem::create_directories(blocked + "/inside"));
    for (int i = 0; i < 100; ++i) Log("ROTATION: kept " + std::to_string(i));
    EXPECT_TRUE(IsLogEnabled());
    const std::vector<std::string> kept = Texts(path, "ROTATION: kept ");
    ASSERT_EQ(kept.size(), 100u) << "every line went on into the current file";
    for (int i = 0; i < 100; ++i) EXPECT_EQ(kept[i], "ROTATION: kept " + std::to_string(i));
    EXPECT_GT(Size(path), 600u);
    if (!oldBefore.empty()) EXPECT_EQ(ReadFileBytes(path + ".1"), oldBefore) << "no old file was replaced";
    // Once the name is free again, the log rotates after another full size.
    std::filesystem::remove_all(blocked);
    for (int i = 0; i < 100; ++i) Log("ROTATION: later " + std::to_string(i));
    EXPECT_TRUE(std::filesystem::is_regular_file(blocked));
    EXPECT_LE(Size(path), 600u);
    ShutdownLogger();
  }
}

// With no descriptor left (a flood of connections, say) the open of the
// new file fails once the old one is renamed: the lines go on into ".1",
// and the next rotation begins the file at the log's name again, so the
// files keep their sizes and no line is lost.
TEST_F(LogRotationTest, AnOpenThatFailsOnceLeavesTheRotationGoingOn) {
  const std::string path = StartLog(600, 3);
  for (int i = 0; i < 5; ++i) Log("ROTATION: line " + std::to_string(i));
  NoDescriptorLeft limit;
  ASSERT_TRUE(limit.Lowered());
  int line = 5;
  for (; line < 25; ++line) Log("ROTATION: line " + std::to_string(line));
  ASSERT_TRUE(limit.Restore());
  ASSERT_FALSE(Exists(path)) << "the open did not fail";
  for (; line < 300; ++line) Log("ROTATION: line " + std::to_string(line));
  for (const std::string& file : {path, path + ".1", path + ".2", path + ".3"}) {
    ASSERT_TRUE(Exists(file)) << file;
    EXPECT_LE(Size(file), 600u) << file;
  }
  EXPECT_FALSE(Exists(path + ".4"));
  std::vector<std::string> texts;
  for (const std::string& file : {path + ".3", path + ".2", path + ".1", path}) {
    for (std::string& text : Texts(file, "ROTATION: ")) texts.push_back(std::move(text));
  }
  ASSERT_GT(texts.size(), 20u);
  const int first = std::stoi(texts.front().substr(std::string("ROTATION: line ").size()));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i], "ROTATION: line " + std::to_string(first + static_cast<int>(i)));
  }
  EXPECT_EQ(texts.back(), "ROTATION: line 299");
}

// Each session (a start, a sign-in) begins a file of its own; those of the
// newest four are kept, with their old files, and nothing else in the folder goes.
TEST_F(LogRotationTest, OnlyTheNewestSessionsLogsAreKept) {
  std::vector<std::string> sessions;
  for (int i = 0; i < 7; ++i) {
    sessions.push_back(StartLog(600, 2));
    for (int n = 0; n < 30; ++n) Log("ROTATION: session " + std::to_string(i) + " line " + std::to_string(n));
    ASSERT_TRUE(Exists(sessions.back() + ".1")) << i;
  }
  const std::string logs = std::filesystem::path(sessions.back()).parent_path().string();
  const std::string others[] = {logs + "/logfile.txt", logs + "/logfile.1.txt.x", logs + "/notes.txt",
                                logs + "/logfile.1.txt.2.txt"};
  for (const std::string& other : others) ASSERT_TRUE(WriteFileBytes(other, "not a session's log"));
  sessions.push_back(StartLog(600, 2));
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const bool kept = i + 4 >= sessions.size();
    EXPECT_EQ(Exists(sessions[i]), kept) << i;
    if (i + 1 < sessions.size()) EXPECT_EQ(Exists(sessions[i] + ".1"), kept) << i;
  }
  for (const std::string& other : others) EXPECT_TRUE(Exists(other)) << other;
}

TEST_F(LogRotationTest, WritersOnSeveralThreadsLoseNoLineAcrossRotations) {
  const std::string path = StartLog(4096, 100);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Log("ROTATION: writer " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& writer : writers) writer.join();
  std::set<std::string> seen;
  int files = 0;
  for (int n = 0; n <= 100; ++n) {
    const std::string file = n == 0 ? path : path + "." + std::to_string(n);
    if (!Exists(file)) continue;
    ++files;
    EXPECT_LE(Size(file), 4096u) << file;
    for (const std::string& text : Texts(file, "ROTATION: writer ")) EXPECT_TRUE(seen.insert(text).second) << text;
  }
  EXPECT_GT(files, 2);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST(LogLineFormat, EnglishNamesNoYear) {
  const char* saved = std::getenv("TZ");
  const std::string savedTz = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // Monday 1 March 2021, 09:05:07 UTC.
  EXPECT_EQ(FormatLogTime(1614589507), "Mon, 01 Mar 09:05:07");
  if (saved) {
    setenv("TZ", savedTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(ProfileTimerTest, ElapsedAndSinceMark) {
  using std::chrono::milliseconds;
  FakeEnv env;
  ScopedEnvInstaller installed(env);

  ProfileTimer timer("scan");
  ProfileTimer marked("scan");
  env.Advance(milliseconds(2500));
  EXPECT_EQ(timer.FormatLine("step"), "scan step 2.5000 dur 2.5000");
  marked.Mark();
  env.Advance(milliseconds(500));
  EXPECT_EQ(timer.FormatLine("step"), "scan step 3.0000 dur 0.5000");
  EXPECT_EQ(marked.FormatLine("step"), "scan step 3.0000 dur 0.5000");
}

}  // namespace
