/*
 * Keeps a recursive inotify watch on each root and turns the kernel's records into change
 * callbacks. Watch registers a tree on the caller's thread; the poll thread reads records,
 * translates them under m_mutex into a list of emissions and delivers that list with the mutex
 * released. m_owners maps a watch descriptor to the roots and relative paths it stands for, so one
 * record can give a change for several roots. The first half of a rename waits in m_pendingMove
 * until the next record or a timeout settles it.
 */
#include "platform/InotifyDirectoryWatch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/Env.h"
#include "platform/PathJoin.h"

namespace platform {
namespace {

// IN_ONLYDIR with IN_DONT_FOLLOW makes adding a watch fail with ENOTDIR on a file or a symbolic
// link, which AddTree, below the root, counts as a directory that went away.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// How long a rename's first half waits for its second before it counts as a
// move out of the tree.
constexpr int kMovePairingMs = 20;

std::string Join(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

bool IsAtOrBelow(const std::string& relative, const std::string& top) {
  return top.empty() || relative == top ||
         (relative.size() > top.size() && relative.compare(0, top.size(), top) == 0 && relative[top.size()] == '/');
}

}  // namespace

std::vector<InotifyRecord> ParseInotifyRecords(const char* buffer, std::size_t length) {
  std::vector<InotifyRecord> records;
  std::size_t offset = 0;
  while (offset + sizeof(inotify_event) <= length) {
    inotify_event header;
    std::memcpy(&header, buffer + offset, sizeof header);
    // len counts the NUL padding after the name: "a.txt" with len 16 makes a 32-byte record, and
    // strnlen cuts the name back to 5 characters.
    const std::size_t size = sizeof header + header.len;
    if (size > length - offset) break;
    const char* name = buffer + offset + sizeof header;
    records.push_back({header.wd, header.mask, header.cookie, std::string(name, strnlen(name, header.len))});
    offset += size;
  }
  return records;
}

InotifyDirectoryWatch::~InotifyDirectoryWatch() { Shutdown(); }

int InotifyDirectoryWatch::StartLocked() {
  if (m_threadRunning) return 0;
  if (m_inotify < 0) m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_inotify < 0) return errno;
  if (m_wake < 0) m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wake < 0) return errno;
  m_stopping = false;
  m_threadRunning = true;
  if (!GetEnv().StartThread([this] { PollLoop(); }, nullptr)) {
    m_threadRunning = false;
    return EAGAIN;
  }
  return 0;
}

DirectoryWatch::Started InotifyDirectoryWatch::Watch(const std::string& rootPath, Callback callback) {
  const std::string path = WithoutTrailingSlashes(rootPath);
  MutexLock lock(m_mutex);
  if (const int error = StartLocked()) return {error, 0};
  // Ids start at 1, which leaves 0 for a failed Watch and for an idle m_dispatching. The root must
  // be in m_roots before AddTree, which takes the path from there.
  const std::uint64_t id = m_nextId++;
  m_roots[id] = Root{path, std::make_shared<Callback>(std::move(callback))};
  if (const int error = AddTree(id, "", nullptr)) {
    DropTree(id, "");
    m_roots.erase(id);
    return {error, 0};
  }
  return {0, id};
}

void InotifyDirectoryWatch::Unwatch(WatchId id) {
  MutexLock lock(m_mutex);
  if (m_roots.count(id) != 0) RemoveRootLocked(id);
}

void InotifyDirectoryWatch::RemoveRootLocked(std::uint64_t rootId) {
  DropTree(rootId, "");
  m_roots.erase(rootId);
  // On the poll thread the caller is itself inside a callback, so waiting for that callback to end
  // would never finish.
  if (std::this_thread::get_id() == m_pollThread) return;
  // Ends when the running callback returns; none for this root starts after.
  while (m_dispatching == rootId) m_changed.Wait(m_mutex);
}

bool InotifyDirectoryWatch::IsNetworkFileSystem(const std::string& path) const {
  struct statfs info;
  if (statfs(path.c_str(), &info) != 0) return false;
  static const std::set<unsigned long> kNetwork = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x564C,      // NCP
      0x73757245,  // Coda
      0x5346414F,  // AFS
      0x01021997,  // 9P
      0x00C36400,  // Ceph
  };
  return kNetwork.count(static_cast<unsigned long>(info.f_type)) != 0;
}

