// The download thread and the upload thread of two clients in one process,
// over loopback with the transfer certificate: whole files, resumes from
// what a crash leaves behind, refusals, the empty file, a name in the way,
// names that must not become paths, and the bandwidth keys.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>

#include "tests/support/FakeEnv.h"
#include "tests/transfer/TransferThreadFixture.h"
#include "transfer/DownloadSession.h"
#include "transfer/LocalFile.h"
#include "transfer/TransferNames.h"
#include "transfer/UploadExchange.h"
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
  // While the data flows, the saved count never runs ahead of the partial file.
  std::vector<std::string> ahead;
  uploader.onResolve = [&](int, const std::string&, const std::string&) {
    const auto entry = downloader.manager.Queue().FindEntry({"uploader", kTransferKindFile}, "Music\\big.bin");
    const std::string partial = downloader.Downloaded("uploader", "Music/big.bin.!qv");
    std::error_code error;
    const auto length = std::filesystem::file_size(partial, error);
    if (entry && entry->received > 0 && (error || entry->received > static_cast<std::int64_t>(length))) {
      ahead.push_back(std::to_string(entry->received) + " counted, " + std::to_string(error ? 0 : length) + " written");
    }
  };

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
  EXPECT_EQ(uploader.resolves, 2 + 6) << "once per request and once per later block";
  EXPECT_EQ(ahead, std::vector<std::string>{});
}

// The finished file cannot take its name (a folder is in the way): it is
// never reported downloaded; it keeps its partial file with status 13 after
// six attempts a second apart.
TEST_F(TransferThreadTest, AFinishedFileThatCannotTakeItsNameIsNotReportedDownloaded) {
  FakeEnv env;
  env.SleepShortOnesForReal();
  ScopedEnvInstaller installed(env);
  const std::string content = Pattern(70000, 6);
  uploader.Share("photo.jpg", content);
  std::filesystem::create_directories(downloader.Downloaded("uploader", "photo.jpg/inside"));
  Queue("photo.jpg", content);

  const Run run = DirectDownload();

  EXPECT_EQ(run.download, 1);
  EXPECT_EQ(StatusOf(downloader, false, "uploader", "photo.jpg"), kTransferCannotRename);
  EXPECT_EQ(downloader.Marked(), std::vector<std::string>{}) << "no downloaded mark for a file not in place";
  EXPECT_EQ(ReadFileBytes(downloader.Downloaded("uploader", "photo.jpg.!qv")), content);
  EXPECT_EQ(log.Count("B.C.T: Failed to rename temporary file to final file: "), 1);
  int renameWaits = 0;
  for (const auto slept : env.Sleeps()) renameWaits += slept == std::chrono::seconds(1);
  EXPECT_EQ(renameWaits, DownloadSession::kRenameAttempts - 1);
}

// A finished file's data is written to the disk before it takes its name,
// and its folder after; a file whose sync or close fails keeps its partial
// file with the file error's status and is not reported downloaded.
TEST_F(TransferThreadTest, AFinishedFileReachesTheDiskBeforeItTakesItsName) {
  struct Case {
    const char* name;
    std::optional<LocalFile::Step> failing;
    int status;
    std::vector<std::string> steps;  // each with whether the final name existed then
    const char* logged;
  };
  const Case cases[] = {
      {"whole.jpg", std::nullopt, kTransferCompleted, {"sync partial", "close partial", "sync folder, named"},
       "Completing file whole.jpg"},
      {"unsynced.jpg", LocalFile::Step::Sync, kTransferFileError, {"sync partial", "close partial"},
       "File sync error while receiving file unsynced.jpg"},
      {"unclosed.jpg", LocalFile::Step::Close, kTransferFileError, {"sync partial", "close partial"},
       "File close error while receiving file unclosed.jpg"},
  };
  struct Unhook {
    ~Unhook() { LocalFile::SetStepHookForTests(nullptr); }
  } unhook;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = Pattern(70000, 9);
    uploader.Share(c.name, content);
    Queue(c.name, content);
    const std::string final = downloader.Downloaded("uploader", c.name);
    const std::string partial = final + kPartialFileSuffix;
    std::mutex mutex;
    std::vector<std::string> steps;
    LocalFile::SetStepHookForTests([&](LocalFile::Step step, const std::string& path) {
      const char* what = step == LocalFile::Step::Sync ? "sync " : step == LocalFile::Step::Close ? "close " : "sync ";
      const std::string which = path == partial                                          ? "partial"
                                : path == std::filesystem::path(final).parent_path().string() ? "folder"
                                                                                          : path;
      std::lock_guard<std::mutex> lock(mutex);
      steps.push_back(what + which + (LocalPathExists(final) ? ", named" : ""));
      return !(c.failing && *c.failing == step);
    });

    const Run run = DirectDownload();
    LocalFile::SetStepHookForTests(nullptr);

    EXPECT_EQ(run.upload, c.failing ? 0 : 1) << "a failed file ends the session";
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(StatusOf(downloader, false, "uploader", c.name), c.status);
    EXPECT_EQ(log.Count(c.logged), 1);
    if (c.failing) {
      EXPECT_FALSE(LocalPathExists(final));
      EXPECT_TRUE(ReadFileBytes(partial) == content) << "the partial file stays";
      EXPECT_TRUE(downloader.manager.Queue().FindEntry({"uploader", kTransferKindFile}, c.name)) << "still wanted";
      downloader.manager.Queue().RemoveEntry({"uploader", kTransferKindFile}, c.name);
    } else {
      EXPECT_TRUE(ReadFileBytes(final) == content);
      EXPECT_FALSE(LocalPathExists(partial));
    }
  }
  EXPECT_EQ(downloader.Marked(), std::vector<std::string>{"uploader:whole.jpg"}) << "only the file in place";
}

