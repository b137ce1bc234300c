/*
 * Checks the MD5 functions against fixed digests, the system's md5sum and each other, then the
 * ways that hashing a file can fail, stop or pause. Files are written to a temporary folder made
 * for the test. Checksums, and one tracker, start with stale values, so a result left untouched
 * shows up as a failure. The tests need md5sum on the command path.
 */
#include "base/Checksum.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <random>

#include "base/Logger.h"
#include "base/ProgressTracker.h"
#include "base/Thread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

std::string RandomBytes(std::size_t size, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so a failing size can be reproduced.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// The reference digest from the system's md5sum.
std::string Md5sumOf(const std::string& path) {
  // The path is placed between single quotes, so it must not contain one itself.
  std::string command = "md5sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  char line[256] = {};
  std::string out = std::fgets(line, sizeof line, pipe) ? line : "";
  pclose(pipe);
  // The digest is the first 32 characters of the line. If the command gives no output the result
  // is empty, which matches no digest.
  return out.substr(0, 32);
}

TEST(Md5Hex, Rfc1321Vectors) {
  // MD5 padding needs at least 9 bytes after the text. The 62-character input therefore spills
  // into a second 64-byte block (62 + 9 = 71), as does the 80-character one, while the shorter
  // ones fit in one.
  const std::pair<const char*, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : vectors) EXPECT_EQ(Md5Hex(text), digest) << '"' << text << '"';
}

// Digests equal md5sum's, across the block edges and for a file of many blocks;
// Md5Hex of the same bytes (NULs included) agrees. The tracker ends cleared.
TEST(ComputeFileChecksum, MatchesMd5sumAcrossBlockEdges) {
  TempDir dir;
  // One below, at and above 4096 and 65536, plus the empty file. The last size is 80 times 65536
  // plus 123 bytes, so it ends in a partial block.
  const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, 65535, 65536, 65537, 5 * 1024 * 1024 + 123};
  for (std::size_t size : sizes) {
    const std::string path = dir.File("file" + std::to_string(size));
    const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    auto tracker = std::make_shared<ProgressTracker>("fromme_file");
    // Filled beforehand, so the empty snapshot checked below proves that hashing cleared it.
    tracker->Start("stale", 99);
    std::string checksum = "stale";
    EXPECT_EQ(ComputeFileChecksum(path, checksum, tracker), kChecksumDone) << size;
    EXPECT_EQ(checksum, Md5sumOf(path)) << size;
    EXPECT_EQ(checksum, Md5Hex(bytes)) << size;
    EXPECT_EQ(checksum.find_first_not_of("0123456789abcdef"), std::string::npos);
    ProgressTracker::Snapshot s = tracker->Read();
    EXPECT_EQ(s.current, "");
    EXPECT_EQ(s.total, 0);
    EXPECT_EQ(s.done, 0);
  }
}

// Runs ComputeFileChecksum as an unprivileged process: root reads any file, so a
// permission failure can only be shown after dropping root.
int ChecksumAsNobody(const std::string& path) {
  // The child answers through its exit status: 100 when root could not be dropped, 101 when a
  // checksum was left behind, otherwise the result itself. The parent returns -1 when the child
  // could not be started or did not exit normally.
  pid_t child = fork();
  if (child == 0) {
    // The groups go first and the user last, because after setuid the process no longer has the
    // right to change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    std::string checksum;
    int result = ComputeFileChecksum(path, checksum, std::make_shared<ProgressTracker>("t"));
    // _exit leaves without running the exit handlers and stream flushes copied from the test
    // process.
    _exit(checksum.empty() ? result : 101);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ComputeFileChecksum, FailuresLeaveNoChecksum) {
  LogCapture log;
  TempDir dir;
  // Missing files count as a stop: the caller retries later rather than giving up.
  std::string checksum = "stale";
  auto tracker = std::make_shared<ProgressTracker>("tome_file");
  EXPECT_EQ(ComputeFileChecksum(dir.File("missing"), checksum, tracker), kChecksumStopped);
  EXPECT_EQ(checksum, "");
  EXPECT_EQ(log.Count("CHECKSUM: Unable to open file: " + dir.File("missing") + ", error: "), 1);
  EXPECT_EQ(ComputeFileChecksum(dir.File("missing/below"), checksum, tracker), kChecksumStopped);

  // Things that open but are no files: a folder, and a pipe (which must not block).
  const std::string pipe = dir.File("pipe");
  // Nothing opens the writing end, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {dir.path(), pipe}) {
    checksum = "stale";
    EXPECT_EQ(ComputeFileChecksum(path, checksum, tracker), kChecksumFailed) << path;
    EXPECT_EQ(checksum, "") << path;
    EXPECT_EQ(log.Count("CHECKSUM: Exception occured while reading file: " + path), 1) << path;
    EXPECT_EQ(tracker->Read().total, 0);
  }

  // A file that may not be read stands for a file locked by another program.
  const std::string locked = dir.File("locked");
  ASSERT_TRUE(WriteFileBytes(locked, "secret"));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  if (geteuid() == 0) {
    // The exit status is compared with the result directly, so kChecksumFailed must fit in 0 to
    // 255 and differ from 100 and 101.
    EXPECT_EQ(ChecksumAsNobody(locked), kChecksumFailed);
  } else {
    checksum = "stale";
    EXPECT_EQ(ComputeFileChecksum(locked, checksum, tracker), kChecksumFailed);
    EXPECT_EQ(checksum, "");
  }
}