void InotifyDirectoryWatch::Shutdown() {
  MutexLock lock(m_mutex);
  // Starts over from begin() each time, because RemoveRootLocked erases the entry and may wait,
  // letting other threads change the map.
  for (auto it = m_roots.begin(); it != m_roots.end(); it = m_roots.begin()) RemoveRootLocked(it->first);
  if (m_threadRunning) {
    m_stopping = true;
    // An eventfd stays readable until it is read, so the wake-up is not lost when the thread is
    // between its check of m_stopping and poll.
    const std::uint64_t one = 1;
    if (write(m_wake, &one, sizeof one) < 0) {
      // The counter is full: the thread is being woken already.
    }
    // Called from a callback: the loop ends after it returns, and the descriptors stay open, to be
    // reused by a later Watch or closed by a later Shutdown.
    if (std::this_thread::get_id() == m_pollThread) return;
    while (m_threadRunning) m_changed.Wait(m_mutex);
  }
  if (m_inotify >= 0) close(m_inotify);
  if (m_wake >= 0) close(m_wake);
  m_inotify = m_wake = -1;
  m_owners.clear();
  m_pendingMove.reset();
}

void InotifyDirectoryWatch::PollLoop() {
  {
    MutexLock lock(m_mutex);
    m_pollThread = std::this_thread::get_id();
  }
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    int timeout = -1;
    {
      MutexLock lock(m_mutex);
      if (m_stopping) break;
      if (m_pendingMove) timeout = kMovePairingMs;
    }
    pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
    const int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    std::vector<Emission> out;
    bool broken = false;
    if (ready == 0) {
      MutexLock lock(m_mutex);
      // A timeout is set only for a pending move, so its second half did not come in time and it
      // becomes a removal.
      FlushPendingMove(out);
    } else if (ready < 0) {
      broken = true;
    } else {
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        if (read(m_wake, &count, sizeof count) < 0) {
          // Already drained; the stop flag is what counts.
        }
      }
      if (fds[0].revents & (POLLIN | POLLERR)) {
        const ssize_t length = read(m_inotify, buffer, sizeof buffer);
        if (length < 0 && errno != EAGAIN && errno != EINTR) {
          broken = true;
        } else if (length > 0) {
          // Only what this read returned: an empty read yields nothing.
          const auto records = ParseInotifyRecords(buffer, static_cast<std::size_t>(length));
          MutexLock lock(m_mutex);
          for (const auto& record : records) HandleRecord(record, out);
        }
      }
    }
    if (broken) {
      const int error = errno;
      {
        MutexLock lock(m_mutex);
        // LoseRoot leaves m_roots as it is, so this loop stays valid and Dispatch still finds the
        // callbacks to tell.
        for (const auto& [id, root] : m_roots) LoseRoot(id, error, out);
        // The descriptor is of no more use; the next Watch opens a new one.
        close(m_inotify);
        m_inotify = -1;
        m_owners.clear();
        m_pendingMove.reset();
        m_stopping = true;
      }
      Dispatch(out);
      break;
    }
    Dispatch(out);
  }
  MutexLock lock(m_mutex);
  m_threadRunning = false;
  m_pollThread = std::thread::id();
  m_changed.NotifyAll();
}

