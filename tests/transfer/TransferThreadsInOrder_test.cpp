// The download thread against an uploading side that reads the exchange one
// frame at a time, strictly in order, as every release's upload side does:
// the request for the next small file may come early, with the offset of
// the current one, but the bytes and their order are those of a request
// after each file's data, so such a peer sees no difference.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "tests/support/FakeEnv.h"
#include "tests/transfer/TransferThreadFixture.h"
#include "transfer/DownloadSession.h"
#include "transfer/LocalFile.h"
#include "transfer/UploadExchange.h"

namespace transfertest {
namespace {

// Both sides keep the product's limits: writing and syncing the files on a
// busy disk may hold the next frame up longer than a short limit, and no
// case here waits for one to run out.
struct InOrderTest : TransferThreadTest {
  // Serves the download thread's requests from files: a name
  // in `codes` gets that code, any other is accepted and sent whole. For a
  // name in readAheadAt the next command is read before its data is sent,
  // which only a downloader whose next request came with the offset answers.
  // afterData, when given, is called with each file's name once its data is
  // sent, before the next reply. Every frame read, in order: "name",
  // "@offset" and "end".
  std::vector<std::string> Serve(const std::map<std::string, std::string>& files,
                                 const std::map<std::string, std::int32_t>& codes,
                                 const std::set<std::string>& readAheadAt,
                                 const std::function<void(const std::string&)>& afterData = {}) {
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
      if (afterData) afterData(name);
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

// A partial file is made before its offset goes out. One that cannot be
// made ends the session with no offset sent for it: it waits for the user
// with nothing counted, the file before it is downloaded, and the file
// after it stays queued.
TEST_F(InOrderTest, AFileWhosePartialFileCannotBeMadeEndsTheSessionBeforeItsOffset) {
  const std::map<std::string, std::string> files = {
      {"a.txt", Pattern(1000, 1)}, {"b.txt", Pattern(2000, 2)}, {"c.txt", Pattern(3000, 3)}};
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) Queue(name, files.at(name));
  const TransferQueueKey key{"uploader", kTransferKindFile};
  const auto b = downloader.manager.Queue().FindEntry(key, "b.txt");
  ASSERT_TRUE(b);
  // A folder where b.txt's partial file is to be made.
  const std::string bPartial = downloader.PartialFilePath("uploader", b->temp_name);
  ASSERT_FALSE(bPartial.empty());
  std::filesystem::create_directories(bPartial);

  TlsSocket tls = StartServedDownload(down);
  UploadExchange exchange(tls, limits);
  std::vector<std::string> frames;
  UploadExchange::Command command;
  ASSERT_TRUE(exchange.NextCommand(command).ok());
  while (command.kind == UploadExchange::CommandKind::Request) {
    const std::string& bytes = files.at(command.request.name);
    frames.push_back(command.request.name);
    if (!exchange.SendReply(0, "").ok()) break;
    std::int64_t offset = -1;
    if (!exchange.ReceiveOffset(static_cast<std::int64_t>(bytes.size()), offset).ok()) {
      frames.push_back("closed");
      break;
    }
    frames.push_back("@" + std::to_string(offset));
    UploadExchange::Command next;
    const bool more = exchange.NextCommand(next).ok();
    EXPECT_TRUE(exchange.SendData(bytes.data(), bytes.size()).ok());
    if (!more) break;
    command = next;
  }
  EXPECT_TRUE(down->WaitFor(20s));
  tls.Reset();

  EXPECT_EQ(frames, (std::vector<std::string>{"a.txt", "@0", "b.txt", "closed"}));
  EXPECT_EQ(down->Result(), 0);
  EXPECT_EQ(ReadFileBytes(downloader.Downloaded("uploader", "a.txt")), files.at("a.txt"));
  EXPECT_EQ(StatusOf(downloader, false, "uploader", "a.txt"), kTransferCompleted);
  EXPECT_EQ(StatusOf(downloader, false, "uploader", "b.txt"), kTransferCannotOpen);
  EXPECT_EQ(log.Count("Failed to open/create file " + b->temp_name + " to write."), 1);
  const auto waiting = downloader.manager.Queue().FindEntry(key, "b.txt");
  ASSERT_TRUE(waiting) << "waits for the user";
  EXPECT_EQ(waiting->active, 0);
  EXPECT_EQ(waiting->in_progress, 0);
  EXPECT_EQ(waiting->received, 0);
  EXPECT_TRUE(std::filesystem::is_directory(bPartial)) << "what is in the way stays";
  EXPECT_FALSE(LocalPathExists(downloader.Downloaded("uploader", "b.txt")));
  const auto queued = downloader.manager.Queue().FindEntry(key, "c.txt");
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->active, 1);
  EXPECT_EQ(queued->in_progress, 0);
  EXPECT_FALSE(LocalPathExists(downloader.Downloaded("uploader", "c.txt")));
}

// Files asked for ahead are named while later data arrives and reported in
// batches: each one is reported downloaded, in the queue's order, only once
// its data was written to the disk before its rename and its folder after.
// The clock stands still, so a batch ends on its count or with the session,
// never on its age, however slow the disk.
TEST_F(InOrderTest, SmallFilesAskedAheadAreReportedInOrderOnlyOnceOnTheDisk) {
  FakeEnv env;
  env.PassShortSleepsInRealTimeOnly();
  ScopedEnvInstaller installed(env);
  constexpr int kFiles = 2 * static_cast<int>(DownloadSession::kReportBatchFiles) + 5;
  std::map<std::string, std::string> files;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    names.push_back(name);
    files[name] = Pattern(1 + static_cast<std::size_t>(i) * 397 % 9000, static_cast<unsigned>(i + 1));
    uploader.Share(name, files[name]);
    Queue(name, files[name]);
  }
  struct Unhook {
    ~Unhook() { LocalFile::SetStepHookForTests(nullptr); }
  } unhook;
  std::mutex mutex;
  std::vector<std::string> syncedNamed;  // files whose final name existed when their data was synced
  int folderSyncs = 0;
  std::map<std::string, std::size_t> durableBefore;  // a named file: the marks made before its folder's first sync
  LocalFile::SetStepHookForTests([&](LocalFile::Step step, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    if (step == LocalFile::Step::Sync) {
      const std::string final = path.substr(0, path.size() - std::string(kPartialFileSuffix).size());
      if (LocalPathExists(final)) syncedNamed.push_back(final);
    } else if (step == LocalFile::Step::SyncFolder) {
      ++folderSyncs;
      const std::size_t marks = downloader.Marked().size();
      for (const std::string& name : names) {
        if (LocalPathExists(downloader.Downloaded("uploader", name))) durableBefore.emplace(name, marks);
      }
    }
    return true;
  });

