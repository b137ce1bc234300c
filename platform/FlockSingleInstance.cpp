/*
 * Holds an exclusive flock for as long as m_fd stays open. TryAcquire opens the file named by
 * LockPath and keeps the descriptor only if the lock is free; Release and the destructor close it.
 */
#include "platform/FlockSingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Env.h"
#include "platform/PathJoin.h"

namespace platform {

FlockSingleInstance::FlockSingleInstance(std::string folder) : m_folder(std::move(folder)) {}

FlockSingleInstance::~FlockSingleInstance() { Release(); }

std::string FlockSingleInstance::LockPath(const std::string& name) const {
  const std::string folder = m_folder.empty() ? GetEnv().GetFolder(Folder::Runtime) : m_folder;
  if (folder.empty()) return "";
  return JoinUnder(folder, name + ".lock").value_or("");
}

bool FlockSingleInstance::TryAcquire(const std::string& name) {
  // Opening the file again would conflict with our own lock, since flock belongs to the open file
  // description.
  if (m_fd >= 0) return true;
  const std::string path = LockPath(name);
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // O_CLOEXEC keeps launched programs from inheriting the descriptor, and with it the lock.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, which the caller reads.
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  m_fd = fd;
  return true;
}

void FlockSingleInstance::Release() {
  if (m_fd < 0) return;
  // Closing the descriptor ends the flock; the file stays for the next holder.
  close(m_fd);
  m_fd = -1;
}

}  // namespace platform