// A move that does not pair with this record is settled first, which keeps the order: "a" moved
// away and then created anew gives Removed before Added.
void InotifyDirectoryWatch::HandleRecord(const InotifyRecord& record, std::vector<Emission>& out) {
  const bool pairsWithPending = (record.mask & IN_MOVED_TO) && m_pendingMove && m_pendingMove->cookie == record.cookie;
  if (!pairsWithPending) FlushPendingMove(out);
  // An overflow record belongs to no watch (its wd is -1), so it must be handled before the owner
  // lookup.
  if (record.mask & IN_Q_OVERFLOW) {
    // Events were lost, new directories among them: watch the trees in full
    // again and have them rescanned.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, root] : m_roots) ids.push_back(id);
    for (const std::uint64_t id : ids) {
      if (const int error = AddTree(id, "", nullptr)) {
        LoseRoot(id, error, out);
      } else {
        out.push_back({id, DirectoryChange::RescanNeeded, "", 0});
      }
    }
    return;
  }
  const auto found = m_owners.find(record.wd);
  if (found == m_owners.end()) return;
  if (record.mask & IN_IGNORED) {
    m_owners.erase(found);
    return;
  }
  // A copy, because AddTree and LoseRoot change m_owners while the loops below run.
  const std::vector<Owner> owners = found->second;
  const bool isDirectory = record.mask & IN_ISDIR;
  if (record.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
    // Directories below a root are followed through their parent's events.
    for (const auto& owner : owners) {
      if (owner.relative.empty()) LoseRoot(owner.rootId, ENOENT, out);
    }
    return;
  }
  if (record.mask & IN_MOVED_FROM) {
    m_pendingMove = PendingMove{record.wd, record.cookie, record.name, isDirectory};
    return;
  }
  if (record.mask & IN_MOVED_TO) {
    HandleMovedTo(record, out);
    return;
  }
  for (const auto& owner : owners) {
    const std::string relative = Join(owner.relative, record.name);
    if (record.mask & IN_CREATE) {
      out.push_back({owner.rootId, DirectoryChange::Added, relative, 0});
      // Watch the new directory before listing it, so nothing made inside
      // it in between goes unseen.
      if (isDirectory) {
        // An entry made after the watch began but before the listing reaches it is reported twice:
        // by the listing and by its own record.
        if (const int error = AddTree(owner.rootId, relative, &out)) LoseRoot(owner.rootId, error, out);
      }
    } else if (record.mask & IN_DELETE) {
      out.push_back({owner.rootId, DirectoryChange::Removed, relative, 0});
    } else if ((record.mask & IN_CLOSE_WRITE) && !isDirectory) {
      out.push_back({owner.rootId, DirectoryChange::Modified, relative, 0});
    }
  }
}

// A root that holds both ends of the move gets RenamedFrom and RenamedTo, one that holds only the
// old place gets Removed, and one that holds only the new place gets Added. Moving "x" from root
// 1's tree to root 2's gives Removed for 1 and Added for 2. Without a pending move there are only
// Added reports.
void InotifyDirectoryWatch::HandleMovedTo(const InotifyRecord& record, std::vector<Emission>& out) {
  const bool isDirectory = record.mask & IN_ISDIR;
  std::map<std::uint64_t, std::string> from;
  if (m_pendingMove) {
    if (const auto it = m_owners.find(m_pendingMove->wd); it != m_owners.end()) {
      for (const auto& owner : it->second) from[owner.rootId] = Join(owner.relative, m_pendingMove->name);
    }
  }
  m_pendingMove.reset();
  std::map<std::uint64_t, std::string> to;
  for (const auto& owner : m_owners[record.wd]) to[owner.rootId] = Join(owner.relative, record.name);
  for (const auto& [id, oldRelative] : from) {
    const auto target = to.find(id);
    if (target != to.end()) {
      out.push_back({id, DirectoryChange::RenamedFrom, oldRelative, 0});
      out.push_back({id, DirectoryChange::RenamedTo, target->second, 0});
      // A watch follows the directory itself and not its path, so after a rename the descriptors
      // still serve and only the stored paths change.
      if (isDirectory) RenameTree(id, oldRelative, target->second);
      to.erase(target);
    } else {
      out.push_back({id, DirectoryChange::Removed, oldRelative, 0});
      if (isDirectory) DropTree(id, oldRelative);
    }
  }
  for (const auto& [id, relative] : to) {
    out.push_back({id, DirectoryChange::Added, relative, 0});
    if (isDirectory) {
      if (const int error = AddTree(id, relative, &out)) LoseRoot(id, error, out);
    }
  }
}

void InotifyDirectoryWatch::FlushPendingMove(std::vector<Emission>& out) {
  if (!m_pendingMove) return;
  const PendingMove move = *m_pendingMove;
  m_pendingMove.reset();
  const auto it = m_owners.find(move.wd);
  if (it == m_owners.end()) return;
  const std::vector<Owner> owners = it->second;
  // Moved out of every watched tree: gone as far as the trees go.
  for (const auto& owner : owners) {
    const std::string relative = Join(owner.relative, move.name);
    out.push_back({owner.rootId, DirectoryChange::Removed, relative, 0});
    if (move.isDirectory) DropTree(owner.rootId, relative);
  }
}

