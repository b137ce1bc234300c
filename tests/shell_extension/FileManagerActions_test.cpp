// "Add To FromMe Folders" run as each file manager runs it, on a folder
// whose name has blanks, quotes, shell signs, a newline and a leading "-":
// the command starts the real client, which finds a client running and hands
// it the folder over the control channel, exactly as it is named.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/ClientProcess.h"
#include "tests/support/RunningClientStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kLimit = std::chrono::seconds(120);

class FileManagerActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file managers find the command on the PATH, as they find it in /usr/bin.
    const char* path = std::getenv("PATH");
    setenv("PATH", (std::string(QUORVEL_CLIENT_FOLDER) + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    fs::create_directories(m_home.RuntimeDir());
    chmod(m_home.RuntimeDir().c_str(), 0700);
    m_client = std::make_unique<RunningClientStandIn>(m_home.RuntimeDir());
    ASSERT_TRUE(m_client->Start());
    m_folder = m_dir.File("-my \"shared\" 'photos' $HOME `id` \\ %f\nsecond line");
    fs::create_directories(m_folder);
  }

  TempDir m_dir;
  ClientHome m_home;
  std::unique_ptr<RunningClientStandIn> m_client;
  std::string m_folder;
};

TEST_F(FileManagerActionsTest, EachIntegrationHandsTheFolderWholeToTheRunningClient) {
  const std::string integrations = QUORVEL_INTEGRATIONS;
  struct Case {
    const char* name;
    std::vector<std::string> runner;
  };
  const Case cases[] = {
      {"desktop entry (Open With)", {"desktop", integrations + "/quorvel-share-folder.desktop", "Desktop Entry"}},
      {"Dolphin service menu",
       {"desktop", integrations + "/quorvel-add-from-me-dolphin.desktop", "Desktop Action addFromMe"}},
      {"Nautilus and Nemo extension", {"python", integrations + "/quorvel_add_from_me.py"}},
  };
  std::size_t handed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {QUORVEL_FILE_MANAGER_RUNNER};
    arguments.insert(arguments.end(), c.runner.begin(), c.runner.end());
    arguments.push_back(m_folder);
    ClientProcess fileManager("/usr/bin/python3", m_home, arguments);
    EXPECT_EQ(fileManager.WaitExit(kLimit), 0);
    ++handed;
    ASSERT_TRUE(WaitUntil([&] { return m_client->SharedFolders().size() >= handed; }));
    EXPECT_EQ(m_client->SharedFolders().size(), handed);
    EXPECT_EQ(m_client->SharedFolders().back(), m_folder);
  }
}

}  // namespace