// A thread that cannot be started runs nothing and leaves its socket closed.
TEST_F(TransferThreadTest, AThreadThatCannotStartClosesItsSocket) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  env.FailThreadStarts("no more threads");
  platform::TcpSocket connecting;
  ASSERT_TRUE(connecting.Connect("127.0.0.1", listener.Port(), In(10s)).ok());
  platform::AcceptResult incoming = listener.Accept(In(10s));
  ASSERT_TRUE(incoming.result.ok());
  EXPECT_FALSE(TransferThread::StartUpload(SetupOf(uploader), "", TransferWay::kDirect,
                                           {"", 0, std::move(incoming.socket)}));
  EXPECT_FALSE(TransferThread::StartDownload(SetupOf(downloader), {"uploader", kTransferKindFile},
                                             TransferWay::kDirect, {"127.0.0.1", listener.Port(), {}}));
  char byte = 0;
  const platform::SocketStatus ended = connecting.ReadSome(&byte, 1, platform::Deadline::Fixed(In(10s))).status;
  EXPECT_TRUE(ended == platform::SocketStatus::Closed || ended == platform::SocketStatus::Failed) << "reset or closed";
  EXPECT_EQ(log.Count("could not be started"), 2);
}

// The other two ways: the uploader connects back to the downloader
// (passive, LOW_CONNECT with its id) or both meet at the relay, each with
// its own thread name, log prefix and TLS side.
TEST_F(TransferThreadTest, FilesArriveOnThePassiveAndTheRelayedWay) {
  const std::string content = Pattern(700 * 1024, 12);
  uploader.Share("way.bin", content);
  struct Case {
    TransferWay way;
    const char* downloadName;
    const char* uploadName;
    const char* downloadPrefix;
    const char* uploadPrefix;
  };
  const Case cases[] = {
      {TransferWay::kPassive, "transfer-client-passive-uploader", "transfer-server-passive-downloader", "B.P.C.T: ",
       "B.P.S.T: "},
      {TransferWay::kRelay, "transfer-client-proxy-uploader", "transfer-server-proxy-downloader", "B.vP.C.T: ",
       "B.vP.S.T: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.downloadName);
    std::filesystem::remove_all(downloader.Downloaded("uploader", ""));
    Queue("way.bin", content);
    std::shared_ptr<TransferThread> down;
    std::shared_ptr<TransferThread> up;
    std::unique_ptr<TestRelay> relay;
    const TransferQueueKey key{"uploader", kTransferKindFile};
    if (c.way == TransferWay::kPassive) {
      up = TransferThread::StartUpload(SetupOf(uploader), "downloader", c.way, {"127.0.0.1", listener.Port(), {}});
      platform::AcceptResult incoming = listener.Accept(In(10s));
      ASSERT_TRUE(incoming.result.ok());
      const OpeningRead opening = ReadOpening(incoming.socket, In(10s));
      ASSERT_TRUE(opening.ok());
      EXPECT_EQ(opening.opening, transferwire::Opening::LowConnect);
      EXPECT_EQ(opening.peerId, "uploader");
      down = TransferThread::StartDownload(SetupOf(downloader), key, c.way, {"", 0, std::move(incoming.socket)});
    } else {
      relay = std::make_unique<TestRelay>();
      down = TransferThread::StartDownload(SetupOf(downloader), key, c.way, {"127.0.0.1", relay->Port(), {}});
      up = TransferThread::StartUpload(SetupOf(uploader), "downloader", c.way, {"127.0.0.1", relay->Port(), {}});
    }
    ASSERT_TRUE(down && up);
    EXPECT_EQ(down->Name(), c.downloadName);
    EXPECT_EQ(up->Name(), c.uploadName);
    EXPECT_TRUE(down->WaitFor(60s));
    EXPECT_TRUE(up->WaitFor(60s));
    EXPECT_EQ(down->Result(), 1);
    EXPECT_EQ(up->Result(), 1);
    EXPECT_TRUE(ReadFileBytes(downloader.Downloaded("uploader", "way.bin")) == content);
    EXPECT_EQ(log.Count(std::string(c.downloadPrefix) + "Completing file way.bin from client uploader"), 1);
    EXPECT_EQ(log.Count(std::string(c.uploadPrefix) + "Completed transfer of the file way.bin to client downloader"),
              1);
    if (relay) {
      const std::vector<std::string> prefixes = relay->Prefixes();
      EXPECT_EQ(std::set<std::string>(prefixes.begin(), prefixes.end()),
                (std::set<std::string>{"16 downloader>uploader", "32 uploader>downloader"}));
    }
  }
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
      // Written behind the count, even past the file's end.
      {"file longer than the count", 500 * 1024, content.substr(0, 500 * 1024) + Pattern(content.size(), 8), true,
       500 * 1024},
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

// A definite refusal of the file (-2, -3) removes the entry and its partial
// file; a refusal without a reason (-1) keeps both for the user to decide.
TEST_F(TransferThreadTest, RefusalsDecideWhetherThePartialFileStays) {
  struct Case {
    const char* name;
    std::int64_t queuedSize;  // what the downloader's listing said
    int status;
    bool entryStays;
  };
  uploader.Share("changed.bin", Pattern(1000));
  const Case cases[] = {
      {"changed.bin", 900, kTransferRefusedSizeMismatch, false},  // the file changed since the listing
      {"outside.bin", 900, kTransferRefusedPermission, false},    // not in the shares
      {"refused", 900, kTransferRefused, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string partial = downloader.Downloaded("uploader", std::string(c.name) + ".!qv");
    std::filesystem::create_directories(downloader.Downloaded("uploader", ""));
    ASSERT_TRUE(WriteFileBytes(partial, Pattern(100)));
    TransferQueueEntry entry(c.name, c.queuedSize, 0);
    entry.received = 100;
    ASSERT_TRUE(downloader.manager.QueueDownload("uploader", entry, false, false));

    const Run run = DirectDownload();

    EXPECT_EQ(run.download, 1);
    EXPECT_EQ(run.upload, 1);
    EXPECT_EQ(StatusOf(downloader, false, "uploader", c.name), c.status);
    const auto left = downloader.manager.Queue().FindEntry({"uploader", kTransferKindFile}, c.name);
    EXPECT_EQ(left.has_value(), c.entryStays);
    if (left) EXPECT_EQ(left->active, 0) << "it waits for the user";
    EXPECT_EQ(std::filesystem::exists(partial), c.entryStays);
    EXPECT_FALSE(std::filesystem::exists(downloader.Downloaded("uploader", c.name)));
  }
  EXPECT_EQ(uploader.Rescans(), std::vector<std::string>{"changed.bin"}) << "a size mismatch asks for a rescan";
  EXPECT_EQ(log.Count("B.S.T: Requesting FromMe Update of changed.bin"), 1);
}

// While the friend's shares are being indexed (-4) the file stays wanted
// and is asked for again a second later, on the same connection.
TEST_F(TransferThreadTest, AFileRefusedWhileTheFriendIndexesIsAskedForAgain) {
  FakeEnv env;
  ScopedEnvInstaller installed(env);
  const std::string content = Pattern(5000, 11);
  uploader.Share("later.bin", content);
  Queue("later.bin", content);
  uploader.hashingAnswers = 2;

  const Run run = DirectDownload();

  EXPECT_EQ(run.download, 1);
  EXPECT_EQ(ReadFileBytes(downloader.Downloaded("uploader", "later.bin")), content);
  EXPECT_EQ(uploader.resolves, 3);
  EXPECT_EQ(log.Count("B.C.T: Transfer request for later.bin was denied by the other side because hashing is in "
                      "progress"),
            2);
  int waits = 0;
  for (const auto slept : env.Sleeps()) waits += slept == std::chrono::seconds(1);
  EXPECT_EQ(waits, 2 + 2) << "each side waits a second after each -4";
}

// The file grows while it is sent: the next block's check finds its size
// changed, the upload ends there, and the downloader keeps what it has for
// a later resume: the count covers exactly what reached its partial file.
TEST_F(TransferThreadTest, AFileThatChangesSizeDuringTheUploadIsCutAndThePartialFileKept) {
  const std::string content = Pattern(3 * 1024 * 1024, 4);
  uploader.Share("grows.bin", content);
  Queue("grows.bin", content);
  uploader.onResolve = [&](int call, const std::string&, const std::string&) {
    if (call == 2) uploader.Share("grows.bin", content + "more");
  };

  const Run run = DirectDownload();

  EXPECT_EQ(run.download, 0);
  EXPECT_EQ(run.upload, 0);
  EXPECT_EQ(StatusOf(uploader, true, "downloader", "grows.bin"), kTransferRefusedSizeMismatch);
  EXPECT_EQ(StatusOf(downloader, false, "uploader", "grows.bin"), kTransferNetworkError);
  EXPECT_EQ(log.Count("B.S.T: downloader has no longer access to file grows.bin because of size mismatch"), 1);
  EXPECT_EQ(uploader.Rescans(), std::vector<std::string>{"grows.bin"});
  const auto entry = downloader.manager.Queue().FindEntry({"uploader", kTransferKindFile}, "grows.bin");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->active, 1) << "a broken connection is tried again";
  EXPECT_EQ(entry->in_progress, 0);
  const std::string partial = ReadFileBytes(downloader.Downloaded("uploader", "grows.bin.!qv"));
  EXPECT_EQ(static_cast<std::int64_t>(partial.size()), entry->received);
  EXPECT_GT(entry->received, 0);
  EXPECT_EQ(partial, content.substr(0, partial.size()));
}

// The file shrinks under the upload where the index does not see it: the
// read that comes back empty before the end ends the session, never a loop.
TEST_F(TransferThreadTest, AFileThatEndsEarlyEndsTheUploadWithALogLine) {
  const std::string content = Pattern(2 * 1024 * 1024, 10);
  uploader.Share("shrinks.bin", content);
  Queue("shrinks.bin", content);
  uploader.onResolve = [&](int call, const std::string&, const std::string&) {
    if (call != 2) return;
    uploader.checkSize = false;
    std::filesystem::resize_file(uploader.shared() + "/shrinks.bin", 600 * 1024);
  };

  const Run run = DirectDownload();

  EXPECT_EQ(run.upload, 0);
  EXPECT_EQ(run.download, 0);
  EXPECT_EQ(log.Count("B.S.T: File read error while transferring file shrinks.bin to client downloader: the file "
                      "ended early"),
            1);
  EXPECT_EQ(StatusOf(uploader, true, "downloader", "shrinks.bin"), kTransferFileError);
  EXPECT_EQ(StatusOf(downloader, false, "uploader", "shrinks.bin"), kTransferNetworkError);
}

// A pause or a remove from the pages reaches the running download between
// chunks: a pause keeps the partial file for later, a remove deletes it and
// the history rows.
TEST_F(TransferThreadTest, APauseOrRemoveReachesTheRunningDownload) {
  struct Case {
    TransferAction action;
    bool entryStays;
  };
  const std::string content = Pattern(3 * 1024 * 1024, 5);
  uploader.Share("long.bin", content);
  for (const Case& c : {Case{TransferAction::kPause, true}, Case{TransferAction::kRemove, false}}) {
    SCOPED_TRACE(static_cast<int>(c.action));
    uploader.resolves = 0;
    Queue("long.bin", content);
    // Once the first block is on its way, the user acts.
    uploader.onResolve = [&](int call, const std::string&, const std::string&) {
      if (call == 2) downloader.manager.ControlTransfer("uploader", "long.bin", 0, c.action, false);
    };

    const Run run = DirectDownload();

    EXPECT_EQ(run.download, 0);
    const auto entry = downloader.manager.Queue().FindEntry({"uploader", kTransferKindFile}, "long.bin");
    EXPECT_EQ(entry.has_value(), c.entryStays);
    EXPECT_EQ(std::filesystem::exists(downloader.Downloaded("uploader", "long.bin.!qv")), c.entryStays);
    if (entry) {
      EXPECT_EQ(entry->active, 0);
      EXPECT_EQ(StatusOf(downloader, false, "uploader", "long.bin"), kTransferInactive);
      EXPECT_EQ(ReadFileBytes(downloader.Downloaded("uploader", "long.bin.!qv")),
                content.substr(0, static_cast<std::size_t>(entry->received)));
      ASSERT_TRUE(downloader.manager.RemoveQueueEntryByName({"uploader", kTransferKindFile}, "long.bin"));
    } else {
      EXPECT_EQ(StatusOf(downloader, false, "uploader", "long.bin"), -1) << "the history rows went with it";
    }
  }
  EXPECT_EQ(log.Count("B.C.T: Finished due to pause event while transferring file long.bin"), 1);
  EXPECT_EQ(log.Count("B.C.T: Finished due to cancel event while transferring file long.bin"), 1);
}

// A friend may take a minute to answer a request. Pause All and removing
// the file meanwhile return at once (the tray runs them on the GUI thread),
// and the download keeps to them once the friend answers, whatever it says.
TEST_F(TransferThreadTest, ThePausesAndRemovalsOfTheUserNeverWaitForAFriendToAnswer) {
  // Longer than the wait below: only a control that waits for the friend reaches it.
  limits.wait = 120s;
  limits.frame = 120s;
  struct Case {
    TransferAction action;
    std::int32_t reply;  // the friend's answer once the user has acted
    bool entryStays;
  };
  const Case cases[] = {{TransferAction::kPause, transferwire::kAccepted, true},
                        {TransferAction::kPause, transferwire::kHashing, true},
                        {TransferAction::kRemove, transferwire::kAccepted, false}};
  const TransferQueueKey key{"uploader", kTransferKindFile};
  const std::string partial = downloader.Downloaded("uploader", "f.bin.!qv");
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action) * 100 + c.reply);
    const std::string content = Pattern(200000, 9);
    Queue("f.bin", content, 1000);
    std::filesystem::create_directories(std::filesystem::path(partial).parent_path());
    ASSERT_TRUE(WriteFileBytes(partial, content.substr(0, 1000)));
    std::shared_ptr<TransferThread> down;
    TlsSocket tls = StartServedDownload(down);
    ASSERT_TRUE(down);
    UploadExchange exchange(tls, {});
    UploadExchange::Command command;
    ASSERT_TRUE(exchange.NextCommand(command).ok());  // and no answer yet
    EXPECT_EQ(command.request.name, "f.bin");

    auto acted = std::async(std::launch::async, [&] {
      if (c.action == TransferAction::kPause) {
        downloader.manager.ControlAllTransfers(c.action);
      } else {
        downloader.manager.ControlTransfer("uploader", "f.bin", 0, c.action, false);
      }
    });
    ASSERT_EQ(acted.wait_for(30s), std::future_status::ready) << "the user's action waited for the friend";
    const auto during = downloader.manager.Queue().FindEntry(key, "f.bin");
    EXPECT_EQ(during.has_value(), c.entryStays);
    if (during) EXPECT_EQ(during->active, 0) << "the tray shows the pause at once";

    ASSERT_TRUE(exchange.SendReply(c.reply, "").ok());
    EXPECT_TRUE(down->WaitFor(60s));
    EXPECT_EQ(down->Result(), 0) << "the session ends: nothing more is asked";
    const auto after = downloader.manager.Queue().FindEntry(key, "f.bin");
    ASSERT_EQ(after.has_value(), c.entryStays);
    EXPECT_EQ(std::filesystem::exists(partial), c.entryStays);
    if (after) {
      EXPECT_EQ(after->active, 0) << "the pause holds";
      EXPECT_EQ(after->in_progress, 0);
      EXPECT_EQ(after->received, 1000);
      EXPECT_EQ(StatusOf(downloader, false, "uploader", "f.bin"), kTransferInactive);
      EXPECT_EQ(ReadFileBytes(partial), content.substr(0, 1000));
      ASSERT_TRUE(downloader.manager.RemoveQueueEntryByName(key, "f.bin"));
    } else {
      EXPECT_EQ(StatusOf(downloader, false, "uploader", "f.bin"), -1);
    }
    tls.Reset();
  }
  EXPECT_EQ(log.Count("B.C.T: Finished due to pause event while transferring file f.bin"), 2);
  EXPECT_EQ(log.Count("B.C.T: Finished due to cancel event while transferring file f.bin"), 1);
}