  const Run run = DirectDownload();
  LocalFile::SetStepHookForTests(nullptr);

  EXPECT_EQ(run.download, 1);
  EXPECT_EQ(run.upload, 1);
  std::vector<std::string> inOrder;
  for (const std::string& name : names) inOrder.push_back("uploader:" + name);
  const std::vector<std::string> marked = downloader.Marked();
  EXPECT_EQ(marked, inOrder) << "every file reported once, in the queue's order";
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(syncedNamed, std::vector<std::string>{}) << "data on the disk before the name";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    SCOPED_TRACE(name);
    EXPECT_TRUE(ReadFileBytes(downloader.Downloaded("uploader", name)) == files[name]);
    EXPECT_FALSE(LocalPathExists(downloader.Downloaded("uploader", name) + kPartialFileSuffix));
    EXPECT_EQ(StatusOf(downloader, false, "uploader", name), kTransferCompleted);
    ASSERT_TRUE(durableBefore.contains(name)) << "its folder was synced after its rename";
    EXPECT_LE(durableBefore[name], i) << "its folder was synced before it was reported";
  }
  EXPECT_LT(folderSyncs, kFiles / 2) << "one folder sync serves a batch";
  EXPECT_EQ(downloader.manager.Queue().GetQueueLength({"uploader", kTransferKindFile}), -1);
}

