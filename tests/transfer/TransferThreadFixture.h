#pragma once
// Two clients in one process for the transfer threads: a downloading one
// with its queue, history and download folder, an uploading one with its
// shared files, each with its TransferManager, its bandwidth keys and its
// answers to the threads (a fake of the client, with real paths on disk),
// and the loopback listener the connections start on.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/ThreadRegistry.h"
#include "platform/Mutex.h"
#include "platform/PathJoin.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/transfer/ExchangeFixture.h"
#include "transfer/TransferHistoryRow.h"
#include "transfer/TransferManager.h"
#include "transfer/TransferMediator.h"
#include "transfer/TransferRates.h"
#include "transfer/TransferThread.h"
#include "transfer/TransferThreadHost.h"

namespace transfertest {

// The checked local path of a friend's relative name below root/nick, as
// the client builds it: every component a safe name, the result below root
// (below root itself for an empty nick).
inline std::string CheckedPathBelow(const std::string& root, const std::string& nick, const std::string& relative,
                                    bool makeFolders) {
  std::vector<std::string> components;
  if (!nick.empty()) components.push_back(nick);
  std::string part;
  for (char c : relative + "\\") {
    if (c == '\\' || c == '/') {
      components.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  const std::optional<std::string> path = platform::JoinUnder(root, components);
  if (!path) return "";
  if (makeFolders) std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
  return *path;
}

// One client as the transfers see it. Every friend's nick is its id.
class FakeClient : public TransferMediator, public TransferThreadHost {
 public:
  explicit FakeClient(std::string ownId) : m_ownId(std::move(ownId)) {
    std::filesystem::create_directories(toMe());
    std::filesystem::create_directories(shared());
  }

  std::string toMe() const { return m_root.path() + "/ToMe"; }
  std::string shared() const { return m_root.path() + "/shared"; }
  // The download folder's file of a friend.
  std::string Downloaded(const std::string& user, const std::string& relative) const {
    return toMe() + "/" + user + "/" + relative;
  }

  // --- TransferMediator
  TransferHistoryDb* OpenHistoryDb() override { return nullptr; }
  bool IsSignedIn() override { return false; }
  void WakeTransfers() override {}
  bool IsTransferRunning(const TransferQueueKey&) override { return true; }
  bool IsUploadRunning(const std::string& user, int kind) override { return rates.IsRunning(true, user, kind); }
  bool ListFriendFolder(const std::string&, const std::string&, int, std::string&) override { return false; }
  std::string PartialFilePath(const std::string& user, const std::string& tempName) override {
    return CheckedPathBelow(toMe(), user, tempName, false);
  }
  void MarkDownloaded(const std::string& user, const std::string& name) override {
    MutexLock lock(m_mutex);
    marked.push_back(user + ":" + name);
  }
  std::int64_t LastBrowseTime(const std::string&) override { return 0; }
  void BrowseAgain(const std::string&) override {}
  void CountFileTransferred(bool, int) override {}
  void CountPhotoViewed() override {}
  void ShowTransferPopup(bool, const std::string&, const std::string&) override {}

  // --- TransferThreadHost
  std::string OwnUserId() override { return m_ownId; }
  std::string DownloadPath(const std::string& user, const std::string& relativeName) override {
    return CheckedPathBelow(toMe(), user, relativeName, true);
  }
  std::string AlbumItemPath(const std::string& user, const std::string& name) override {
    return CheckedPathBelow(toMe(), user, "album\\" + name.substr(name.rfind(':') + 1), true);
  }
  bool OverwriteExisting() override { return overwrite; }
  // A name is shared when a file of that path lies in the shared folder,
  // its backslashes as folders; "refused" is refused without a reason.
  UploadSource ResolveUploadSource(const std::string& user, const std::string& name, std::int64_t size) override {
    const int call = ++resolves;
    if (onResolve) onResolve(call, user, name);
    if (name == "refused") return {"", transferwire::kRefused};
    if (hashingAnswers > 0) {
      --hashingAnswers;
      return {"", transferwire::kHashing};
    }
    const std::string path = CheckedPathBelow(shared(), "", name, false);
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) return {"", transferwire::kNoPermission};
    if (checkSize && static_cast<std::int64_t>(std::filesystem::file_size(path, error)) != size) {
      return {"", transferwire::kSizeDiffers};
    }
    return {path, transferwire::kAccepted};
  }
  void RescanSharedFile(const std::string& name) override {
    MutexLock lock(m_mutex);
    rescans.push_back(name);
  }
  std::string PeerVersion(const std::string&) override { return ""; }
  void AddTransferBytes(std::int64_t n, bool upload) override { moved[upload] += n; }

  // A shared file of the uploading client.
  void Share(const std::string& relative, const std::string& bytes) {
    const std::string path = shared() + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(WriteFileBytes(path, bytes));
  }

  std::vector<std::string> Marked() {
    MutexLock lock(m_mutex);
    return marked;
  }
  std::vector<std::string> Rescans() {
    MutexLock lock(m_mutex);
    return rescans;
  }

  TransferRates rates;
  TransferManager manager{*this};
  // Called on the upload thread at each resolution of a request (the first
  // is 1), before the answer: a test changes the file or the queue there.
  std::function<void(int call, const std::string& user, const std::string& name)> onResolve;
  std::atomic<int> resolves{0};
  // false: a shared file's size is not compared with the request's (an index that has not seen a change yet).
  std::atomic<bool> checkSize{true};
  int hashingAnswers = 0;  // the upload thread's next requests answered -4 (shares being indexed)
  std::atomic<std::int64_t> moved[2] = {0, 0};  // bytes counted, by direction (1 up)
  bool overwrite = true;

 private:
  std::string m_ownId;
  TempDir m_root;
  Mutex m_mutex;
  std::vector<std::string> marked GUARDED_BY(m_mutex);
  std::vector<std::string> rescans GUARDED_BY(m_mutex);
};

// Bytes that differ at every offset within a long run, so a shifted or
// mixed-up resume shows.
inline std::string Pattern(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

inline bool NoTransferThreadLeft() {
  return WaitUntil([] { return ThreadRegistry::Instance().FindThreadsMatching("^transfer-").empty(); }, 10s);
}

struct TransferThreadTest : LoopbackTest {
  TransferThread::Setup SetupOf(FakeClient& client) {
    return {{client.manager, client, client.rates}, installation.server, installation.peer, installation.relay,
            limits, {}};
  }
  // The friend's status of a file as the client's history has it; -1 when none.
  static int StatusOf(FakeClient& client, bool upload, const std::string& user, const std::string& name) {
    TransferHistoryRow row;
    return client.manager.FindTransferHistoryEntry(upload ? 2 : 1, name, user, row) ? row.status : -1;
  }
  void Queue(const std::string& name, const std::string& bytes, std::int64_t received = 0) {
    TransferQueueEntry entry(name, static_cast<std::int64_t>(bytes.size()), 0);
    entry.received = received;
    ASSERT_TRUE(downloader.manager.QueueDownload("uploader", entry, false, false));
  }

  // A direct download from the uploading client: the download thread
  // connects, the listener's side reads the opening byte as the accept
  // handler does and hands the socket to an upload thread. Both ended.
  struct Run {
    int download = -1;
    int upload = -1;
  };
  Run DirectDownload(int kind = kTransferKindFile) {
    Run run;
    auto down = TransferThread::StartDownload(SetupOf(downloader), {"uploader", kind}, TransferWay::kDirect,
                                              {"127.0.0.1", listener.Port(), {}});
    EXPECT_TRUE(down);
    if (!down) return run;
    EXPECT_EQ(down->Name(), kind == kTransferKindFile ? "transfer-client-direct-uploader" : down->Name());
    platform::AcceptResult incoming = listener.Accept(In(10s));
    std::shared_ptr<TransferThread> up;
    if (incoming.result.ok()) {
      const OpeningRead opening = ReadOpening(incoming.socket, In(10s));
      EXPECT_TRUE(opening.ok());
      EXPECT_EQ(opening.opening, transferwire::Opening::NormalConnect);
      up =
          TransferThread::StartUpload(SetupOf(uploader), "", TransferWay::kDirect, {"", 0, std::move(incoming.socket)});
      EXPECT_TRUE(up);
      if (up) EXPECT_EQ(up->Name(), "transfer-server-direct-");
    }
    EXPECT_TRUE(down->WaitFor(60s));
    if (up) EXPECT_TRUE(up->WaitFor(60s));
    run.download = down->Result();
    run.upload = up ? up->Result() : -1;
    return run;
  }

  // Starts the direct download thread of the uploader's files and accepts
  // its connection as the uploading side: the TLS session the thread asks on.
  TlsSocket StartServedDownload(std::shared_ptr<TransferThread>& down) {
    down = TransferThread::StartDownload(SetupOf(downloader), {"uploader", kTransferKindFile}, TransferWay::kDirect,
                                         {"127.0.0.1", listener.Port(), {}});
    EXPECT_TRUE(down);
    platform::AcceptResult incoming = listener.Accept(In(10s));
    EXPECT_TRUE(incoming.result.ok());
    EXPECT_TRUE(ReadOpening(incoming.socket, In(10s)).ok());
    TlsSocket tls(std::move(incoming.socket));
    EXPECT_TRUE(tls.Handshake(*installation.server, In(10s)).ok());
    return tls;
  }

  // Connects to the listener as a downloader would, hands the accepted end
  // to a direct upload thread of the uploader's files, and speaks TLS on the
  // other: the session to ask the upload on. A receive buffer held before
  // the accept keeps what waits on this side small; uploadEnd, when given,
  // gets the upload's descriptor.
  TlsSocket StartUploadToThisSide(std::shared_ptr<TransferThread>& up, std::size_t heldReceiveBuffer = 0,
                                  int* uploadEnd = nullptr) {
    platform::TcpSocket connecting;
    EXPECT_TRUE(connecting.Connect("127.0.0.1", listener.Port(), In(10s)).ok());
    if (heldReceiveBuffer > 0) EXPECT_TRUE(connecting.Tuning().HoldReceiveBuffer(heldReceiveBuffer));
    platform::AcceptResult incoming = listener.Accept(In(10s));
    EXPECT_TRUE(incoming.result.ok());
    if (uploadEnd) *uploadEnd = incoming.socket.Descriptor();
    up = TransferThread::StartUpload(SetupOf(uploader), "", TransferWay::kDirect, {"", 0, std::move(incoming.socket)});
    EXPECT_TRUE(up);
    TlsSocket tls(std::move(connecting));
    EXPECT_TRUE(tls.Handshake(*installation.peer, In(10s)).ok());
    return tls;
  }

  void TearDown() override {
    EXPECT_TRUE(NoTransferThreadLeft());
    EXPECT_EQ(downloader.rates.RunningKeys(false), 0u) << "a download key was left registered";
    EXPECT_EQ(uploader.rates.RunningKeys(true), 0u) << "an upload key was left registered";
    LoopbackTest::TearDown();
  }

  ExchangeLimits limits;
  LogCapture log;
  FakeClient downloader{"downloader"};
  FakeClient uploader{"uploader"};
};

}  // namespace transfertest
