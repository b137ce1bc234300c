/*
 * Checks that WriteFileAtomically puts a whole file in place or leaves the old state alone, and
 * that temporaries of dead writers are cleared away. The tests plant temporaries whose names carry
 * a process id and then compare the full folder listing, so a stray file is noticed as well as a
 * missing one.
 */
#include "platform/AtomicFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

// A folder that cannot be opened gives an empty set, just like an empty folder; the null check
// keeps readdir and closedir away from it.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (const dirent* entry = dir ? readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  if (dir) closedir(dir);
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(AtomicFile, ReplacesWholeAndLeavesOnlyTheTarget) {
  TempDir dir;
  const std::string path = dir.File("settings.dat");
  ASSERT_TRUE(WriteFileBytes(path, "old content that is longer"));
  // Under this mask a file created with 0644 would end up as 0600, so the mode check shows that
  // the mask does not count. The mask belongs to the whole process, so it is put back at once, and
  // the write is checked with EXPECT so that a failure still reaches that line.
  const mode_t oldMask = umask(077);
  EXPECT_TRUE(platform::WriteFileAtomically(path, "new", 0644));
  umask(oldMask);
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(ModeOf(path), 0644u) << "the mode asked for, whatever the umask";
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"settings.dat"});
}

TEST(AtomicFile, CreateOnlyKeepsTheFirstFile) {
  TempDir dir;
  const std::string path = dir.File("key");
  EXPECT_TRUE(platform::WriteFileAtomically(path, "first", 0600, platform::AtomicWrite::kCreateOnly));
  // The second write reports success although it changes nothing: with kCreateOnly, true means
  // that the file is there, not that it holds these bytes. A caller who needs the contents has to
  // read them back.
  EXPECT_TRUE(platform::WriteFileAtomically(path, "second", 0600, platform::AtomicWrite::kCreateOnly));
  EXPECT_EQ(ReadFileBytes(path), "first");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"key"});
}

TEST(AtomicFile, FailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  // The target is a folder: the rename fails.
  ASSERT_EQ(mkdir(dir.File("busy").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFileBytes(dir.File("busy/inside"), "x"));
  EXPECT_FALSE(platform::WriteFileAtomically(dir.File("busy"), "new", 0600));
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"busy"});
  // Here the parent folder does not exist, and the next call has no path at all; both must come
  // back as false.
  EXPECT_FALSE(platform::WriteFileAtomically(dir.File("missing/file"), "new", 0600));
  EXPECT_FALSE(platform::WriteFileAtomically("", "new", 0600));
}

TEST(AtomicFile, LeftoversOfDeadWritersAreRemovedOthersKept) {
  TempDir dir;
  const std::string dead = WriterTemporaryName("settings.dat", DeadProcessId());
  // This process and its parent are both running, so temporaries that carry their ids count as
  // still in use. Only the one with the dead id may go, hence the count of 1 below.
  const std::string live = "settings.dat.qtmp-" + std::to_string(getpid()) + "-9";
  const std::string parent = "settings.dat.qtmp-" + std::to_string(getppid()) + "-1";
  // The last two names only resemble temporaries: one has a letter where the process id belongs,
  // the other has no file name before the marker. Both must be kept.
  for (const std::string& name : {dead, live, parent, std::string("settings.dat"), std::string("notes.qtmp-x-1"),
                                  std::string(".qtmp-1-1")}) {
    ASSERT_TRUE(WriteFileBytes(dir.File(name), "x"));
  }
  EXPECT_EQ(platform::RemoveAtomicLeftovers(dir.path()), 1);
  EXPECT_EQ(Names(dir.path()),
            (std::set<std::string>{live, parent, "settings.dat", "notes.qtmp-x-1", ".qtmp-1-1"}));
  EXPECT_EQ(platform::RemoveAtomicLeftovers(dir.File("no-such-folder")), 0);
}

// Folders such as the autostart folder are cleared at no other time: every
// write clears what dead writers of that same file left, and nothing else.
TEST(AtomicFile, WritingAFileRemovesTheTemporariesDeadWritersLeftOfIt) {
  for (const platform::AtomicWrite how : {platform::AtomicWrite::kReplace, platform::AtomicWrite::kCreateOnly}) {
    TempDir dir;
    const pid_t deadPid = DeadProcessId();
    const std::string dead = WriterTemporaryName("quorvel.desktop", deadPid);
    const std::string deadOfAnother = WriterTemporaryName("other.desktop", deadPid);
    const std::string live = WriterTemporaryName("quorvel.desktop", getppid());
    // Two of these must outlast the write, for different reasons: deadOfAnother belongs to another
    // target, and live has the right target but a writer that still runs.
    for (const std::string& name : {dead, deadOfAnother, live}) ASSERT_TRUE(WriteFileBytes(dir.File(name), "x"));
    EXPECT_TRUE(platform::WriteFileAtomically(dir.File("quorvel.desktop"), "entry", 0644, how));
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"quorvel.desktop", deadOfAnother, live}));
  }
}

TEST(AtomicFile, LeftoversAreRemovedAsManyFolderLevelsDownAsAsked) {
  TempDir dir;
  const pid_t deadPid = DeadProcessId();
  ASSERT_EQ(mkdir(dir.File("album").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.File("album/deeper").c_str(), 0700), 0);
  TempDir outside;
  ASSERT_TRUE(WriteFileBytes(outside.File(WriterTemporaryName("o.jpg", deadPid)), "x"));
  // The link leads to a folder with a real leftover in it, so a sweep that followed links would
  // count 3 instead of 2 and empty that folder.
  ASSERT_EQ(symlink(outside.path().c_str(), dir.File("link").c_str()), 0);
  for (const std::string& name :
       {WriterTemporaryName("top.txt", deadPid), "album/" + WriterTemporaryName("a.jpg", deadPid),
        "album/deeper/" + WriterTemporaryName("b.jpg", deadPid)}) {
    ASSERT_TRUE(WriteFileBytes(dir.File(name), "x"));
  }
  // One level down takes in the folder itself and album, so the temporaries of top.txt and a.jpg
  // go, which makes 2, and that of b.jpg stays.
  EXPECT_EQ(platform::RemoveAtomicLeftovers(dir.path(), 1), 2);
  EXPECT_EQ(Names(dir.File("album")), std::set<std::string>{"deeper"});
  EXPECT_EQ(Names(dir.File("album/deeper")).size(), 1u);
  EXPECT_EQ(Names(outside.path()).size(), 1u) << "a link is not followed";
  // Two levels reach album/deeper, where the last temporary is left, so this sweep counts 1.
  EXPECT_EQ(platform::RemoveAtomicLeftovers(dir.path(), 2), 1);
  EXPECT_TRUE(Names(dir.File("album/deeper")).empty());
}
