#pragma once
// The transfer pages' view of the one KyCore: the lists and one item's
// state from the transfer history, control and clearing through the
// TransferManager, an album picture or a friend's new files queued from the
// browse database of the open session (nothing while none is open).
#include <string>

#include "webui/TransfersView.h"

class KyCore;

class KyCoreTransfersView : public TransfersView {
 public:
  // Folders below a friend's folder that a feed download walks at most.
  static constexpr int kMaxFeedFolders = 10000;

  explicit KyCoreTransfersView(KyCore& core) : m_core(core) {}

  int GetTransfersXml(int list, const std::string& userId, std::int64_t since, std::size_t limit,
                      std::string& xml) override;
  int GetTransfersXml(int list, const std::string& userId, std::int64_t since, std::size_t limit,
                      Pieces& pieces) override;
  bool KnowsChangesSince(int list, std::int64_t since) override;
  std::optional<Item> FindTransfer(int list, const std::string& name, const std::string& userId) override;
  // The picture's place in the download folder, as a download puts it there.
  bool HasAlbumPicture(const std::string& album, const std::string& file, const std::string& userId,
                       bool thumbnail) override;
  void ControlTransfer(const std::string& userId, const std::string& name, bool uploads, int action,
                       bool prefix) override;
  void RemoveTransfersByCategory(int category, int direction) override;
  // Downloaded already: the download folder's hashes know the picture's
  // file with that size (and that hash, when one is given).
  Queued QueueAlbumItem(const std::string& userId, const std::string& album, const std::string& name,
                        const std::string& hash, std::int64_t size, int priority, bool thumbnail) override;
  // The browse database's entries of the window under the folder whose
  // status is below 4 (not downloaded), folders followed down.
  Queued QueueNewFiles(std::int64_t start, std::int64_t end, const std::string& userId, const std::string& path,
                       int& files, int& folders) override;

 private:
  KyCore& m_core;
};