// Gives 0 or an errno value. On an error the watches set so far remain, and the callers clear them
// with DropTree or LoseRoot.
int InotifyDirectoryWatch::AddTree(std::uint64_t rootId, const std::string& relative, std::vector<Emission>* found) {
  const auto root = m_roots.find(rootId);
  if (root == m_roots.end()) return 0;
  const std::string directory = relative.empty() ? root->second.path : root->second.path + "/" + relative;
  const int wd = inotify_add_watch(m_inotify, directory.c_str(), kWatchMask);
  if (wd < 0) {
    // A directory below the root that went away meanwhile is no failure.
    if (!relative.empty() && (errno == ENOENT || errno == ENOTDIR)) return 0;
    return errno;
  }
  auto& owners = m_owners[wd];
  bool known = false;
  // inotify gives the same descriptor for a directory already watched, so watching a tree again
  // updates the path instead of adding a second owner. After an overflow this also corrects paths
  // whose renames were lost.
  for (auto& owner : owners) {
    if (owner.rootId == rootId) {
      owner.relative = relative;
      known = true;
    }
  }
  if (!known) owners.push_back({rootId, relative});

  DIR* listing = opendir(directory.c_str());
  if (!listing) return 0;
  std::vector<std::string> subdirectories;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDirectory = entry->d_type == DT_DIR;
    // Some file systems leave the type unknown. lstat does not follow links, in line with
    // IN_DONT_FOLLOW.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      isDirectory = lstat((directory + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    const std::string child = Join(relative, name);
    if (found) found->push_back({rootId, DirectoryChange::Added, child, 0});
    if (isDirectory) subdirectories.push_back(child);
  }
  closedir(listing);
  // Descends after closedir, so however deep the tree, one listing is open at a time.
  for (const auto& child : subdirectories) {
    if (const int error = AddTree(rootId, child, found)) return error;
  }
  return 0;
}

void InotifyDirectoryWatch::DropTree(std::uint64_t rootId, const std::string& relative) {
  for (auto it = m_owners.begin(); it != m_owners.end();) {
    auto& owners = it->second;
    std::erase_if(owners, [&](const Owner& owner) {
      return owner.rootId == rootId && IsAtOrBelow(owner.relative, relative);
    });
    if (owners.empty()) {
      // Roots may share a watch, so the kernel is told to drop it only when no owner is left. The
      // IN_IGNORED record this causes finds no owner and is passed over.
      inotify_rm_watch(m_inotify, it->first);
      it = m_owners.erase(it);
    } else {
      ++it;
    }
  }
}

void InotifyDirectoryWatch::RenameTree(std::uint64_t rootId, const std::string& from, const std::string& to) {
  for (auto& [wd, owners] : m_owners) {
    for (auto& owner : owners) {
      if (owner.rootId == rootId && IsAtOrBelow(owner.relative, from)) {
        // With from "a" and to "b", "a/x" becomes "b" + "/x", and "a" itself becomes "b".
        owner.relative = to + owner.relative.substr(from.size());
      }
    }
  }
}

// The root stays in m_roots until Unwatch or Shutdown, as Dispatch needs its callback to deliver
// WatchLost.
void InotifyDirectoryWatch::LoseRoot(std::uint64_t rootId, int error, std::vector<Emission>& out) {
  DropTree(rootId, "");
  out.push_back({rootId, DirectoryChange::WatchLost, "", error});
}

void InotifyDirectoryWatch::Dispatch(const std::vector<Emission>& emissions) {
  for (const auto& emission : emissions) {
    std::shared_ptr<Callback> callback;
    std::string root;
    {
      // Looking up the root and setting m_dispatching under one lock means RemoveRootLocked either
      // erases the root first, and nothing is called, or sees the callback running and waits. The
      // shared_ptr keeps the callback alive when it unwatches its own root.
      MutexLock lock(m_mutex);
      const auto it = m_roots.find(emission.rootId);
      if (it == m_roots.end()) continue;
      callback = it->second.callback;
      root = it->second.path;
      m_dispatching = emission.rootId;
    }
    (*callback)(root, emission.change, emission.relative, emission.error);
    MutexLock lock(m_mutex);
    m_dispatching = 0;
    m_changed.NotifyAll();
  }
}

}  // namespace platform
