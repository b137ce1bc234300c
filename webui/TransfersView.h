#pragma once
// What the transfer pages ask of the client controller: the polled lists
// of downloads, uploads and album pictures, one item's progress, pausing,
// resuming and cancelling transfers, clearing a category, and queueing an
// album picture or the new files of a friend's folder. KyCore stands
// behind it in the program (client/KyCoreTransfersView.h); tests use a
// fake. Called on the web server's threads, several at once; every call
// answers from the controller's state at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TransfersView {
 public:
  // One transfer as the history keeps it.
  struct Item {
    int status = 0;  // 1 transferring, 2 completed, 3 queued, others stopped
    std::int64_t size = 0;
    std::int64_t progress = 0;
  };
  enum class Queued { kQueued, kDownloaded, kUnavailable };

  virtual ~TransfersView() = default;

  // Appends the lines of one list to xml, each after a line break (1
  // downloads, 2 uploads, 3 album pictures; nothing for others), and
  // returns how many rows changed since `since` (seconds; all on 0). A
  // limit of 0 is none.
  virtual int GetTransfersXml(int list, const std::string& userId, std::int64_t since, std::size_t limit,
                              std::string& xml) = 0;
  // The same text as pieces sent one after another: a whole list may come
  // as the parts the client keeps of it, which the reply shares rather
  // than copies. By default, the text above as one piece.
  using Pieces = std::vector<std::shared_ptr<const std::string>>;
  virtual int GetTransfersXml(int list, const std::string& userId, std::int64_t since, std::size_t limit,
                              Pieces& pieces) {
    auto text = std::make_shared<std::string>();
    const int count = GetTransfersXml(list, userId, since, limit, *text);
    pieces.push_back(std::move(text));
    return count;
  }
  // Whether that list read with `since` still tells of every row changed or
  // removed since then; when not, the page is given the whole list instead.
  virtual bool KnowsChangesSince(int list, std::int64_t since) {
    (void)list;
    (void)since;
    return true;
  }
  // The item of that list, name and friend; nothing when none is recorded.
  virtual std::optional<Item> FindTransfer(int list, const std::string& name, const std::string& userId) = 0;
  // Whether a friend's album picture (or its thumbnail) is on the disk.
  virtual bool HasAlbumPicture(const std::string& album, const std::string& file, const std::string& userId,
                               bool thumbnail) = 0;
  // action: 0 resume, 1 pause, 2 cancel. With prefix, every entry of the
  // friend whose name begins with name (all for ""); else the one named so.
  virtual void ControlTransfer(const std::string& userId, const std::string& name, bool uploads, int action,
                               bool prefix) = 0;
  // Clears a category of the page (0 failed, 1 pending, 2 completed, 6
  // paused ...; -1 nothing); direction 0 downloads, else uploads.
  virtual void RemoveTransfersByCategory(int category, int direction) = 0;
  // One picture of a friend's album, unless it is downloaded already.
  virtual Queued QueueAlbumItem(const std::string& userId, const std::string& album, const std::string& name,
                                const std::string& hash, std::int64_t size, int priority, bool thumbnail) = 0;
  // The files of the friend's folder (and its folders) that appeared between
  // start and end (seconds) and are not downloaded yet; counts what it met.
  virtual Queued QueueNewFiles(std::int64_t start, std::int64_t end, const std::string& userId,
                               const std::string& path, int& files, int& folders) = 0;
};
