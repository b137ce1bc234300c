#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// "<name>.qtmp-<pid>-<counter>": the pid tells a live writer from a dead one.
constexpr const char* kMarker = ".qtmp-";

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
  close(fd);
  return ok;
}

// Whether name is the temporary of a writer that has died (and, when
// target is given, one of target's).
bool IsDeadWritersTemporary(const std::string& name, const std::string& target) {
  const std::string::size_type at = name.rfind(kMarker);
  if (at == std::string::npos || at == 0) return false;
  if (!target.empty() && name.compare(0, at, target) != 0) return false;
  const std::string rest = name.substr(at + std::char_traits<char>::length(kMarker));
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(rest.c_str(), &end, 10);
  if (errno != 0 || end == rest.c_str() || *end != '-' || pid <= 0) return false;
  return pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int RemoveLeftoversIn(const std::string& folder, const std::string& target, int depth) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  std::vector<std::string> below;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (IsDeadWritersTemporary(name, target)) {
      if (unlinkat(dirfd(dir), name.c_str(), 0) == 0) ++removed;
      continue;
    }
    if (depth <= 0) continue;
    struct stat info {};
    if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
      below.push_back(folder + "/" + name);
    }
  }
  closedir(dir);
  for (const std::string& sub : below) removed += RemoveLeftoversIn(sub, target, depth - 1);
  return removed;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode, AtomicWrite how) {
  static std::atomic<unsigned> s_counter{0};
  if (path.empty() || path.back() == '/') {
    errno = EINVAL;
    return false;
  }
  std::string temp;
  int fd = -1;
  // O_EXCL: never write through a file or link that somebody else placed there.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path + kMarker + std::to_string(getpid()) + "-" + std::to_string(++s_counter);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // The mode asked for, whatever the umask took away.
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok) {
    if (how == AtomicWrite::kReplace) {
      ok = std::rename(temp.c_str(), path.c_str()) == 0;
    } else {
      // link refuses to replace: the first writer's file stays.
      ok = link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    }
    saved = errno;
  }
  if (!ok || how == AtomicWrite::kCreateOnly) unlink(temp.c_str());
  if (ok && !SyncFolder(FolderOf(path))) {
    ok = false;
    saved = errno;
  }
  // A writer killed mid-way left its temporary here for good otherwise:
  // many of these folders are cleared at no other time.
  RemoveAtomicLeftoversOf(path);
  if (!ok) errno = saved;
  return ok;
}

int RemoveAtomicLeftovers(const std::string& folder, int depth) {
  return RemoveLeftoversIn(folder, "", depth);
}

int RemoveAtomicLeftoversOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? 0 : RemoveLeftoversIn(FolderOf(path), name, 0);
}

}  // namespace platform