// Stop and pause requests reach the hashing worker between blocks.
struct ControlCase {
  const char* what;
  bool stopBeforeStart;
  bool pauseAtFirstBlock;
  // Looked at only when pauseAtFirstBlock is set.
  bool stopWhilePaused;
  int result;
};

TEST(ComputeFileChecksum, StopAndPauseBetweenBlocks) {
  TempDir dir;
  const std::string path = dir.File("big");
  // Eight blocks of 65536 and a tail of 5 bytes, 524293 in all, so there are block boundaries at
  // which a request can be noticed.
  const std::string bytes = RandomBytes(8 * 65536 + 5, 7);
  ASSERT_TRUE(WriteFileBytes(path, bytes));
  const ControlCase cases[] = {
      {"pause then resume", false, true, false, kChecksumDonePaused},
      {"stop while paused", false, true, true, kChecksumStopped},
      {"stop before the first block", true, false, false, kChecksumStopped},
  };
  for (const ControlCase& c : cases) {
    LogCapture log;
    auto tracker = std::make_shared<ProgressTracker>("fromme_file");
    // Holds the worker back until its requests are posted. Without this gate it could hash the
    // whole file before Stop or Pause was called.
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    int result = -1;
    std::string checksum = "stale";
    auto thread = StartThread("db-checksum-test", [&] {
      released.wait();
      result = ComputeFileChecksum(path, checksum, tracker);
    });
    if (c.stopBeforeStart) thread->Stop();
    if (c.pauseAtFirstBlock) thread->Pause();
    go.set_value();
    if (c.pauseAtFirstBlock) {
      // Returns once the worker is held, so the snapshot below cannot change while it is checked.
      thread->WaitPaused();
      // Paused after the first read, before anything was counted.
      ProgressTracker::Snapshot s = tracker->Read();
      EXPECT_EQ(s.current, path) << c.what;
      EXPECT_EQ(s.total, static_cast<std::int64_t>(bytes.size())) << c.what;
      EXPECT_EQ(s.done, 0) << c.what;
      // Must come before Resume, or the worker could finish the file first and report
      // kChecksumDonePaused.
      if (c.stopWhilePaused) thread->Stop();
      thread->Resume();
    }
    // The worker writes result and checksum through references to these locals, so they may be
    // read only after it has ended.
    thread->Wait();
    EXPECT_EQ(result, c.result) << c.what;
    if (c.result == kChecksumStopped) {
      EXPECT_EQ(checksum, "") << c.what;
      EXPECT_EQ(log.Count("CHECKSUM: Shutdown received while reading file: " + path), 1) << c.what;
    } else {
      // The full digest after a pause shows that no block was lost or hashed twice.
      EXPECT_EQ(checksum, Md5Hex(bytes)) << c.what;
    }
    EXPECT_EQ(tracker->Read().current, "") << c.what;
  }
}

}  // namespace
