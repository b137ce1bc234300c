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
  if (ok) ok = SyncFolder(FolderOf(path));
  if (!ok) errno = saved;
  return ok;
}

int RemoveAtomicLeftovers(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const std::string::size_type at = name.rfind(kMarker);
    if (at == std::string::npos || at == 0) continue;
    const std::string rest = name.substr(at + std::char_traits<char>::length(kMarker));
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    if (errno != 0 || end == rest.c_str() || *end != '-' || pid <= 0) continue;
    if (pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      if (unlinkat(dirfd(dir), name.c_str(), 0) == 0) ++removed;
    }
  }
  closedir(dir);
  return removed;
}

}  // namespace platform
