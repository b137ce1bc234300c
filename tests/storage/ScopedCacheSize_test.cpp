#include "storage/ScopedCacheSize.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <thread>

#include "storage/DbReadLock.h"
#include "storage/SqlStatement.h"
#include "tests/support/TempDir.h"

namespace {

class ScopedCacheSizeTest : public ::testing::Test {
 protected:
  ScopedCacheSizeTest() { std::filesystem::create_directories(m_dir.path() + "/config"); }

  // This thread's connection's size, as "PRAGMA cache_size" gives it.
  std::int64_t CacheSize() {
    DbReadLock lock(m_db);
    SqlStatement read(lock.Connection(), "PRAGMA cache_size;");
    // SQLite reports its default as -2000, so 0 stands out as a failed read.
    return read.Step() == SQLITE_ROW ? read.Int64(0) : 0;
  }
  void SetCacheSize(std::int64_t size) {
    ASSERT_EQ(m_db.Exec("PRAGMA cache_size=" + std::to_string(size) + ";"), SQLITE_OK);
  }

  // Declared before the database so that the folder outlives it.
  TempDir m_dir;
  Database m_db;
};

TEST_F(ScopedCacheSizeTest, TheScopeWidensOnlyThisThreadsConnectionAndGivesItsOwnSizeBack) {
  ASSERT_TRUE(m_db.Init(m_dir.path() + "/config", "alice"));
  // Sizes of either kind (pages, or KiB when negative) come back as they were.
  for (const std::int64_t own : {std::int64_t{-1234}, std::int64_t{300}}) {
    SetCacheSize(own);
    std::int64_t others = 0;
    {
      // The scope takes KiB as a positive number: 32 * 1024 is 32 MiB and reads back as -32768.
      const ScopedCacheSize wide(m_db, 32 * 1024);
      EXPECT_EQ(CacheSize(), -32 * 1024);
      {
        const ScopedCacheSize wider(m_db, 64 * 1024);
        EXPECT_EQ(CacheSize(), -64 * 1024);
      }
      EXPECT_EQ(CacheSize(), -32 * 1024) << "a nested scope gives back the size before it";
      // Joined while the wide scope is still active, otherwise the default would prove nothing.
      std::thread other([&] { others = CacheSize(); });
      other.join();
    }
    EXPECT_EQ(others, -2000) << "another thread's connection keeps SQLite's default";
    EXPECT_EQ(CacheSize(), own);
  }
}

TEST_F(ScopedCacheSizeTest, WithTheDatabaseClosedTheScopeDoesNothing) {
  {
    const ScopedCacheSize wide(m_db, 32 * 1024);
    DbReadLock lock(m_db);
    EXPECT_EQ(lock.Connection(), nullptr);
  }
  ASSERT_TRUE(m_db.Init(m_dir.path() + "/config", "alice"));
  EXPECT_EQ(CacheSize(), -2000);
}

}  // namespace