// The uploader tells a download its friend stopped on purpose (the
// connection closed in order: its close notification before the end) from
// one whose connection broke, which alone is "will try again". The file is
// larger than what the sockets hold, so the upload is still sending.
TEST_F(TransferThreadTest, TheUploaderTellsADownloadStoppedOnPurposeFromABrokenConnection) {
  const std::string content = Pattern(16 * 1024 * 1024, 9);
  uploader.Share("big.bin", content);
  struct Case {
    const char* what;
    bool inOrder;
    int status;
    int result;
  };
  for (const Case& c : {Case{"closed in order", true, kTransferInactive, 1},
                        Case{"reset", false, kTransferNetworkError, 0}}) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<TransferThread> up;
    TlsSocket tls = StartUploadToThisSide(up);
    ASSERT_TRUE(up && !HasFailure());
    DownloadExchange exchange(tls, limits);
    std::int32_t reply = -1;
    ASSERT_TRUE(exchange.RequestFile({"downloader", "big.bin", static_cast<std::int64_t>(content.size())}, reply).ok());
    ASSERT_EQ(reply, 0);
    ASSERT_TRUE(exchange.SendOffset(0).ok());
    std::string first(kChunk, '\0');
    ASSERT_TRUE(exchange.ReceiveData(first.data(), first.size()).ok());
    // The data is under way: the upload has its row.
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(uploader, true, "downloader", "big.bin") != -1; }));
    if (c.inOrder) {
      tls.Close(In(1s));
    } else {
      tls.Reset();
    }
    ASSERT_TRUE(up->WaitFor(20s));
    EXPECT_EQ(StatusOf(uploader, true, "downloader", "big.bin"), c.status);
    EXPECT_EQ(up->Result(), c.result);
  }
  EXPECT_EQ(log.Count("B.S.T: downloader stopped downloading the file big.bin (paused or cancelled) and closed the "
                      "connection in order"),
            1);
  EXPECT_EQ(log.Count("B.S.T: Network error while transferring file big.bin to client downloader"), 1);
}

