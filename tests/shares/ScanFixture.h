#pragma once
// Shares over real folders in a temporary directory, with the controller
// recorded, the content handed to the browse side recorded, and every
// checksum the shares database computes counted (and failed on demand, for
// files that cannot be read).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/Checksum.h"
#include "platform/Mutex.h"
#include "base/Thread.h"
#include "shares/SharesDb.h"
#include "tests/shares/FakeSharesController.h"
#include "tests/support/UserDatabaseFixture.h"

// Readable failures.
inline void PrintTo(const HashSizeKey& key, std::ostream* out) {
  *out << "{" << key.checksum << ", " << key.size << "}";
}

class ScanFixture : public SharesAndContactsFixture {
 protected:
  // What the checksum function does for one call before it hashes, besides counting it.
  using HashHook = std::function<void(const std::string& path)>;

  void SetUp() override {
    m_env.SetFolder(platform::Folder::Documents, "");  // no group folders: every share is the test's own
    ASSERT_TRUE(Init());
    m_shares->SetController(&m_controller);
    m_shares->SetChangedHashCallback([this](const HashSizeKey& key) {
      MutexLock guard(m_mutex);
      m_changed.push_back(key);
    });
    m_shares->SetFileChecksumFunction(
        [this](const std::string& path, std::string& checksum, const std::shared_ptr<ProgressTracker>& tracker) {
          ++m_hashCount;
          HashHook hook;
          bool fail = false;
          {
            MutexLock guard(m_mutex);
            m_hashed.push_back(path);
            fail = m_unreadable.count(path) > 0;
            hook = m_hashHook;
          }
          if (hook) hook(path);
          if (fail) {
            checksum.clear();
            return static_cast<int>(kChecksumFailed);
          }
          return ComputeFileChecksum(path, checksum, tracker);
        });
    m_disk = m_dir.path() + "/disk";
    std::filesystem::create_directories(m_disk);
  }
  void TearDown() override { m_shares->SetController(nullptr); }

  // --- The disk ---
  std::string Path(const std::string& relative) const { return m_disk + "/" + relative; }
  // Writes a file below the disk folder, making its folders; returns its full path.
  std::string Write(const std::string& relative, const std::string& bytes) {
    const std::string path = Path(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(WriteFileBytes(path, bytes)) << path;
    return path;
  }
  std::string Folder(const std::string& relative) {
    std::filesystem::create_directories(Path(relative));
    return Path(relative);
  }
  static void SetTime(const std::string& path, std::int64_t seconds, long nanoseconds = 0) {
    const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                      {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  static std::int64_t TimeNs(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }

  // --- Shares and what their tables hold ---
  std::string Share(const std::string& relative) {
    const std::string path = Folder(relative);
    EXPECT_TRUE(m_shares->AddShare(path, false)) << path;
    return path;
  }
  // The share table's rows ordered by path, with the columns asked for.
  std::vector<std::vector<std::string>> Table(const std::string& share, const std::string& columns) {
    return Rows("SELECT " + columns + " FROM " + SharesDb::ShareTableName(share) + " ORDER BY path, id;");
  }
  // path -> deleted for every row of the share's table.
  std::map<std::string, std::string> Deleted(const std::string& share) {
    std::map<std::string, std::string> rows;
    for (const auto& row : Table(share, "path, deleted")) rows[row[0]] = row[1];
    return rows;
  }
  // The one row of that tree path: its columns asked for.
  std::vector<std::string> Row(const std::string& share, const std::string& treePath, const std::string& columns) {
    auto rows =
        Rows("SELECT " + columns + " FROM " + SharesDb::ShareTableName(share) + " WHERE path='" + treePath + "';");
    EXPECT_EQ(rows.size(), 1u) << treePath;
    return rows.empty() ? std::vector<std::string>() : rows[0];
  }
  // local path -> deleted of every FileHashes row.
  std::map<std::string, std::string> Hashes() {
    std::map<std::string, std::string> rows;
    for (const auto& row : Rows("SELECT path, deleted FROM FileHashes;")) rows[row[0]] = row[1];
    return rows;
  }
  std::string Now() { return std::to_string(m_env.UnixTime()); }

  // --- Passes ---
  // Runs a pass on a worker thread, as the shares worker does, so that stop
  // requests reach it; returns its result.
  bool OnWorker(const std::function<bool()>& pass) {
    std::atomic<bool> result{false};
    auto thread = StartThread("db-test-pass", [&] { result = pass(); });
    EXPECT_TRUE(thread);
    if (thread) thread->Wait();
    return result.load();
  }
  void SetHashHook(HashHook hook) {
    MutexLock guard(m_mutex);
    m_hashHook = std::move(hook);
  }
  void SetUnreadable(const std::string& path) {
    MutexLock guard(m_mutex);
    m_unreadable.insert(path);
  }
  // The file hashes again from the next attempt on.
  void SetReadable(const std::string& path) {
    MutexLock guard(m_mutex);
    m_unreadable.erase(path);
  }
  // The content handed to the browse side since the last call, sorted.
  std::vector<HashSizeKey> TakeChanged() {
    MutexLock guard(m_mutex);
    std::vector<HashSizeKey> changed;
    changed.swap(m_changed);
    std::sort(changed.begin(), changed.end());
    return changed;
  }
  // The paths hashed since the last call, in order.
  std::vector<std::string> TakeHashed() {
    MutexLock guard(m_mutex);
    std::vector<std::string> hashed;
    hashed.swap(m_hashed);
    return hashed;
  }
  std::set<std::string> Notified() {
    auto users = Column("SELECT userid FROM Notifications WHERE notify_share=1;");
    return {users.begin(), users.end()};
  }

  FakeSharesController m_controller;
  std::string m_disk;
  std::atomic<int> m_hashCount{0};

 private:
  Mutex m_mutex;
  std::vector<std::string> m_hashed GUARDED_BY(m_mutex);
  std::set<std::string> m_unreadable GUARDED_BY(m_mutex);
  std::vector<HashSizeKey> m_changed GUARDED_BY(m_mutex);
  HashHook m_hashHook GUARDED_BY(m_mutex);
};
