/*
 * Checks how application settings are kept in settings.dat, mostly by saving through one
 * AppSettings object and loading through a second, or by writing the file's bytes by hand. The
 * file mixes text lines with 4-byte little-endian numbers, and CR LF conversion applies to both.
 * The tests also cover what Load does with old, short, damaged or half-written files, and the
 * state around the file: the server port table, the autostart entry, the user folder, leftover
 * temporaries and the log's access code. Folders are redirected into a temporary directory, so
 * files written by one object are found by the next.
 */
#include "settings/AppSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "base/Logger.h"
#include "platform/AesDataProtection.h"
#include "platform/Folders.h"
#include "platform/XdgAutostart.h"
#include "settings/AppSettingsLogging.h"
#include "settings/SettingsFile.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/FileFixtures.h"
#include "tests/support/TempDir.h"

namespace {

// Gives each test its own configuration, documents and autostart folders. The constructor body may
// use m_dir although it is declared last, because members are built before the body runs.
class AppSettingsTest : public ::testing::Test {
 protected:
  AppSettingsTest() {
    m_env.SetFolder(platform::Folder::Config, m_dir.path() + "/config");
    m_env.SetFolder(platform::Folder::Documents, m_dir.path() + "/docs");
    m_env.SetFolder(platform::Folder::Autostart, m_dir.path() + "/autostart");
  }
  ~AppSettingsTest() override {
  }

  // Each call builds new service objects on the same key path, so a second AppSettings can open
  // what the first one protected. The system autostart folder does not exist until a test creates
  // it.
  AppSettings::Services MakeServices() {
    return {std::make_shared<platform::AesDataProtection>(m_dir.path() + "/config/data-protection.key"),
            std::make_shared<platform::XdgAutostart>(m_dir.path() + "/autostart",
                                                     std::vector<std::string>{m_dir.path() + "/system"})};
  }
  std::string FilePath() const { return m_dir.path() + "/config/settings.dat"; }
  std::string FileBytes() const { return ReadFileBytes(FilePath()); }
  // Creates the folder first, since a test may call this before any AppSettings has saved. A
  // failed ASSERT here ends only this helper, though the test is still marked as failed.
  void WriteFile(const std::string& bytes) {
    std::filesystem::create_directories(m_dir.path() + "/config");
    ASSERT_TRUE(WriteFileBytes(FilePath(), bytes));
  }

