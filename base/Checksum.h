#pragma once
// MD5 digests as 32 lower-case hexadecimal digits: of short texts (passwords
// for the service) and of file contents (the file-hash tables).
#include <memory>
#include <string>
#include <string_view>

class ProgressTracker;

// Result codes of ComputeFileChecksum.
enum ChecksumResult {
  kChecksumDone = 0,        // hashed to the end
  kChecksumFailed = 1,      // cannot be opened (other than missing) or a read failed
  kChecksumStopped = 2,     // a stop request arrived, or the file does not exist
  kChecksumDonePaused = 3,  // hashed to the end with at least one pause in between
};

// The bytes of the text as they are, without a terminator.
std::string Md5Hex(std::string_view text);
// A digest's bytes as lower-case hexadecimal digits.
std::string DigestHex(const unsigned char* digest, unsigned int length);

// Hashes the file in 64 KiB blocks on the calling worker thread, honouring its
// stop and pause requests between blocks and advancing the tracker by the
// bytes read. The checksum is written only for kChecksumDone and
// kChecksumDonePaused, otherwise left empty. The tracker is cleared (empty
// item, total 0) before returning, whatever the result.
int ComputeFileChecksum(const std::string& path, std::string& checksum,
                        const std::shared_ptr<ProgressTracker>& tracker);