// A pause or a removal that reaches a file whose data has all arrived, but
// which has not taken its name yet, is kept to, and the session goes on:
// paused, the file keeps its complete partial file and waits for the user;
// removed, nothing of it stays. Neither is reported downloaded, and the
// files around it are.
TEST_F(InOrderTest, APauseOrRemovalOfAFileWaitingForItsNameIsKeptTo) {
  struct Case {
    TransferAction action;
    const char* logged;
  };
  const Case cases[] = {
      {TransferAction::kPause, "Finished due to pause event while transferring file c.txt from client uploader"},
      {TransferAction::kRemove, "Finished due to cancel event while transferring file c.txt from client uploader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    std::map<std::string, std::string> files;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
      files[name] = Pattern(3000 + files.size(), static_cast<unsigned>(files.size() + 1));
      Queue(name, files[name]);
    }
    const TransferQueueKey key{"uploader", kTransferKindFile};
    const std::string cFinal = downloader.Downloaded("uploader", "c.txt");
    const std::string cPartial = cFinal + kPartialFileSuffix;
    const std::size_t logged = log.Count(c.logged);
    const std::size_t marksBefore = downloader.Marked().size();

    const std::vector<std::string> frames = Serve(files, {}, {}, [&](const std::string& name) {
      if (name != "c.txt") return;
      // Its data is written: the user acts before the next reply lets the thread name it.
      EXPECT_TRUE(WaitUntil(
          [&] {
            const auto entry = downloader.manager.Queue().FindEntry(key, "c.txt");
            return entry && entry->received == static_cast<std::int64_t>(files["c.txt"].size());
          },
          20s));
      downloader.manager.ControlTransfer("uploader", "c.txt", 0, c.action, false);
    });

    EXPECT_EQ(frames, (std::vector<std::string>{"a.txt", "@0", "b.txt", "@0", "c.txt", "@0", "d.txt", "@0", "e.txt",
                                                "@0", "end"}));
    EXPECT_EQ(down->Result(), 1);
    const std::vector<std::string> marked = downloader.Marked();
    EXPECT_EQ(std::vector<std::string>(marked.begin() + static_cast<std::ptrdiff_t>(marksBefore), marked.end()),
              (std::vector<std::string>{"uploader:a.txt", "uploader:b.txt", "uploader:d.txt", "uploader:e.txt"}));
    for (const char* name : {"a.txt", "b.txt", "d.txt", "e.txt"}) {
      EXPECT_TRUE(ReadFileBytes(downloader.Downloaded("uploader", name)) == files[name]) << name;
      EXPECT_EQ(StatusOf(downloader, false, "uploader", name), kTransferCompleted) << name;
    }
    EXPECT_FALSE(LocalPathExists(cFinal)) << "not in place";
    EXPECT_EQ(log.Count(c.logged), logged + 1);
    const auto entry = downloader.manager.Queue().FindEntry(key, "c.txt");
    if (c.action == TransferAction::kPause) {
      ASSERT_TRUE(entry) << "waits for the user";
      EXPECT_EQ(entry->active, 0);
      EXPECT_EQ(entry->in_progress, 0);
      EXPECT_EQ(entry->received, static_cast<std::int64_t>(files["c.txt"].size()));
      EXPECT_TRUE(ReadFileBytes(cPartial) == files["c.txt"]) << "the complete partial file stays";
      EXPECT_EQ(StatusOf(downloader, false, "uploader", "c.txt"), kTransferInactive);
    } else {
      EXPECT_FALSE(entry);
      EXPECT_FALSE(LocalPathExists(cPartial));
      EXPECT_EQ(StatusOf(downloader, false, "uploader", "c.txt"), -1) << "its history goes with it";
    }
    EXPECT_EQ(downloader.manager.Actions().PendingCount(), 0u) << "the action was taken";
    // The next case starts from an empty queue and folder.
    downloader.manager.Queue().RemoveEntry(key, "c.txt");
    std::filesystem::remove_all(downloader.toMe() + "/uploader");
    downloader.manager.RemoveHistoryEntries(0, "uploader", "", true);
    down.reset();
  }
}

}  // namespace
}  // namespace transfertest
