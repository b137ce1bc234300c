#include "base/FileHasher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>

#include "base/Checksum.h"
#include "base/ProgressTracker.h"
#include "base/SystemUtils.h"
#include "tests/support/TempDir.h"

namespace {

// Bytes that differ from block to block, so a block hashed twice or left out changes the digest.
std::string Content(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : bytes) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  return bytes;
}

FileHasher::Listed ListedAs(const std::string& path) {
  FileStatus status;
  EXPECT_TRUE(GetFileStatus(path, false, status)) << path;
  return {status.size, status.modifiedNs};
}

// One hasher for files of every size in a row: each digest is the file's
// MD5, whatever the file before it left in the buffer or the context.
TEST(FileHasher, HashesFilesInARowAcrossTheBlockEdge) {
  TempDir dir;
  constexpr std::size_t kBlock = FileHasher::kBlockSize;
  const std::size_t sizes[] = {kBlock + 1, 0, 1, kBlock - 1, kBlock, 3 * kBlock + 5, 7};
  FileHasher hasher;
  auto tracker = std::make_shared<ProgressTracker>("fromme_file");
  for (std::size_t size : sizes) {
    const std::string path = dir.File("file" + std::to_string(size));
    const std::string bytes = Content(size, static_cast<unsigned>(size));
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    std::string checksum = "stale";
    const FileHasher::Outcome outcome = hasher.Hash(path, ListedAs(path), checksum, tracker);
    EXPECT_EQ(outcome.result, kChecksumDone) << size;
    EXPECT_FALSE(outcome.changed) << size;
    EXPECT_EQ(checksum, Md5Hex(bytes)) << size;
    EXPECT_EQ(tracker->Read().current, "") << "cleared after each file";
  }
}

// A file that is not as its listing says is being written: no checksum,
// and the caller is told it changed (it retries it), not that it failed.
TEST(FileHasher, AFileNotAsListedHasNoChecksum) {
  TempDir dir;
  constexpr std::int64_t kBlock = FileHasher::kBlockSize;
  struct Case {
    const char* what;
    std::int64_t size;       // on the disk
    std::int64_t listedSize;
    std::int64_t timeShift;  // listed time minus the file's, in nanoseconds
  };
  const Case cases[] = {
      {"small, grown since listed", 100, 60, 0},
      {"small, shrunk since listed", 60, 100, 0},
      {"small, grown past one block", kBlock + 10, 100, 0},
      {"large, grown since listed", 2 * kBlock + 10, 2 * kBlock, 0},
      {"large, rewritten at the same size", 2 * kBlock, 2 * kBlock, -1},
  };
  FileHasher hasher;
  for (const Case& c : cases) {
    const std::string path = dir.File(c.what);
    ASSERT_TRUE(WriteFileBytes(path, Content(static_cast<std::size_t>(c.size), 3)));
    FileHasher::Listed listed = ListedAs(path);
    listed.size = c.listedSize;
    listed.modifiedNs += c.timeShift;
    std::string checksum = "stale";
    const FileHasher::Outcome outcome = hasher.Hash(path, listed, checksum, nullptr);
    EXPECT_EQ(outcome.result, kChecksumFailed) << c.what;
    EXPECT_TRUE(outcome.changed) << c.what;
    EXPECT_EQ(checksum, "") << c.what;
  }
}

TEST(FileHasher, AMissingFileOrAPipeEndsWithoutBlocking) {
  TempDir dir;
  FileHasher hasher;
  std::string checksum = "stale";
  EXPECT_EQ(hasher.Hash(dir.File("missing"), {5, 0}, checksum, nullptr).result, kChecksumStopped);
  EXPECT_EQ(checksum, "");
  // A pipe put where a listed file was: no writer, nothing read, not as listed.
  const std::string pipe = dir.File("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const FileHasher::Outcome outcome = hasher.Hash(pipe, {5, 0}, checksum, nullptr);
  EXPECT_EQ(outcome.result, kChecksumFailed);
  EXPECT_EQ(checksum, "");
}

}  // namespace
