#include "base/FileHasher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Checksum.h"
#include "base/Logger.h"
#include "base/ProgressTracker.h"
#include "base/Thread.h"

namespace {

std::int64_t ModifiedNs(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

}  // namespace

FileHasher::FileHasher() : m_buffer(new unsigned char[kBlockSize]), m_context(EVP_MD_CTX_new()) {}

FileHasher::~FileHasher() { EVP_MD_CTX_free(m_context); }

FileHasher::Outcome FileHasher::Hash(const std::string& path, const Listed& listed, std::string& checksum,
                                     const std::shared_ptr<ProgressTracker>& tracker) {
  checksum.clear();
  Outcome outcome;
  // Non-blocking so that a FIFO put where the file was does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    char text[256];
    Log("CHECKSUM: Unable to open file: " + path + ", error: " + strerror_r(error, text, sizeof(text)));
    // A file gone since it was listed is no failure to retry: the caller finds it gone.
    outcome.result = (error == ENOENT || error == ENOTDIR) ? kChecksumStopped : kChecksumFailed;
  } else {
    if (tracker) tracker->Start(path, listed.size);
    outcome = HashOpenFile(fd, path, listed, checksum, tracker);
    ::close(fd);
    if (outcome.result == kChecksumFailed && !outcome.changed) {
      Log("CHECKSUM: Exception occured while reading file: " + path);
    }
  }
  if (tracker) tracker->Start("", 0);
  return outcome;
}

FileHasher::Outcome FileHasher::HashOpenFile(int fd, const std::string& path, const Listed& listed,
                                             std::string& checksum, const std::shared_ptr<ProgressTracker>& tracker) {
  Outcome outcome{kChecksumFailed, false};
  if (!m_context || EVP_DigestInit_ex(m_context, EVP_md5(), nullptr) != 1) return outcome;
  const bool oneBlock = listed.size < static_cast<std::int64_t>(kBlockSize);
  // Only a hint, and worth its call only where several blocks follow.
  if (!oneBlock) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  bool paused = false;
  std::int64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, m_buffer.get(), kBlockSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      return outcome;
    }
    if (got == 0) break;
    if (oneBlock && total + got > listed.size) return {kChecksumFailed, true};  // grew past the listing
    const int check = CheckStopOrPause();
    if (check == 1) {
      Log("CHECKSUM: Shutdown received while reading file: " + path);
      return {kChecksumStopped, false};
    }
    if (check == 2) paused = true;
    if (EVP_DigestUpdate(m_context, m_buffer.get(), static_cast<std::size_t>(got)) != 1) return outcome;
    total += got;
    if (tracker) tracker->Advance(got);
    // A regular file's read comes back short only at its end: a first block
    // of the listed length is the whole file as listed.
    if (oneBlock && total == got && total == listed.size) break;
  }

  if (total != listed.size) return {kChecksumFailed, true};
  if (!oneBlock) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != listed.size ||
        ModifiedNs(info) != listed.modifiedNs) {
      return {kChecksumFailed, true};
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(m_context, digest, &length) != 1) return outcome;
  checksum = DigestHex(digest, length);
  return {paused ? kChecksumDonePaused : kChecksumDone, false};
}
