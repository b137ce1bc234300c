#include "base/Checksum.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Logger.h"
#include "base/ProgressTracker.h"
#include "base/Thread.h"

namespace {

// One stop-or-pause check and one progress step per block. 64 KiB keeps the
// delay before a stop far below a millisecond while making the read calls
// cheap enough that hashing runs at the speed of MD5 itself (4 KiB reads cost
// about an eighth of the throughput).
constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::size_t kMaxErrorText = 200;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, not necessarily in buffer.
  std::string text = strerror_r(error, buffer, sizeof(buffer));
  if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
  return text;
}

void StartTracker(const std::shared_ptr<ProgressTracker>& tracker, const std::string& item,
                  std::int64_t total) {
  if (tracker) tracker->Start(item, total);
}

// Reads and hashes an open file; fills digestHex on success.
int HashOpenFile(int fd, const std::string& path, std::string& digestHex,
                 const std::shared_ptr<ProgressTracker>& tracker) {
  struct stat info;
  // A pipe or device put where a file was would block the worker or never end.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return kChecksumFailed;
  StartTracker(tracker, path, static_cast<std::int64_t>(info.st_size));
  // Only a hint; hashing works the same without it.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return kChecksumFailed;

  bool paused = false;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlockSize]);
  for (;;) {
    ssize_t got = ::read(fd, buffer.get(), kBlockSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      return kChecksumFailed;
    }
    if (got == 0) break;
    int check = CheckStopOrPause();
    if (check == 1) {
      Log("CHECKSUM: Shutdown received while reading file: " + path);
      return kChecksumStopped;
    }
    if (check == 2) paused = true;
    if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(got)) != 1) return kChecksumFailed;
    if (tracker) tracker->Advance(got);
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return kChecksumFailed;
  digestHex = DigestHex(digest, length);
  return paused ? kChecksumDonePaused : kChecksumDone;
}

}  // namespace

std::string DigestHex(const unsigned char* digest, unsigned int length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0f]);
  }
  return hex;
}

std::string Md5Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    Log("CHECKSUM: MD5 of a text failed");
    return "";
  }
  return DigestHex(digest, length);
}

int ComputeFileChecksum(const std::string& path, std::string& checksum,
                        const std::shared_ptr<ProgressTracker>& tracker) {
  checksum.clear();
  int result = kChecksumFailed;
  std::string digestHex;

  // Non-blocking so that opening a FIFO does not wait for a writer; regular files ignore it.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    int error = errno;
    Log("CHECKSUM: Unable to open file: " + path + ", error: " + ErrorText(error));
    result = (error == ENOENT || error == ENOTDIR) ? kChecksumStopped : kChecksumFailed;
  } else {
    result = HashOpenFile(fd.get(), path, digestHex, tracker);
    if (result == kChecksumFailed) Log("CHECKSUM: Exception occured while reading file: " + path);
  }

  if (result == kChecksumDone || result == kChecksumDonePaused) checksum = digestHex;
  StartTracker(tracker, "", 0);
  return result;
}
