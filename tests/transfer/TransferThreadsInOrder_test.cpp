// The download thread against an uploading side that reads the exchange one
// frame at a time, strictly in order, as every release's upload side does:
// the request for the next small file may come early, with the offset of
// the current one, but the bytes and their order are those of a request
// after each file's data, so such a peer sees no difference.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/transfer/TransferThreadFixture.h"
#include "transfer/UploadExchange.h"

namespace transfertest {
namespace {

struct InOrderTest : TransferThreadTest {
  // Serves the download thread's requests from files: a name
  // in `codes` gets that code, any other is accepted and sent whole. For a
  // name in readAheadAt the next command is read before its data is sent,
  // which only a downloader whose next request came with the offset answers.
  // Every frame read, in order: "name", "@offset" and "end".
  std::vector<std::string> Serve(const std::map<std::string, std::string>& files,
                                 const std::map<std::string, std::int32_t>& codes,
                                 const std::set<std::string>& readAheadAt) {
    std::vector<std::string> frames;
    TlsSocket tls = StartServedDownload(down);
    UploadExchange exchange(tls, limits);
    UploadExchange::Command command;
    bool have = exchange.NextCommand(command).ok();
    while (have && command.kind == UploadExchange::CommandKind::Request) {
      const std::string name = command.request.name;
      frames.push_back(name);
      const auto code = codes.find(name);
      if (code != codes.end()) {
        EXPECT_TRUE(exchange.SendReply(code->second, "").ok());
        have = exchange.NextCommand(command).ok();
        continue;
      }
      const std::string& bytes = files.at(name);
      EXPECT_TRUE(exchange.SendReply(0, "").ok());
      std::int64_t offset = -1;
      if (!exchange.ReceiveOffset(static_cast<std::int64_t>(bytes.size()), offset).ok()) break;
      frames.push_back("@" + std::to_string(offset));
      UploadExchange::Command next;
      const bool readAhead = readAheadAt.contains(name);
      if (readAhead) have = exchange.NextCommand(next).ok();
      EXPECT_TRUE(exchange.SendData(bytes.data() + offset, bytes.size() - static_cast<std::size_t>(offset)).ok());
      if (!readAhead) have = exchange.NextCommand(next).ok();
      command = next;
    }
    if (have && command.kind == UploadExchange::CommandKind::End) frames.push_back("end");
    EXPECT_TRUE(down->WaitFor(20s));
    tls.Close(In(1s));
    return frames;
  }

  std::shared_ptr<TransferThread> down;
};

TEST_F(InOrderTest, AnUploaderReadingFrameByFrameSeesTheRequestsAndOffsetsOfEveryFileInTurn) {
  limits = ShortLimits();
  const std::map<std::string, std::string> files = {
      {"a.txt", Pattern(1000, 1)},   {"b.txt", Pattern(10, 2)},    {"c.txt", Pattern(20000, 3)},
      {"d.bin", Pattern(700000, 4)}, {"e.txt", Pattern(10, 5)},    {"f.txt", Pattern(5000, 6)},
      {"g.txt", Pattern(3000, 7)},   {"h.txt", Pattern(300, 8)},
  };
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.bin", "e.txt", "f.txt", "g.txt", "h.txt"}) {
    Queue(name, files.at(name));
  }

  const std::vector<std::string> frames =
      Serve(files, {{"b.txt", transferwire::kNoPermission}, {"e.txt", transferwire::kRefused}}, {});

