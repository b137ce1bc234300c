// The download thread and the upload thread of two clients in one process,
// over loopback with the transfer certificate: whole files, resumes from
// what a crash leaves behind, refusals, the empty file, a name in the way,
// names that must not become paths, and the bandwidth keys.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/transfer/TransferThreadFixture.h"
#include "transfer/TransferNames.h"
#include "transfer/UploadSession.h"

namespace transfertest {
namespace {

TEST_F(TransferThreadTest, WholeFilesArriveUnderTheirNamesAndTheSessionEndsInOrder) {
  const std::string big = Pattern(3 * 1024 * 1024 + 12345);  // several blocks and a short last chunk
  const std::string small = Pattern(100, 2);
  uploader.Share("Music/big.bin", big);
  uploader.Share("Music/sub/small.txt", small);
  Queue("Music\\big.bin", big);
  Queue("Music\\sub\\small.txt", small);

  const Run run = DirectDownload();

  EXPECT_EQ(run.download, 1) << "the queue ran empty and 254 was sent";
  EXPECT_EQ(run.upload, 1) << "the downloader ended the session";
  EXPECT_EQ(ReadFileBytes(downloader.Downloaded("uploader", "Music/big.bin")), big);
  EXPECT_EQ(ReadFileBytes(downloader.Downloaded("uploader", "Music/sub/small.txt")), small);
  EXPECT_FALSE(std::filesystem::exists(downloader.Downloaded("uploader", "Music/big.bin.!qv")));
  EXPECT_EQ(downloader.manager.Queue().GetQueueLength({"uploader", kTransferKindFile}), -1);
  for (const char* name : {"Music\\big.bin", "Music\\sub\\small.txt"}) {
    EXPECT_EQ(StatusOf(downloader, false, "uploader", name), kTransferCompleted) << name;
    EXPECT_EQ(StatusOf(uploader, true, "downloader", name), kTransferCompleted) << name;
  }
  EXPECT_EQ(log.Count("B.C.T: No more files in queue for client uploader"), 1);
  EXPECT_EQ(log.Count("B.S.T: Completed transfer of the file Music\\big.bin to client downloader"), 1);
  EXPECT_EQ(log.Count("error"), 0);
}

// What a crash leaves: the partial file and the saved count disagree. The
// download resumes at what the file really holds up to the count, and the
// result is the uploader's file byte for byte.
TEST_F(TransferThreadTest, AResumeStartsAtWhatThePartialFileReallyHolds) {
  const std::string content = Pattern(1536 * 1024 + 77, 3);
  const std::int64_t size = static_cast<std::int64_t>(content.size());
  struct Case {
    const char* what;
    std::int64_t saved;      // the count in the queue
    std::string partial;     // what the partial file holds
    bool partialExists;
    std::int64_t resumedAt;  // what the uploader is asked for
  };
  const std::string garbage = Pattern(300 * 1024, 9);
  const Case cases[] = {
      {"count ahead of the file", 1024 * 1024, content.substr(0, 600 * 1024), true, 600 * 1024},
      {"file longer than the count", 500 * 1024, content.substr(0, 500 * 1024) + garbage, true, 500 * 1024},
      {"count larger than the size", size + 10, garbage, true, 0},
      {"partial file gone", 700 * 1024, "", false, 0},
      {"nothing saved", 0, garbage, true, 0},
  };
  uploader.Share("f.bin", content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string partial = downloader.Downloaded("uploader", "f.bin.!qv");
    std::filesystem::create_directories(downloader.Downloaded("uploader", ""));
    std::filesystem::remove(partial);
    std::filesystem::remove(downloader.Downloaded("uploader", "f.bin"));
    if (c.partialExists) ASSERT_TRUE(WriteFileBytes(partial, c.partial));
    Queue("f.bin", content, c.saved);
    uploader.moved[1] = 0;

    const Run run = DirectDownload();

    EXPECT_EQ(run.download, 1);
    EXPECT_EQ(ReadFileBytes(downloader.Downloaded("uploader", "f.bin")), content);
    EXPECT_EQ(uploader.moved[1].load(), size - c.resumedAt) << "the bytes sent from the resume offset on";
    EXPECT_FALSE(std::filesystem::exists(partial));
  }
}

}  // namespace
}  // namespace transfertest
