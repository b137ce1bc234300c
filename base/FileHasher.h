#pragma once
// MD5 of a file whose size and last-write time a listing has just read, for
// scans that hash many files in a row. It keeps one large buffer and one
// digest context for all its files, reads in large sequential blocks, and
// reads the file's status no second time where the length read tells
// enough: a file that fits in one block is complete when that block is as
// long as the listed size; a longer one is checked against its own status
// after its last block, so a file being written is told from a finished one.
//
// One object per thread; stop and pause requests (CheckStopOrPause) are
// honoured between blocks.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>

class ProgressTracker;

class FileHasher {
 public:
  static constexpr std::size_t kBlockSize = 1024 * 1024;

  // What the listing read of the file.
  struct Listed {
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // nanoseconds since 1970
  };
  // The result codes of ComputeFileChecksum (base/Checksum.h); a file that
  // is not as listed any more (written meanwhile, or no file) is
  // kChecksumFailed with changed set, and logged by the caller.
  struct Outcome {
    int result = 0;
    bool changed = false;
  };

  FileHasher();
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // Fills checksum for kChecksumDone and kChecksumDonePaused, clears it
  // otherwise. The tracker (may be null) follows the file's bytes and is
  // cleared at the end, as ComputeFileChecksum does.
  Outcome Hash(const std::string& path, const Listed& listed, std::string& checksum,
               const std::shared_ptr<ProgressTracker>& tracker);

 private:
  Outcome HashOpenFile(int fd, const std::string& path, const Listed& listed, std::string& checksum,
                       const std::shared_ptr<ProgressTracker>& tracker);

  std::unique_ptr<unsigned char[]> m_buffer;
  EVP_MD_CTX* m_context;
};
