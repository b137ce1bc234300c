#pragma once
// A client as the download and upload threads see it, for the benchmarks:
// its queue and history (a TransferManager), its bandwidth keys, a download
// folder and a shared folder on disk. No database, no friends' listings;
// every name is trusted (the benchmark makes them).
#include <string>

#include "transfer/TransferManager.h"
#include "transfer/TransferMediator.h"
#include "transfer/TransferRates.h"
#include "transfer/TransferThreadHost.h"

class ThreadsBenchClient : public TransferMediator, public TransferThreadHost {
 public:
  ThreadsBenchClient(std::string ownId, std::string toMe, std::string shared);

  // TransferMediator
  TransferHistoryDb* OpenHistoryDb() override { return nullptr; }
  bool IsSignedIn() override { return false; }
  void WakeTransfers() override {}
  bool IsTransferRunning(const TransferQueueKey&) override { return true; }
  bool IsUploadRunning(const std::string& user, int kind) override { return rates.IsRunning(true, user, kind); }
  bool ListFriendFolder(const std::string&, const std::string&, int, std::string&) override { return false; }
  std::string PartialFilePath(const std::string& user, const std::string& tempName) override;
  void MarkDownloaded(const std::string&, const std::string&) override {}
  std::int64_t LastBrowseTime(const std::string&) override { return 0; }
  void BrowseAgain(const std::string&) override {}
  void CountFileTransferred(bool, int) override {}
  void CountPhotoViewed() override {}
  void ShowTransferPopup(bool, const std::string&, const std::string&) override {}

  // TransferThreadHost
  std::string OwnUserId() override { return m_ownId; }
  std::string DownloadPath(const std::string& user, const std::string& relativeName) override;
  std::string AlbumItemPath(const std::string&, const std::string&) override { return ""; }
  bool OverwriteExisting() override { return true; }
  UploadSource ResolveUploadSource(const std::string& user, const std::string& name,
                                   std::int64_t requestedSize) override;
  void RescanSharedFile(const std::string&) override {}
  std::string PeerVersion(const std::string&) override { return ""; }
  void AddTransferBytes(std::int64_t, bool) override {}

  TransferRates rates;
  TransferManager manager{*this};

 private:
  // root + "/" + relative, its backslashes as folders.
  static std::string Below(const std::string& root, const std::string& relative);

  const std::string m_ownId;
  const std::string m_toMe;
  const std::string m_shared;
};
