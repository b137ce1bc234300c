#pragma once
// What the download and upload threads ask of the client beyond the queue
// and the status recording of TransferManager: the own user id, the checked
// paths below the download folder, the shares' answer to a friend's file
// request, and the counters. KyCore implements it; tests use a fake. Called
// from the transfer threads, never with a queue or history lock held (a
// friend's queue lock may be held).
#include <cstdint>
#include <string>

class TransferThreadHost {
 public:
  virtual ~TransferThreadHost() = default;

  virtual std::string OwnUserId() = 0;

  // --- Downloads.
  // The local path of relativeName (a friend's transfer name, folders
  // joined with "\"; or a partial file's name) below the friend's folder of
  // the download folder, every component checked as a name from outside and
  // every folder level above it made. "" when refused: no nick, no download
  // folder, a component that fails the checks, a level that cannot be made.
  virtual std::string DownloadPath(const std::string& user, const std::string& relativeName) = 0;
  // An album item's local path (it has no partial file); "" when the name
  // is no album item this client asked for.
  virtual std::string AlbumItemPath(const std::string& user, const std::string& name) = 0;
  // The setting "overwrite": a finished download replaces a file of its name.
  virtual bool OverwriteExisting() = 0;

  // --- Uploads.
  struct UploadSource {
    std::string path;      // the local file; "" when refused
    std::int32_t code = 0;  // 0, or -2 no access, -3 size differs, -4 shares being indexed
  };
  // A friend's request for a shared file by its transfer name and the size
  // the friend's listing gave.
  virtual UploadSource ResolveUploadSource(const std::string& user, const std::string& name,
                                           std::int64_t requestedSize) = 0;
  // A request found the file's size changed: the shares index looks at it again.
  virtual void RescanSharedFile(const std::string& name) = 0;
  // The friend's client version ("" unknown: treated as current).
  virtual std::string PeerVersion(const std::string& user) = 0;

  // The statistics' byte counters.
  virtual void AddTransferBytes(std::int64_t n, bool upload) = 0;
};