// A file is sent once the downloader shows it read all of it: a file the
// sockets hold whole has all gone into them long before. Closed in order
// unread, it stopped, with no more than the downloader's buffers took;
// read and ended with 254, it was sent.
TEST_F(TransferThreadTest, AFileIsSentOnlyOnceTheDownloaderShowsItReadIt) {
  const std::string content = Pattern(48 * 1024, 11);
  uploader.Share("small.bin", content);
  for (const bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "read, then 254" : "closed in order unread");
    std::shared_ptr<TransferThread> up;
    TlsSocket tls = StartUploadToThisSide(up);
    ASSERT_TRUE(up && !HasFailure());
    DownloadExchange exchange(tls, limits);
    std::int32_t reply = -1;
    const std::int64_t size = static_cast<std::int64_t>(content.size());
    ASSERT_TRUE(exchange.RequestFile({"downloader", "small.bin", size}, reply).ok());
    ASSERT_EQ(reply, 0);
    ASSERT_TRUE(exchange.SendOffset(0).ok());
    // The whole file has come into this side's buffer: every write of it returned.
    ASSERT_TRUE(WaitUntil([&] {
      int unread = 0;
      return ioctl(tls.Tcp().Descriptor(), FIONREAD, &unread) == 0 &&
             static_cast<std::size_t>(unread) >= content.size();
    }));
    if (reads) {
      std::string got(content.size(), '\0');
      ASSERT_TRUE(exchange.ReceiveData(got.data(), got.size()).ok());
      ASSERT_TRUE(exchange.SendEnd().ok());
      tls.Close(In(10s));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return StatusOf(uploader, true, "downloader", "small.bin") != -1; }));
      tls.Close(In(10s));
    }
    ASSERT_TRUE(up->WaitFor(20s));
    EXPECT_EQ(StatusOf(uploader, true, "downloader", "small.bin"), reads ? kTransferCompleted : kTransferInactive);
  }
}