  EXPECT_EQ(frames, (std::vector<std::string>{"a.txt", "@0", "b.txt", "c.txt", "@0", "d.bin", "@0", "e.txt", "f.txt",
                                              "@0", "g.txt", "@0", "h.txt", "@0", "end"}));
  EXPECT_EQ(down->Result(), 1);
  for (const char* name : {"a.txt", "c.txt", "d.bin", "f.txt", "g.txt", "h.txt"}) {
    EXPECT_EQ(ReadFileBytes(downloader.Downloaded("uploader", name)), files.at(name)) << name;
    EXPECT_EQ(StatusOf(downloader, false, "uploader", name), kTransferCompleted) << name;
  }
  EXPECT_EQ(StatusOf(downloader, false, "uploader", "b.txt"), kTransferRefusedPermission);
  EXPECT_EQ(StatusOf(downloader, false, "uploader", "e.txt"), kTransferRefused);
  const auto paused = downloader.manager.Queue().FindEntry({"uploader", kTransferKindFile}, "e.txt");
  ASSERT_TRUE(paused) << "a refusal without reason leaves the file for the user";
  EXPECT_EQ(paused->active, 0);
  EXPECT_EQ(downloader.manager.Queue().GetQueueLength({"uploader", kTransferKindFile}), 1);
}

// The next request is there before the data of a small file is sent: one
// round trip a file. A downloader that asked only after the data would
// leave this uploader waiting for it until its limit.
TEST_F(InOrderTest, TheRequestForTheNextSmallFileComesWithTheOffset) {
  limits = ShortLimits();
  const std::map<std::string, std::string> files = {{"a.txt", Pattern(1000, 1)}, {"b.txt", Pattern(2000, 2)}};
  Queue("a.txt", files.at("a.txt"));
  Queue("b.txt", files.at("b.txt"));

  EXPECT_EQ(Serve(files, {}, {"a.txt"}), (std::vector<std::string>{"a.txt", "@0", "b.txt", "@0", "end"}));
  EXPECT_EQ(down->Result(), 1);
  EXPECT_EQ(ReadFileBytes(downloader.Downloaded("uploader", "b.txt")), files.at("b.txt"));
}

// When another file's turn has come by the time the early request is to be
// answered, the session ends as a change in the queue: the uploader is
// never sent an offset for a file nobody wants now.
TEST_F(InOrderTest, AnEarlyRequestForAFileNoLongerWantedEndsTheSession) {
  limits = ShortLimits();
  const std::map<std::string, std::string> files = {{"a.txt", Pattern(1000, 1)}, {"b.txt", Pattern(2000, 2)}};
  Queue("a.txt", files.at("a.txt"));
  Queue("b.txt", files.at("b.txt"));
  TlsSocket tls = StartServedDownload(down);
  UploadExchange exchange(tls, limits);
  UploadExchange::Command command;
  ASSERT_TRUE(exchange.NextCommand(command).ok());
  ASSERT_TRUE(exchange.SendReply(0, "").ok());
  std::int64_t offset = -1;
  ASSERT_TRUE(exchange.ReceiveOffset(1000, offset).ok());
  UploadExchange::Command next;
  ASSERT_TRUE(exchange.NextCommand(next).ok());
  EXPECT_EQ(next.request.name, "b.txt");
  // b.txt is paused while a.txt's data is on its way.
  downloader.manager.ControlTransfer("uploader", "b.txt", 0, TransferAction::kPause, false);
  ASSERT_TRUE(exchange.SendData(files.at("a.txt").data(), 1000).ok());
  exchange.SendReply(0, "");  // the downloader may have ended the connection already
  std::int64_t never = -1;
  EXPECT_FALSE(exchange.ReceiveOffset(2000, never).ok()) << "the connection ends instead";
  EXPECT_TRUE(down->WaitFor(20s));
  EXPECT_EQ(down->Result(), 0);
  EXPECT_EQ(ReadFileBytes(downloader.Downloaded("uploader", "a.txt")), files.at("a.txt"));
  EXPECT_EQ(log.Count("Finished due to change in queue after asking for file b.txt from client uploader"), 1);
  const auto paused = downloader.manager.Queue().FindEntry({"uploader", kTransferKindFile}, "b.txt");
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->active, 0);
  tls.Reset();
}

}  // namespace
}  // namespace transfertest
