#pragma once
// DirectoryWatch on inotify: one watch per directory of each watched tree,
// read by one poll thread that an eventfd wakes for shutdown.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "platform/DirectoryWatch.h"

namespace platform {

// One record of an inotify read.
struct InotifyRecord {
  int wd = -1;
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  std::string name;
};
// The records held in the first `length` bytes of buffer; a record cut off
// at the end is left out.
std::vector<InotifyRecord> ParseInotifyRecords(const char* buffer, std::size_t length);

class InotifyDirectoryWatch : public DirectoryWatch {
 public:
  InotifyDirectoryWatch() = default;
  ~InotifyDirectoryWatch() override;
  InotifyDirectoryWatch(const InotifyDirectoryWatch&) = delete;
  InotifyDirectoryWatch& operator=(const InotifyDirectoryWatch&) = delete;

  Started Watch(const std::string& root, Callback callback) override EXCLUDES(m_mutex);
  void Unwatch(WatchId id) override EXCLUDES(m_mutex);
  bool IsNetworkFileSystem(const std::string& path) const override;
  void Shutdown() override EXCLUDES(m_mutex);

 private:
  struct Root {
    std::string path;
    std::shared_ptr<Callback> callback;
  };
  // A directory's watch serves every root whose tree holds it, and every
  // watch of the same root.
  struct Owner {
    std::uint64_t rootId;
    std::string relative;
  };
  struct Emission {
    std::uint64_t rootId;
    DirectoryChange change;
    std::string relative;
    int error;
  };
  struct PendingMove {
    int wd;
    std::uint32_t cookie;
    std::string name;
    bool isDirectory;
  };

  int StartLocked() REQUIRES(m_mutex);
  void PollLoop() EXCLUDES(m_mutex);
  void HandleRecord(const InotifyRecord& record, std::vector<Emission>& out) REQUIRES(m_mutex);
  void HandleMovedTo(const InotifyRecord& record, std::vector<Emission>& out) REQUIRES(m_mutex);
  void FlushPendingMove(std::vector<Emission>& out) REQUIRES(m_mutex);
  // Watches the directory and every directory below it; with found, also
  // reports every entry met as Added (entries made before the watch began).
  int AddTree(std::uint64_t rootId, const std::string& relative, std::vector<Emission>* found) REQUIRES(m_mutex);
  // Drops the root's watches at relative and below ("" for the whole tree).
  void DropTree(std::uint64_t rootId, const std::string& relative) REQUIRES(m_mutex);
  void RenameTree(std::uint64_t rootId, const std::string& from, const std::string& to) REQUIRES(m_mutex);
  void LoseRoot(std::uint64_t rootId, int error, std::vector<Emission>& out) REQUIRES(m_mutex);
  void RemoveRootLocked(std::uint64_t rootId) REQUIRES(m_mutex);
  void Dispatch(const std::vector<Emission>& emissions) EXCLUDES(m_mutex);

  mutable Mutex m_mutex;
  ConditionVariable m_changed;
  // Set while the thread runs; the thread reads them without the lock.
  int m_inotify = -1;
  int m_wake = -1;
  bool m_threadRunning GUARDED_BY(m_mutex) = false;
  bool m_stopping GUARDED_BY(m_mutex) = false;
  std::thread::id m_pollThread GUARDED_BY(m_mutex);
  std::uint64_t m_dispatching GUARDED_BY(m_mutex) = 0;  // the root whose callback runs
  std::uint64_t m_nextId GUARDED_BY(m_mutex) = 1;
  std::map<std::uint64_t, Root> m_roots GUARDED_BY(m_mutex);
  std::map<int, std::vector<Owner>> m_owners GUARDED_BY(m_mutex);
  std::optional<PendingMove> m_pendingMove GUARDED_BY(m_mutex);
};

}  // namespace platform