// An upload's socket takes writes only while little waits unsent beyond
// what is on its way: the rest of the file waits in the upload, where the
// friend's access is checked again before each block and a cancel takes it
// back. Without the mark the system would take megabytes for a friend that
// reads nothing.
TEST_F(TransferThreadTest, AnUploadKeepsLittleWaitingUnsentInItsSocket) {
  const std::string content = Pattern(16 * 1024 * 1024, 13);
  uploader.Share("big.bin", content);
  std::shared_ptr<TransferThread> up;
  int uploadEnd = -1;
  TlsSocket tls = StartUploadToThisSide(up, 0, &uploadEnd);
  ASSERT_TRUE(up && !HasFailure());
  DownloadExchange exchange(tls, limits);
  std::int32_t reply = -1;
  ASSERT_TRUE(exchange.RequestFile({"downloader", "big.bin", static_cast<std::int64_t>(content.size())}, reply).ok());
  ASSERT_TRUE(exchange.SendOffset(0).ok());
  // Nothing is read here: the upload fills what the system lets it, then waits.
  std::uint64_t last = 0;
  int unchanged = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const std::uint64_t now = platform::TcpTuning(uploadEnd).Unacknowledged().value_or(0);
    unchanged = now > 0 && now == last ? unchanged + 1 : 0;
    last = now;
    return unchanged >= 100;
  }));
  EXPECT_LT(last, 4u * UploadExchange::kUnsentBytes);
  tls.Reset();
  ASSERT_TRUE(up->WaitFor(20s));
}

