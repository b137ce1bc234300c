/*
 * Wraps one file descriptor with a single owner, retries calls that a signal interrupts, and lets
 * tests fail the steps on which durability depends. A path is remembered just for files opened for
 * writing, and its presence decides whether Sync and Close consult the test hook. The hook is
 * shared by all files and guarded by its own mutex; a LocalFile itself has no lock.
 */
#include "transfer/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/Mutex.h"

namespace {

Mutex g_hookMutex;
LocalFile::StepHook g_stepHook GUARDED_BY(g_hookMutex);

}  // namespace

void LocalFile::SetStepHookForTests(StepHook hook) {
  MutexLock lock(g_hookMutex);
  g_stepHook = std::move(hook);
}

// The hook is copied and then called without the lock, so a hook may itself replace the hook
// without a deadlock. A refusal sets EIO, so callers see an errno as after a real disk error.
bool LocalFile::StepAllowed(Step step, const std::string& path) {
  StepHook hook;
  {
    MutexLock lock(g_hookMutex);
    hook = g_stepHook;
  }
  if (!hook || hook(step, path)) return true;
  errno = EIO;
  return false;
}

// The result of close is lost here and the hook is not asked, so a writer that must know of a
// failure calls Close first.
LocalFile::~LocalFile() {
  if (m_fd >= 0) ::close(m_fd);
}

// The source is left with -1, so one descriptor is never closed by two objects.
LocalFile::LocalFile(LocalFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_writtenPath(std::move(other.m_writtenPath)) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_writtenPath = std::move(other.m_writtenPath);
  }
  return *this;
}

bool LocalFile::OpenForWriting(const std::string& path, bool truncate) {
  Close();
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : 0);
  m_fd = ::open(path.c_str(), flags, 0666);
  if (m_fd >= 0) m_writtenPath = path;
  return m_fd >= 0;
}

bool LocalFile::OpenForReading(const std::string& path, std::int64_t* length) {
  Close();
  // Without blocking, so that a FIFO put in a share's place cannot hang the thread.
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (m_fd < 0) return false;
  struct stat info {};
  // Examines the open descriptor rather than the path, so the check holds for the very file that
  // will be read.
  if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    Close();
    // Set after Close, which could change errno itself.
    errno = EINVAL;
    return false;
  }
  if (length) *length = static_cast<std::int64_t>(info.st_size);
  return true;
}

std::int64_t LocalFile::Length() const {
  struct stat info {};
  if (m_fd < 0 || ::fstat(m_fd, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

bool LocalFile::Truncate(std::int64_t length) { return m_fd >= 0 && ::ftruncate(m_fd, length) == 0; }

// Continues after a short write: if 4 of 10 bytes go out, the other 6 follow at offset + 4. A
// failure can leave a part written.
bool LocalFile::WriteAt(const void* data, std::size_t n, std::int64_t offset) {
  const char* at = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t wrote = ::pwrite(m_fd, at, n, offset);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += wrote;
    n -= static_cast<std::size_t>(wrote);
    offset += wrote;
  }
  return true;
}

std::int64_t LocalFile::ReadAt(void* buffer, std::size_t n, std::int64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(m_fd, buffer, n, offset);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

bool LocalFile::Sync() {
  if (m_fd < 0) return false;
  if (!m_writtenPath.empty() && !StepAllowed(Step::Sync, m_writtenPath)) return false;
  for (;;) {
    if (::fsync(m_fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool LocalFile::Close() {
  if (m_fd < 0) return true;
  // The descriptor is given up before closing, so a failed close is never tried again on a number
  // the system may have reused. Closing twice is harmless and returns true.
  const int fd = std::exchange(m_fd, -1);
  const std::string written = std::exchange(m_writtenPath, std::string());
  const bool closed = ::close(fd) == 0;
  return closed && (written.empty() || StepAllowed(Step::Close, written));
}

// Looks at the entry itself, so a link whose target is gone still counts as existing.
bool LocalPathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool SyncFolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare name such as "a.bin" has no parent part, so the current folder is synced.
  if (folder.empty()) folder = ".";
  if (!LocalFile::StepAllowed(LocalFile::Step::SyncFolder, folder)) return false;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  // Keeps the errno of fsync for the caller, since close may overwrite it.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return rc == 0;
}