  FakeEnv m_env;
  // Initialised from m_env and therefore declared after it. Destruction runs in reverse, so the
  // installer goes before the environment it refers to.
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_dir;
};

// The layout in order: header with the version after the underscore, login state line, four
// numbers (web port first, direct port third, save-address flag fourth), address line, then seven
// numbers. Start on boot is the third of those seven and the server port index the last. State 3
// has no id lines.
const std::string kDefaultFile = CrLf("65245_3\n3\n") + Le32(0) + Le32(0) + Le32(0) + Le32(0) + CrLf("\n") + Le32(0) +
                                 Le32(0) + Le32(1) + Le32(1) + Le32(1) + Le32(0) + Le32(0);

// With no file present, Load writes the defaults and succeeds.
TEST_F(AppSettingsTest, FirstStartWritesTheDefaultsFile) {
  AppSettings settings(MakeServices());
  ASSERT_TRUE(settings.Load());
  EXPECT_EQ(FileBytes(), kDefaultFile);
  struct stat st {};
  ASSERT_EQ(stat(FilePath().c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner alone, as
  // the file can hold a session id.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(settings.GetLoginState(), 3);
  EXPECT_EQ(settings.GetWebPort(), 0);
  EXPECT_TRUE(settings.GetStartOnBoot());
  EXPECT_TRUE(settings.GetUpnp());
  EXPECT_FALSE(settings.GetNoExitQuestion());
  // The stored index is 0, which selects the first port of the default table.
  EXPECT_EQ(settings.GetServerPort(), 7002);
  EXPECT_EQ(settings.GetUserId(), "");

  // Reading back the file just written gives the same bytes on the next save.
  AppSettings again(MakeServices());
  ASSERT_TRUE(again.Load());
  ASSERT_TRUE(again.Save());
  EXPECT_EQ(FileBytes(), kDefaultFile);
}

// 8202 is 0x200A, little-endian 0A 20 00 00. Its first byte is written as 0D 0A, so the field
// takes five bytes in the file, and reading must turn the pair back into one byte.
TEST_F(AppSettingsTest, ALineFeedByteInsideABinaryFieldIsStoredAsCrLf) {
  AppSettings settings(MakeServices());
  settings.SetDirectPort(8202);  // 0x200A
  ASSERT_TRUE(settings.Save());
  std::string bytes = FileBytes();
  std::string expectedStart = CrLf("65245_3\n3\n") + Le32(0) + Le32(0);
  // An ASSERT, because substr below throws if the file is shorter than the expected start.
  ASSERT_EQ(bytes.compare(0, expectedStart.size(), expectedStart), 0);
  EXPECT_EQ(bytes.substr(expectedStart.size(), 5), std::string("\x0D\x0A\x20\x00\x00", 5));
  EXPECT_EQ(bytes.size(), kDefaultFile.size() + 1);

  AppSettings reader(MakeServices());
  ASSERT_TRUE(reader.Load());
  EXPECT_EQ(reader.GetDirectPort(), 8202);
}

// Saves with one object and compares with a second, so the values checked come from the file and
// not from memory.
TEST_F(AppSettingsTest, EveryFieldRoundTripsAtItsLimits) {
  struct Case {
    const char* name;
    int loginState;
    int port;
    bool flag;
    std::string userId;
    std::string address;
  };
  // States 3 and INT_MIN check that ids are dropped for values other than 9. 0x0A0D0A0D is stored
  // as 0D 0A 0D 0A, two line ends inside one number. The accented ids fit Latin-1, the character
  // set of the text lines.
  const Case cases[] = {
      {"zeros", 3, 0, false, "", ""},
      {"largest", 9, INT_MAX, true, "user@example.com", "192.168.1.20"},
      {"smallest", INT_MIN, INT_MIN, true, "", "10.0.0.1"},
      // 0x1A in 8218 would end a reading stream that honours ^Z; 0x0D0A and 0x0A0D are line ends in disguise.
      {"control bytes", 9, 8218, true, "x", "::1"},
      {"crlf inside", 9, 0x0A0D0A0D, true, "caf\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"lone cr", 9, 0x0D0D0D0D, false, "r", "ignored while not saved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings settings(MakeServices());
    settings.SetLoginState(c.loginState);
    // The user id has to be set before the session id, because a changed user id clears the
    // session.
    settings.SetUserId(c.userId);
    settings.SetSessionId("session-" + c.userId);
    settings.SetWebPort(c.port);
    settings.SetFixedPorts(c.flag);
    // The XOR gives the port fields different values, so two fields swapped in the file would
    // show. 8218 becomes 8219 here and 8271 for the HTTP port.
    settings.SetDirectPort(c.port ^ 1);
    settings.SetSaveAddress(c.flag);
    settings.SetAddress(c.address);
    settings.SetHttpPort(c.port ^ 0x55);
    settings.SetUpnp(!c.flag);
    settings.SetNoExitQuestion(c.flag);
    // Off is the opposite of the default, so a field lost on the way would be noticed.
    settings.SetAutostart(false);
    // Moves the port index 0 to 7 steps. INT_MAX gives 7, which wraps in the six-port table to
    // index 1, port 443; 0x0A0D0A0D gives 5, port 53.
    for (int i = 0; i < (c.port & 7); ++i) settings.NextServerPort();
    ASSERT_TRUE(settings.Save());

    AppSettings back(MakeServices());
    ASSERT_TRUE(back.Load());
    EXPECT_EQ(back.GetLoginState(), c.loginState);
    EXPECT_EQ(back.GetWebPort(), c.port);
    EXPECT_EQ(back.GetFixedPorts(), c.flag);
    EXPECT_EQ(back.GetDirectPort(), c.port ^ 1);
    EXPECT_EQ(back.GetSaveAddress(), c.flag);
    // The address is dropped when its save flag is off.
    EXPECT_EQ(back.GetAddress(), c.flag ? c.address : "");
    EXPECT_EQ(back.GetHttpPort(), c.port ^ 0x55);
    EXPECT_EQ(back.GetUpnp(), !c.flag);
    EXPECT_EQ(back.GetNoExitQuestion(), c.flag);
    EXPECT_FALSE(back.GetStartOnBoot());
    EXPECT_EQ(back.GetServerPort(), settings.GetServerPort());
    // Only state 9 has the two id lines in the file, so with other states a fresh object finds
    // both ids empty.
    bool remembered = c.loginState == 9;
    EXPECT_EQ(back.GetUserId(), remembered ? c.userId : "");
    EXPECT_EQ(back.GetSessionId(), remembered ? "session-" + c.userId : "");
  }
}

// The user id is stored readable and the session id only in protected form. The password hash is
// not written, so after a restart it is empty.
TEST_F(AppSettingsTest, RememberedLoginStoresTheSessionIdProtectedAndTheHashNowhere) {
  AppSettings settings(MakeServices());
  settings.SetLoginState(AppSettings::kLoginRemembered);
  settings.SetUserId("alice");
  settings.SetSessionId("s3cr3t-session");
  settings.SetPasswordHash("hash-of-password");
  ASSERT_TRUE(settings.Save());
  std::string bytes = FileBytes();
  EXPECT_NE(bytes.find("alice\r\n"), std::string::npos);
  EXPECT_EQ(bytes.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(bytes.find("hash-of-password"), std::string::npos);

  AppSettings back(MakeServices());
  ASSERT_TRUE(back.Load());
  EXPECT_EQ(back.GetSessionId(), "s3cr3t-session");
  EXPECT_EQ(back.GetPasswordHash(), "");

  // Another user's key cannot open it; the line is then taken as it stands, as
  // for the clear ids of earlier releases, and the login simply fails.
  AppSettings::Services stranger = MakeServices();
  // Only the protection service is replaced; the settings file stays the same.
  stranger.protection = std::make_shared<platform::AesDataProtection>(m_dir.path() + "/other.key");
  AppSettings other(stranger);
  ASSERT_TRUE(other.Load());
  EXPECT_NE(other.GetSessionId(), "s3cr3t-session");
}

// The file has state 9, so two text lines follow it: user id and session id. The last number, 2,
// selects the third default port, 80.
TEST_F(AppSettingsTest, AClearSessionIdOfAnEarlierReleaseIsReadAndProtectedOnTheNextSave) {
  WriteFile(CrLf("65245_3\n9\nbob\nclear-session\n") + Le32(1234) + Le32(0) + Le32(0) + Le32(0) + CrLf("\n") + Le32(0) +
            Le32(0) + Le32(1) + Le32(1) + Le32(1) + Le32(0) + Le32(2));
  AppSettings settings(MakeServices());
  ASSERT_TRUE(settings.Load());
  EXPECT_EQ(settings.GetUserId(), "bob");
  EXPECT_EQ(settings.GetSessionId(), "clear-session");
  EXPECT_EQ(settings.GetWebPort(), 1234);
  EXPECT_EQ(settings.GetServerPort(), 80);
  // Saving without any change is enough to replace the readable session id by its protected form.
  ASSERT_TRUE(settings.Save());
  EXPECT_EQ(FileBytes().find("clear-session"), std::string::npos);
}

// A new object starts in state 3, so the ids set here leave the file equal to the defaults.
TEST_F(AppSettingsTest, LoginStateThreeWritesAndReadsNoIdLines) {
  AppSettings settings(MakeServices());
  settings.SetUserId("carol");
  settings.SetSessionId("abc");
  ASSERT_TRUE(settings.Save());
  EXPECT_EQ(FileBytes(), kDefaultFile);

  // Lines after state 3 are binary fields, even when they look like text.
  WriteFile(CrLf("65245_1\n3\n") + "dave" + Le32(0) + Le32(0) + Le32(0) + CrLf("\n"));
  AppSettings reader(MakeServices());
  ASSERT_TRUE(reader.Load());
  EXPECT_EQ(reader.GetUserId(), "");
  EXPECT_EQ(reader.GetWebPort(), 0x65766164);  // "dave" little-endian
}

// Fields beyond the end of a file keep the values the object already had, here the defaults, and
// Load still succeeds.
TEST_F(AppSettingsTest, OlderVersionsAndShortFilesKeepTheFieldsTheyLack) {
  struct Case {
    const char* name;
    std::string file;
    int webPort;
    bool startOnBoot;
    int serverPort;
    std::string address;
  };
  // Version 1 stops at the address, so start on boot stays on. In the version 2 row the third
  // number after the address is 0, which turns it off. In the cut row 82 is complete and the two
  // stray bytes are dropped. The port index is valid from 0 to 5: 6 and 0xFFFFFFFF, which is -1,
  // fall back to 0 and port 7002, while 5 gives 53.
  const Case cases[] = {
      {"version 1 ends after the address", CrLf("65245_1\n3\n") + Le32(80) + Le32(0) + Le32(0) + Le32(1) + CrLf("h\n"),
       80, true, 7002, "h"},
      {"version 2 has no server index",
       CrLf("65245_2\n3\n") + Le32(81) + Le32(0) + Le32(0) + Le32(0) + CrLf("\n") + Le32(0) + Le32(0) + Le32(0) +
           Le32(1) + Le32(1) + Le32(0),
       81, false, 7002, ""},
      {"cut inside a binary field", CrLf("65245_3\n3\n") + Le32(82) + std::string("\x01\x02", 2), 82, true, 7002, ""},
      {"index 6 reads as 0",
       CrLf("65245_3\n3\n") + Le32(1) + Le32(0) + Le32(0) + Le32(0) + CrLf("\n") + Le32(0) + Le32(0) + Le32(1) +
           Le32(1) + Le32(1) + Le32(0) + Le32(6),
       1, true, 7002, ""},
      {"negative index reads as 0",
       CrLf("65245_3\n3\n") + Le32(1) + Le32(0) + Le32(0) + Le32(0) + CrLf("\n") + Le32(0) + Le32(0) + Le32(1) +
           Le32(1) + Le32(1) + Le32(0) + Le32(0xFFFFFFFF),
       1, true, 7002, ""},
      {"index 5",
       CrLf("65245_3\n3\n") + Le32(1) + Le32(0) + Le32(0) + Le32(0) + CrLf("\n") + Le32(0) + Le32(0) + Le32(1) +
           Le32(1) + Le32(1) + Le32(0) + Le32(5),
       1, true, 53, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.file);
    AppSettings settings(MakeServices());
    ASSERT_TRUE(settings.Load());
    EXPECT_EQ(settings.GetWebPort(), c.webPort);
    EXPECT_EQ(settings.GetStartOnBoot(), c.startOnBoot);
    EXPECT_TRUE(settings.GetUpnp());
    EXPECT_EQ(settings.GetServerPort(), c.serverPort);
    EXPECT_EQ(settings.GetAddress(), c.address);
    EXPECT_EQ(FileBytes(), c.file) << "loading never rewrites an existing file";
  }
}

// A complete first line that is not a known header makes the file unusable. Since Load removes it,
// the next start finds no file and writes the defaults again.
TEST_F(AppSettingsTest, AWrongHeaderDeletesTheFileAndFailsTheLoad) {
  const std::string rest = CrLf("3\n") + Le32(0) + Le32(0) + Le32(0) + Le32(0) + CrLf("\n");
  // Versions 4 and 0 lie outside the accepted range of 1 to 3. "3_65245" has no line end of its
  // own, so it runs into the state line and reads as "3_652453".
  const std::string headers[] = {CrLf("65245_4\n"), CrLf("65245_0\n"), CrLf("65246_3\n"), CrLf("garbage\n"),
                                 CrLf("\n"), "3_65245", "65245-3\r\n"};
  for (const std::string& header : headers) {
    SCOPED_TRACE(header);
    WriteFile(header + rest);
    AppSettings settings(MakeServices());
    EXPECT_FALSE(settings.Load());
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
  }
}

// Unlike a wrong header, each of these texts is the beginning of a valid one without its final
// line feed. Load reports success, changes nothing in memory and leaves the file to its writer.
TEST_F(AppSettingsTest, AFileCutWithinItsHeaderIsBeingWrittenAndIsKept) {
  for (const std::string& partial : {std::string(), std::string("6"), std::string("65245_"), std::string("65245_3"),
                                     std::string("65245_3\r")}) {
    SCOPED_TRACE(partial);
    WriteFile(partial);
    AppSettings settings(MakeServices());
    // Both values differ from the defaults, so a Load that reset the object would be noticed.
    settings.SetWebPort(777);
    settings.SetLoginState(AppSettings::kLoginRemembered);
    EXPECT_TRUE(settings.Load());
    EXPECT_EQ(settings.GetWebPort(), 777);
    EXPECT_EQ(settings.GetLoginState(), AppSettings::kLoginRemembered);
    EXPECT_EQ(FileBytes(), partial);
  }
}

// GetServerPort reads the current port without moving on; NextServerPort moves first and returns
// the new one. After the sixth port the index wraps to 0.
TEST_F(AppSettingsTest, ServerPortsAreTriedInTurn) {
  AppSettings settings(MakeServices());
  std::vector<int> ports = {settings.GetServerPort()};
  for (int i = 0; i < 6; ++i) ports.push_back(settings.NextServerPort());
  EXPECT_EQ(ports, (std::vector<int>{7002, 443, 80, 8000, 8080, 53, 7002}));

  // Another table (the local service's high ports): tried in turn as well,
  // and an index saved for a longer table still names one of its ports.
  for (int i = 0; i < 3; ++i) settings.NextServerPort();  // index 3 of the default table
  // The index stands at 3 when the table shrinks to two ports. 3 modulo 2 is 1, hence 40002, and
  // the next step wraps to 40001.
  ASSERT_TRUE(settings.SetServerPorts({40001, 40002}));
  EXPECT_EQ(settings.GetServerPort(), 40002);
  EXPECT_EQ(settings.NextServerPort(), 40001);
  EXPECT_EQ(settings.NextServerPort(), 40002);
}

// A list is accepted whole or refused whole. It takes 1 to 16 decimal ports from 1 to 65535,
// separated by single commas, without spaces or empty items.
TEST_F(AppSettingsTest, ServerPortTablesAreReadWhole) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<int> ports;
  };
  const Case cases[] = {
      {"7002", true, {7002}},
      {"40001,40002,1,65535", true, {40001, 40002, 1, 65535}},
      {"", false, {}},
      {"7002,", false, {}},
      {",7002", false, {}},
      {"7002, 443", false, {}},
      {"0", false, {}},
      {"65536", false, {}},
      {"-1", false, {}},
      {"99999999999999999999", false, {}},
      {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", false, {}},
  };
  AppSettings settings(MakeServices());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The 9 is a marker: a refused text must leave the caller's vector untouched.
    std::vector<int> ports = {9};
    EXPECT_EQ(AppSettings::ParseServerPorts(c.text, ports), c.ok);
    EXPECT_EQ(ports, c.ok ? c.ports : std::vector<int>{9});
  }
  // SetServerPorts applies the same rule: the valid 80 beside a 0 is not taken either, and the
  // previous table stays in use.
  EXPECT_FALSE(settings.SetServerPorts({}));
  EXPECT_FALSE(settings.SetServerPorts({80, 0}));
  EXPECT_EQ(settings.GetServerPorts(), (std::vector<int>{7002, 443, 80, 8000, 8080, 53}));
}

// Session id and hash belong to one user, so they are cleared when the id changes. Setting the
// same id again keeps them. The comparison is case-sensitive: "Erin" is a different user from
// "erin".
TEST_F(AppSettingsTest, ANewUserIdForgetsTheSessionAndTheHash) {
  AppSettings settings(MakeServices());
  settings.SetUserId("erin");
  settings.SetSessionId("sid");
  settings.SetPasswordHash("hash");
  settings.SetUserId("erin");
  EXPECT_EQ(settings.GetSessionId(), "sid");
  EXPECT_EQ(settings.GetPasswordHash(), "hash");
  settings.SetUserId("Erin");
  EXPECT_EQ(settings.GetSessionId(), "");
  EXPECT_EQ(settings.GetPasswordHash(), "");
}

// Lines are stored in Latin-1. TextToLine cuts the text at the first line break or character that
// does not fit; otherwise the rest of an id could be read as the next field.
TEST_F(AppSettingsTest, TextLinesCannotCarryLineBreaksOrCharactersAboveLatin1) {
  EXPECT_EQ(SettingsFile::TextToLine("eve\r\n9"), "eve");
  // The literal is split in two because c and d are hexadecimal digits and would otherwise be read
  // as part of the \xAC escape.
  EXPECT_EQ(SettingsFile::TextToLine("ab\xE2\x82\xAC" "cd"), "ab");  // the euro sign ends the line
  EXPECT_EQ(SettingsFile::TextToLine("caf\xC3\xA9"), "caf\xE9");
  EXPECT_EQ(SettingsFile::LineToText("caf\xE9"), "caf\xC3\xA9");

  AppSettings settings(MakeServices());
  settings.SetLoginState(AppSettings::kLoginRemembered);
  // Written as it stands, the "3" would occupy the session id's line and shift the fields after
  // it.
  settings.SetUserId("mallory\n3");
  settings.SetSessionId("sid");
  ASSERT_TRUE(settings.Save());
  AppSettings back(MakeServices());
  ASSERT_TRUE(back.Load());
  EXPECT_EQ(back.GetLoginState(), AppSettings::kLoginRemembered);
  EXPECT_EQ(back.GetUserId(), "mallory");
  EXPECT_EQ(back.GetSessionId(), "sid");
}

// The web port is saved before the threads start and does not change afterwards, so a reader that
// gets another value has not read a complete file.
TEST_F(AppSettingsTest, ConcurrentSavesAndLoadsNeverSeeAPartialFile) {
  AppSettings writer(MakeServices());
  writer.SetWebPort(4242);
  ASSERT_TRUE(writer.Save());
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      AppSettings reader(MakeServices());
      for (int i = 0; i < 50; ++i) {
        // Threads 0 and 2 save through the one shared writer, while 1 and 3 each load through an
        // object of their own. Failures go into an atomic flag that is checked after the join.
        if (t % 2 == 0) {
          writer.SetDirectPort(i);
          if (!writer.Save()) failed = true;
        } else if (!reader.Load() || reader.GetWebPort() != 4242) {
          failed = true;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  EXPECT_TRUE(std::filesystem::exists(FilePath()));
  // Saves go through temporary files, and none of them may be left once the writers are done.
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path() + "/config")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// ApplyAutostart returns true when it has put the entry in place and false when start on boot is
// off.
TEST_F(AppSettingsTest, StartOnBootWritesTheUserEntryUnlessASystemOneExists) {
  AppSettings settings(MakeServices());
  settings.SetProgramDir("/opt/quorvel");
  const std::string entry = m_dir.path() + "/autostart/quorvel.desktop";

  EXPECT_TRUE(settings.ApplyAutostart());
  EXPECT_NE(ReadFileBytes(entry).find("Exec=\"/opt/quorvel/quorvel\" \"/startup\""), std::string::npos);

  settings.SetAutostart(false);
  EXPECT_FALSE(settings.ApplyAutostart());
  EXPECT_TRUE(std::filesystem::exists(entry)) << "switching off leaves the entry for the installer";

  // The entry is removed first, so that its absence below proves that SetAutostart did not write
  // it again. The setting itself still reads as on.
  std::filesystem::remove(entry);
  std::filesystem::create_directories(m_dir.path() + "/system");
  ASSERT_TRUE(WriteFileBytes(m_dir.path() + "/system/quorvel.desktop", "[Desktop Entry]\n"));
  settings.SetAutostart(true);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(settings.GetStartOnBoot());
}

// A start-up clears what writers killed mid-way left of the autostart
// entry, even while start on boot is off and the entry is never written.
TEST_F(AppSettingsTest, LoadingClearsWhatDeadWritersLeftOfTheAutostartEntry) {
  std::filesystem::create_directories(m_dir.path() + "/autostart");
  // A temporary's name carries its writer's process id. This id belongs to a process that has
  // ended, so the file can no longer be completed.
  const pid_t dead = DeadProcessId();
  const std::string leftover = m_dir.path() + "/autostart/" + WriterTemporaryName("quorvel.desktop", dead);
  const std::string others = m_dir.path() + "/autostart/" + WriterTemporaryName("other.desktop", dead);
  ASSERT_TRUE(WriteFileBytes(leftover, "[Desktop"));
  ASSERT_TRUE(WriteFileBytes(others, "[Desktop"));
  AppSettings settings(MakeServices());
  ASSERT_TRUE(settings.Load());
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(others)) << "another program's files stay";
}

// The id becomes a folder name, so ids that would lead outside the configuration folder or deeper
// than one level give an empty path.
TEST_F(AppSettingsTest, TheUserFolderIsTheConfigurationFolderAndTheIdOrNothing) {
  AppSettings settings(MakeServices());
  EXPECT_EQ(settings.GetUserDir(), "") << "no user yet";
  settings.SetUserId("frank");
  EXPECT_EQ(settings.GetUserDir(), m_dir.path() + "/config/frank");
  for (const char* id : {"..", "../outside", "a/b"}) {
    settings.SetUserId(id);
    EXPECT_EQ(settings.GetUserDir(), "") << id;
  }
}

TEST_F(AppSettingsTest, LoadClearsDeadWritersTemporariesFromTheConfigurationFolder) {
  WriteFile(kDefaultFile);
  const std::string dead = m_dir.path() + "/config/" + WriterTemporaryName("settings.dat", DeadProcessId());
  // This process is still running, so its temporary counts as being written and has to survive the
  // load.
  const std::string live = m_dir.path() + "/config/" + WriterTemporaryName("settings.dat", getpid());
  ASSERT_TRUE(WriteFileBytes(dead, "half"));
  ASSERT_TRUE(WriteFileBytes(live, "being written"));
  AppSettings settings(MakeServices());
  ASSERT_TRUE(settings.Load());
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(live));
}

// Logging stays off until the configuration folder holds both the enabler file and a matching
// access code. The environment is installed before each InitLogger, and the logger is shut down
// between the two rounds so that the second starts afresh.
TEST_F(AppSettingsTest, TheLogTakesItsAccessCodeFromTheConfigurationFolder) {
  AppSettings settings(MakeServices());
  std::string config = settings.GetAppDataDir();
  ASSERT_EQ(config, m_dir.path() + "/config");
  ASSERT_TRUE(WriteFileBytes(config + "/enabler.ext",
                             MakeEnablerFile("site-code-17", static_cast<std::int64_t>(std::time(nullptr)) + 3600)));

  InstallLoggerEnvironment(settings);
  InitLogger();
  EXPECT_FALSE(IsLogEnabled()) << "no access code is set";
  ShutdownLogger();

  ASSERT_TRUE(WriteFileBytes(config + "/log-access-code", "site-code-17\n"));
  InstallLoggerEnvironment(settings);
  InitLogger();
  EXPECT_TRUE(IsLogEnabled());
  // rfind with position 0 matches only at the very start, which makes this a prefix check.
  EXPECT_EQ(GetLogFilePath().rfind(config + "/logs/", 0), 0u) << GetLogFilePath();
  ShutdownLogger();
  ClearLoggerEnvironment();
}

}  // namespace