// A download cancelled part-way: the uploader counts what the downloader
// took, which is what it read and at most what its small buffer held
// beside it, not what went into the uploader's socket.
TEST_F(TransferThreadTest, AnUploadCancelledPartWayCountsWhatTheDownloaderTook) {
  const std::string content = Pattern(4 * 1024 * 1024, 12);
  uploader.Share("big.bin", content);
  // Little waits on this side: what the uploader sees acknowledged is what was read, give or take a segment.
  std::shared_ptr<TransferThread> up;
  TlsSocket tls = StartUploadToThisSide(up, 16 * 1024);
  ASSERT_TRUE(up && !HasFailure());
  DownloadExchange exchange(tls, limits);
  std::int32_t reply = -1;
  ASSERT_TRUE(exchange.RequestFile({"downloader", "big.bin", static_cast<std::int64_t>(content.size())}, reply).ok());
  ASSERT_EQ(reply, 0);
  ASSERT_TRUE(exchange.SendOffset(0).ok());
  constexpr std::size_t kRead = 256 * 1024;
  std::string got(kRead, '\0');
  for (std::size_t at = 0; at < kRead; at += kChunk) ASSERT_TRUE(exchange.ReceiveData(got.data() + at, kChunk).ok());
  tls.Close(In(10s));
  ASSERT_TRUE(up->WaitFor(20s));

  TransferHistoryRow row;
  ASSERT_TRUE(uploader.manager.FindTransferHistoryEntry(2, "big.bin", "downloader", row));
  EXPECT_EQ(row.status, kTransferInactive);
  // What the downloader read (the figure counts what went out by what the
  // connection carried, TLS records and all, so it may fall short by what
  // the records of the bytes still queued added)...
  EXPECT_GE(row.progress, static_cast<std::int64_t>(kRead - 16 * 1024));
  // ... and at most its buffer of 32 KiB and a TLS record more.
  EXPECT_LE(row.progress, static_cast<std::int64_t>(kRead + 48 * 1024));
}

// The download thread's own pause and cancel close the connection in order,
// so the uploader does not take them for a broken connection.
TEST_F(TransferThreadTest, ADownloadPausedOrCancelledHereIsStoppedOnTheUploadersSide) {
  const std::string content = Pattern(16 * 1024 * 1024, 10);
  uploader.Share("big.bin", content);
  for (const TransferAction action : {TransferAction::kPause, TransferAction::kRemove}) {
    SCOPED_TRACE(static_cast<int>(action));
    uploader.resolves = 0;
    Queue("big.bin", content);
    uploader.onResolve = [&](int call, const std::string&, const std::string&) {
      if (call == 2) downloader.manager.ControlTransfer("uploader", "big.bin", 0, action, false);
    };
    const Run run = DirectDownload();
    EXPECT_EQ(run.download, 0);
    EXPECT_EQ(run.upload, 1);
    EXPECT_EQ(StatusOf(uploader, true, "downloader", "big.bin"), kTransferInactive);
    downloader.manager.RemoveQueueEntryByName({"uploader", kTransferKindFile}, "big.bin");
  }
}

// An empty file is made here without asking the friend.
TEST_F(TransferThreadTest, AZeroLengthFileIsCreatedWithoutARequest) {
  Queue("Docs\\empty.txt", "");

  const Run run = DirectDownload();

  EXPECT_EQ(run.download, 1);
  EXPECT_TRUE(std::filesystem::is_regular_file(downloader.Downloaded("uploader", "Docs/empty.txt")));
  EXPECT_EQ(std::filesystem::file_size(downloader.Downloaded("uploader", "Docs/empty.txt")), 0u);
  TransferHistoryRow row;
  ASSERT_TRUE(downloader.manager.FindTransferHistoryEntry(1, "Docs\\empty.txt", "uploader", row));
  EXPECT_EQ(row.status, kTransferCompleted);
  EXPECT_EQ(row.progress, 1);
  EXPECT_EQ(row.size, 1);
  EXPECT_EQ(uploader.resolves, 0) << "nothing was asked of the friend";
}

// A finished download whose name is taken: with "overwrite" it replaces the
// file, without it the file in the way moves to the first free "name(N)".
TEST_F(TransferThreadTest, ANameThatExistsIsReplacedOrMovedAside) {
  struct Case {
    bool overwrite;
    std::string name;                            // the download, and the file in the way
    std::vector<std::string> taken;              // alternatives that exist already
    std::string movedTo;                         // where the old file went; "" replaced
    std::int64_t size;
  };
  const Case cases[] = {
      {true, "photo.jpg", {}, "", 5000},
      {false, "photo.jpg", {}, "photo(1).jpg", 5000},
      {false, "photo.jpg", {"photo(1).jpg"}, "photo(2).jpg", 5000},
      {false, "README", {}, "README(1)", 5000},
      {false, "a.b\\notes", {}, "a.b/notes(1)", 5000},  // a full stop in a folder is no extension
      {false, "empty.txt", {}, "empty(1).txt", 0},
      {true, "empty.txt", {}, "", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.overwrite ? " overwrite" : " keep"));
    const TempDir scratch;
    downloader.overwrite = c.overwrite;
    const std::string name = c.name;
    std::string local = name;
    std::replace(local.begin(), local.end(), '\\', '/');
    const std::string content = Pattern(static_cast<std::size_t>(c.size), ++n);
    const std::string old = "old " + std::to_string(n);
    std::filesystem::remove_all(downloader.Downloaded("uploader", ""));
    std::filesystem::create_directories(std::filesystem::path(downloader.Downloaded("uploader", local)).parent_path());
    ASSERT_TRUE(WriteFileBytes(downloader.Downloaded("uploader", local), old));
    for (const std::string& taken : c.taken) ASSERT_TRUE(WriteFileBytes(downloader.Downloaded("uploader", taken), "x"));
    uploader.Share(local, content);
    Queue(name, content);

    const Run run = DirectDownload();

    EXPECT_EQ(run.download, 1);
    EXPECT_EQ(ReadFileBytes(downloader.Downloaded("uploader", local)), content);
    EXPECT_EQ(StatusOf(downloader, false, "uploader", name), kTransferCompleted);
    if (!c.movedTo.empty()) EXPECT_EQ(ReadFileBytes(downloader.Downloaded("uploader", c.movedTo)), old);
  }
}

