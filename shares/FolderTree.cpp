#include "shares/FolderTree.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/NameRules.h"
#include "platform/Utf8.h"
#include "platform/Env.h"
#include "platform/Mutex.h"
#include "platform/PathJoin.h"
#include "platform/SystemInfo.h"
#include "shares/PathRange.h"

namespace {

enum class NameUse { kIndexed, kUnnamed, kHidden, kNotText, kBackslash, kNotListable };

NameUse CheckName(const std::string& name, bool showHidden, std::string* reason = nullptr) {
  if (name.empty() || name == "." || name == "..") return NameUse::kUnnamed;
  if (!platform::IsPlainUtf8Text(name)) return NameUse::kNotText;
  if (name.find('\\') != std::string::npos) return NameUse::kBackslash;
  if (!showHidden && name.front() == '.') return NameUse::kHidden;
  // The browse listing's own rule: a row it could not carry would still be
  // counted in the totals friends are shown.
  if (!platform::IsListableName(name, reason)) return NameUse::kNotListable;
  return NameUse::kIndexed;
}

std::string LastComponent(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a link finally leads; nothing when it leads nowhere (dangling, a loop).
std::optional<std::string> LinkTarget(const std::string& path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return target.string();
}

class EntryRules {
 public:
  EntryRules(const std::string& shareRoot, bool showHidden) : m_shareRoot(shareRoot), m_showHidden(showHidden) {}

  std::optional<FolderEntry> Describe(const std::string& name, const std::string& path, const FileStatus& own) {
    std::string reason;
    switch (CheckName(name, m_showHidden, &reason)) {
      case NameUse::kIndexed:
        break;
      case NameUse::kNotListable:
        Log("SHARES: Skipped " + path + ": friends' listings cannot carry the name: " + reason);
        return std::nullopt;
      case NameUse::kNotText:
        Log("SHARES: Skipped " + path + ": the name is not UTF-8 text or holds a control character");
        return std::nullopt;
      case NameUse::kBackslash:
        Log("SHARES: Skipped " + path + ": a backslash separates the names friends see");
        return std::nullopt;
      default:
        return std::nullopt;
    }

    FolderEntry entry;
    entry.path = path;
    entry.name = name;
    switch (own.kind) {
      case FileStatus::kFolder:
        entry.isFolder = true;
        return Timed(std::move(entry), own);
      case FileStatus::kFile:
        if (IsExcludedFile(name)) return std::nullopt;
        entry.size = own.size;
        return Timed(std::move(entry), own);
      case FileStatus::kLink:
        return DescribeLink(std::move(entry));
      default:
        return std::nullopt;  // pipes, sockets, devices: nothing a friend can download
    }
  }

 private:
  static FolderEntry Timed(FolderEntry entry, const FileStatus& status) {
    entry.modifiedTime = status.modifiedTime;
    entry.modifiedNs = status.modifiedNs;
    return entry;
  }

  std::optional<FolderEntry> DescribeLink(FolderEntry entry) {
    const std::optional<std::string> target = LinkTarget(entry.path);
    if (!target) {
      Log("SHARES: Skipped the link " + entry.path + ": it leads nowhere");
      return std::nullopt;
    }
    if (!LiesBelow(*target, CanonicalRoot(), '/')) {
      Log("SHARES: Skipped the link " + entry.path + ": it leads out of the shared folder");
      return std::nullopt;
    }
    FileStatus status;
    if (!GetFileStatus(entry.path, true, status)) return std::nullopt;
    if (status.kind == FileStatus::kFolder) {
      // A link to a folder could list a subtree twice or loop back to an ancestor.
      Log("SHARES: Skipped the link " + entry.path + ": links to folders are not followed");
      return std::nullopt;
    }
    if (status.kind != FileStatus::kFile || IsExcludedFile(entry.name)) return std::nullopt;
    entry.size = status.size;
    return Timed(std::move(entry), status);
  }

  const std::string& CanonicalRoot() {
    if (m_canonicalRoot.empty()) m_canonicalRoot = LinkTarget(m_shareRoot).value_or(m_shareRoot);
    return m_canonicalRoot;
  }

  std::string m_shareRoot;
  bool m_showHidden;
  std::string m_canonicalRoot;
};

FileStatus StatusOf(const ShareFileFind& finder) {
  FileStatus status;
  if (finder.IsDirectory()) {
    status.kind = FileStatus::kFolder;
  } else if (finder.IsSymbolicLink()) {
    status.kind = FileStatus::kLink;
  } else if (finder.IsSystem()) {
    status.kind = FileStatus::kOther;  // also what vanished while listed
  } else {
    status.kind = FileStatus::kFile;
  }
  status.size = finder.GetLength();
  status.modifiedTime = finder.GetLastWriteTime();
  status.modifiedNs = finder.GetLastWriteTimeNs();
  return status;
}

// Reads one folder's entries into folder.children, in name order. False when told to stop.
bool ListOne(FolderEntry& folder, EntryRules& rules) {
  {
    ShareFileFind finder;
    if (!finder.FindFile(folder.path)) {
      Log("SHARES: Cannot list the folder " + folder.path);
      folder.listed = false;
      return true;
    }
    while (finder.FindNextFile()) {
      if (CheckStopOrPause() == 1) return false;
      if (finder.IsDots()) continue;
      std::optional<FolderEntry> entry = rules.Describe(finder.GetFileName(), finder.GetFilePath(), StatusOf(finder));
      if (entry) folder.children.push_back(std::move(*entry));
    }
  }  // one open folder at a time on each thread, however deep the tree
  std::sort(folder.children.begin(), folder.children.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

// The sums of each folder, from the bottom up, once every folder is listed.
void AddUp(FolderEntry& folder) {
  for (FolderEntry& child : folder.children) {
    if (child.isFolder) AddUp(child);
    folder.size += child.size;
    folder.entryCount += 1 + child.entryCount;
  }
}

// The folders of one tree, listed by the scanning thread and by helpers it
// starts as it finds more folders than it can list at once: the kernel's
// look-up of each entry is most of a walk's time, and it runs on every core.
// A folder is listed by one thread; once its children are sorted they do not
// change again, so its subfolders can be handed on by address. The helpers
// obey the worker's stop and pause (Halcor::HelperScope); one about to wait
// out a pause wakes a worker that waits for folders, so that the worker
// enters the pause too. The worker returns only once every helper has left.
class TreeWalk {
 public:
  static constexpr unsigned kMaxThreads = 4;

  TreeWalk(std::string shareRoot, bool showHidden)
      : m_shared(std::make_shared<Shared>()), m_shareRoot(std::move(shareRoot)), m_showHidden(showHidden) {}

  // False when told to stop.
  bool Run(FolderEntry& root) {
    {
      MutexLock lock(m_shared->mutex);
      m_shared->pending.push_back(&root);
    }
    Halcor::Thread* current = Halcor::GetCurrentThread();
    m_worker = current ? current->shared_from_this() : nullptr;
    m_helperRoom = std::clamp(platform::UsableCores(), 1u, kMaxThreads) - 1;
    EntryRules rules(m_shareRoot, m_showHidden);
    Walk(*m_shared, rules, this);
    MutexLock lock(m_shared->mutex);
    while (m_shared->helpers > 0) m_shared->changed.Wait(m_shared->mutex);
    return !m_shared->stopped;
  }

 private:
  struct Shared {
    Mutex mutex;
    ConditionVariable changed;
    std::vector<FolderEntry*> pending GUARDED_BY(mutex);  // folders no thread lists yet
    int listing GUARDED_BY(mutex) = 0;                    // folders being listed
    int helpers GUARDED_BY(mutex) = 0;                    // helpers not yet gone
    bool stopped GUARDED_BY(mutex) = false;
    bool held GUARDED_BY(mutex) = false;  // a helper waits out a pause the worker has not entered
  };

  // Lists folders until none is left or the walk stops; `walk` is set on the
  // worker only, which may start helpers and enters pauses the helpers hold for.
  static void Walk(Shared& shared, EntryRules& rules, TreeWalk* walk) {
    for (;;) {
      FolderEntry* folder = nullptr;
      bool enterPause = false;
      {
        MutexLock lock(shared.mutex);
        while (!shared.stopped && shared.pending.empty() && shared.listing > 0 && !(walk && shared.held)) {
          shared.changed.Wait(shared.mutex);
        }
        if (shared.stopped) return;
        if (walk && shared.held) {
          shared.held = false;
          enterPause = true;
        } else if (shared.pending.empty()) {
          return;  // nothing pending and nothing being listed: the tree is done
        } else {
          folder = shared.pending.back();
          shared.pending.pop_back();
          ++shared.listing;
        }
      }
      if (enterPause) {
        if (CheckStopOrPause() == 1) {
          MutexLock lock(shared.mutex);
          shared.stopped = true;
          shared.changed.NotifyAll();
          return;
        }
        continue;
      }
      const bool listed = ListOne(*folder, rules);
      std::size_t waiting = 0;
      {
        MutexLock lock(shared.mutex);
        --shared.listing;
        if (!listed) shared.stopped = true;
        for (FolderEntry& child : folder->children) {
          if (listed && child.isFolder) shared.pending.push_back(&child);
        }
        waiting = shared.pending.size();
        shared.changed.NotifyAll();
      }
      // Another thread is worth its start only while folders wait beside the one this thread takes next.
      if (walk && listed && waiting > 1 && walk->m_helperRoom > 0) walk->StartHelper();
    }
  }

  void StartHelper() {
    --m_helperRoom;
    {
      MutexLock lock(m_shared->mutex);
      ++m_shared->helpers;
    }
    std::string reason;
    const bool started = platform::GetEnv().StartThread(
        [shared = m_shared, worker = m_worker, shareRoot = m_shareRoot, showHidden = m_showHidden] {
          {
            std::optional<Halcor::HelperScope> scope;
            if (worker) {
              scope.emplace(worker, [shared] {
                MutexLock lock(shared->mutex);
                shared->held = true;
                shared->changed.NotifyAll();
              });
            }
            EntryRules rules(shareRoot, showHidden);
            Walk(*shared, rules, nullptr);
          }
          MutexLock lock(shared->mutex);
          --shared->helpers;
          shared->changed.NotifyAll();
        },
        &reason);
    if (started) return;
    {
      MutexLock lock(m_shared->mutex);
      --m_shared->helpers;
    }
    m_helperRoom = 0;
    Log("SHARES: A listing helper could not be started (" + reason + "); the folders are listed by fewer threads");
  }

  const std::shared_ptr<Shared> m_shared;
  const std::string m_shareRoot;
  const bool m_showHidden;
  std::shared_ptr<Halcor::Thread> m_worker;
  unsigned m_helperRoom = 0;
};

}  // namespace

bool IsIndexedName(const std::string& name, bool isFolder, bool showHidden) {
  return CheckName(name, showHidden) == NameUse::kIndexed && (isFolder || !IsExcludedFile(name));
}

std::optional<FolderEntry> InspectShareEntry(const std::string& path, const std::string& shareRoot, bool showHidden) {
  FileStatus own;
  if (!GetFileStatus(path, false, own)) return std::nullopt;
  EntryRules rules(shareRoot, showHidden);
  return rules.Describe(LastComponent(platform::WithoutTrailingSlashes(path)), platform::WithoutTrailingSlashes(path),
                        own);
}

bool ListFolderTree(const std::string& folder, bool showHidden, const std::string& shareRoot, FolderEntry& tree) {
  tree = FolderEntry();
  tree.path = platform::WithoutTrailingSlashes(folder);
  tree.name = LastComponent(tree.path);
  tree.isFolder = true;
  // The share's own folder may be reached through a link; what lies below is not.
  FileStatus own;
  if (!GetFileStatus(tree.path, true, own) || own.kind != FileStatus::kFolder) {
    Log("SHARES: Cannot list the folder " + folder + ": it is not a folder");
    tree.listed = false;
    return true;
  }
  tree.modifiedTime = own.modifiedTime;
  tree.modifiedNs = own.modifiedNs;
  TreeWalk walk(shareRoot, showHidden);
  const bool finished = walk.Run(tree);
  AddUp(tree);
  return finished;
}