// Names from the friend's listing that would lead out of the friend's
// folder are refused before anything is asked or written.
TEST_F(TransferThreadTest, ANameThatFailsTheDownloadPathChecksIsRefused) {
  const std::string outside = downloader.toMe() + "/..";
  const char* names[] = {"..\\evil.txt", "a\\..\\..\\evil.txt", "a\\\\evil.txt", "evil\x01.txt", ".."};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Queue(name, "data");
    const Run run = DirectDownload();
    EXPECT_EQ(run.download, 1);
    EXPECT_EQ(StatusOf(downloader, false, "uploader", name), kTransferRefusedPermission);
    EXPECT_FALSE(downloader.manager.Queue().FindEntry({"uploader", kTransferKindFile}, name));
  }
  EXPECT_EQ(uploader.resolves, 0) << "the friend was asked for nothing";
  EXPECT_FALSE(std::filesystem::exists(outside + "/evil.txt"));
  EXPECT_FALSE(std::filesystem::exists(downloader.toMe() + "/evil.txt"));
  EXPECT_EQ(log.Count("B.C.T: Refused to download"), static_cast<int>(std::size(names)));
}

// Each kind of request enters its own key into the running uploads while
// the session runs; every one is out again when it ends.
TEST_F(TransferThreadTest, AnUploadSessionTakesOutEveryKeyItEntered) {
  uploader.Share("a.txt", "aaaa");
  uploader.Share("::Aalbum::Npic.jpg", "pppp");
  std::vector<std::string> seen;
  uploader.onResolve = [&](int, const std::string& user, const std::string& name) {
    seen.push_back(name + (uploader.rates.IsRunning(true, user, TransferKindOfName(name)) ? " entered" : " missing"));
  };
  TlsPair pair;
  const auto [serverShake, clientShake] = pair.Handshake(*installation.server, *installation.peer);
  ASSERT_TRUE(serverShake.ok() && clientShake.ok());
  auto fetched = std::async(std::launch::async, [&] {
    return FetchSession(*pair.client, {{"a.txt", 4, 0}, {"::Aalbum::Npic.jpg", 4, 0}, {"a.txt", 4, 2}});
  });
  UploadSession session({uploader.manager, uploader, uploader.rates}, TransferWay::kPassive, "downloader",
                        *pair.server, limits);
  EXPECT_TRUE(session.Run());
  EXPECT_EQ(fetched.get().received.at("a.txt"), "aa");
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt entered", "::Aalbum::Npic.jpg entered", "a.txt entered"}));
  EXPECT_EQ(uploader.rates.RunningKeys(true), 0u);
}

// A connection opened for a friend (passive, relayed) serves only requests
// in that friend's name, ids compared byte for byte; any other is refused as
// not shared without asking the shares, and the session goes on. A direct
// connection names no friend: its host judges every request.
TEST_F(TransferThreadTest, AConnectionOpenedForAFriendServesOnlyThatFriend) {
  uploader.Share("a.txt", "aaaa");
  std::vector<std::string> asked;
  uploader.onResolve = [&](int, const std::string& user, const std::string&) { asked.push_back(user); };
  struct Case {
    const char* friendId;
    std::vector<std::int32_t> replies;  // to carol, Downloader, downloader
    std::vector<std::string> asked;     // the users the shares were asked about
  };
  const Case cases[] = {
      {"downloader", {-2, -2, 0}, {"downloader"}},
      {"", {0, 0, 0}, {"carol", "Downloader", "downloader"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.friendId);
    asked.clear();
    const int before = log.Count("asked in the name of carol on the connection opened for downloader");
    TlsPair pair;
    const auto [serverShake, clientShake] = pair.Handshake(*installation.server, *installation.peer);
    ASSERT_TRUE(serverShake.ok() && clientShake.ok());
    // Each asker in turn asks for the whole file, then 254.
    auto fetched = std::async(std::launch::async, [&] {
      std::vector<std::int32_t> replies;
      DownloadExchange exchange(*pair.client, limits);
      for (const char* asker : {"carol", "Downloader", "downloader"}) {
        std::int32_t reply = 1;
        if (!exchange.RequestFile({asker, "a.txt", 4}, reply).ok()) break;
        replies.push_back(reply);
        std::string data(4, '\0');
        if (reply >= 0 && !(exchange.SendOffset(0).ok() && exchange.ReceiveData(data.data(), 4).ok() &&
                            data == "aaaa")) {
          break;
        }
      }
      return exchange.SendEnd().ok() ? replies : std::vector<std::int32_t>{};
    });
    UploadSession session({uploader.manager, uploader, uploader.rates}, TransferWay::kRelay, c.friendId,
                          *pair.server, limits);
    EXPECT_TRUE(session.Run());
    EXPECT_EQ(fetched.get(), c.replies);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(log.Count("asked in the name of carol on the connection opened for downloader") - before,
              *c.friendId ? 1 : 0);
  }
}

// Two friends download from one client whose uploads share 1 KB/s: each
// gets about 500 B/s, so a file takes longer than a chunk may take to
// arrive whole; it still arrives, since only a stall ends a chunk. Real
// time throughout, with a short chunk limit in place of the product's 120 s.
TEST_F(TransferThreadTest, UploadsSharingALowLimitComplete) {
  constexpr std::int64_t kLimit = 1000;
  constexpr std::size_t kSize = 3000;
  limits.chunk = 4s;
  uploader.rates.SetLimit(true, kLimit);
  uploader.Share("slow.bin", Pattern(kSize, 4));
  FakeClient other{"other"};
  const std::map<std::string, FakeClient*> receivers = {{"downloader", &downloader}, {"other", &other}};
  std::vector<std::shared_ptr<TransferThread>> threads;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [user, receiver] : receivers) {
    ASSERT_TRUE(receiver->manager.QueueDownload("uploader", TransferQueueEntry("slow.bin", kSize, 0), false, false));
    auto down = TransferThread::StartDownload(SetupOf(*receiver), {"uploader", kTransferKindFile},
                                              TransferWay::kDirect, {"127.0.0.1", listener.Port(), {}});
    ASSERT_TRUE(down);
    threads.push_back(down);
    platform::AcceptResult incoming = listener.Accept(In(10s));
    ASSERT_TRUE(incoming.result.ok());
    ASSERT_TRUE(ReadOpening(incoming.socket, In(10s)).ok());
    auto up = TransferThread::StartUpload(SetupOf(uploader), "", TransferWay::kDirect,
                                          {"", 0, std::move(incoming.socket)});
    ASSERT_TRUE(up);
    threads.push_back(up);
  }
  for (const auto& thread : threads) EXPECT_TRUE(thread->WaitFor(60s));
  for (const auto& thread : threads) EXPECT_EQ(thread->Result(), 1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 4.0) << "the limit held each file past a chunk's time";
  for (const auto& [user, receiver] : receivers) {
    EXPECT_EQ(StatusOf(*receiver, false, "uploader", "slow.bin"), kTransferCompleted) << user;
    EXPECT_TRUE(ReadFileBytes(receiver->Downloaded("uploader", "slow.bin")) == Pattern(kSize, 4)) << user;
  }
}

// Two friends each send a file under one download limit: while both run,
// each download gets a fair share of it, and together they keep to it.
TEST_F(TransferThreadTest, TwoDownloadsUnderADownloadLimitEachGetAFairShare) {
  constexpr std::int64_t kLimit = 512 * 1024;
  constexpr std::int64_t kSize = 1024 * 1024;
  FakeClient other{"other"};
  const std::map<std::string, FakeClient*> senders = {{"uploader", &uploader}, {"other", &other}};
  for (const auto& [user, sender] : senders) {
    sender->Share("f.bin", Pattern(kSize, static_cast<unsigned>(user.size())));
    TransferQueueEntry entry("f.bin", kSize, 0);
    ASSERT_TRUE(downloader.manager.QueueDownload(user, entry, false, false));
  }
  downloader.rates.SetLimit(false, kLimit);

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<TransferThread>> threads;
  // One download after the other, each accepted before the next connects,
  // so each connection reaches its own sender.
  for (const auto& [user, sender] : senders) {
    auto down = TransferThread::StartDownload(SetupOf(downloader), {user, kTransferKindFile}, TransferWay::kDirect,
                                              {"127.0.0.1", listener.Port(), {}});
    ASSERT_TRUE(down);
    threads.push_back(down);
    platform::AcceptResult incoming = listener.Accept(In(10s));
    ASSERT_TRUE(incoming.result.ok());
    ASSERT_TRUE(ReadOpening(incoming.socket, In(10s)).ok());
    auto up = TransferThread::StartUpload(SetupOf(*sender), "", TransferWay::kDirect,
                                          {"", 0, std::move(incoming.socket)});
    ASSERT_TRUE(up);
    threads.push_back(up);
  }
  const auto progress = [&](const std::string& user) {
    TransferHistoryRow row;
    if (!downloader.manager.FindTransferHistoryEntry(1, "f.bin", user, row)) return std::int64_t{0};
    return row.status == kTransferCompleted ? kSize : row.progress;
  };
  ASSERT_TRUE(WaitUntil([&] { return progress("uploader") == kSize || progress("other") == kSize; }, 60s));
  const std::int64_t behind = std::min(progress("uploader"), progress("other"));
  EXPECT_GE(behind, kSize * 4 / 10) << "the slower download when the faster ended";
  for (const auto& thread : threads) EXPECT_TRUE(thread->WaitFor(60s));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 2.0 * kSize / kLimit * 0.95) << "both together kept to the limit";
  for (const auto& [user, sender] : senders) {
    EXPECT_EQ(ReadFileBytes(downloader.Downloaded(user, "f.bin")), Pattern(kSize, static_cast<unsigned>(user.size())))
        << user;
  }
}

}  // namespace
}  // namespace transfertest
