#pragma once
// What the transfer benchmarks share: their command line, their work files
// (random bytes and their SHA-256) and the baseline they are measured
// against, one file sent by `openssl s_server -WWW` to `openssl s_client`
// over loopback with one TLS version and cipher.
#include <cstddef>
#include <string>
#include <vector>

namespace bench {

inline constexpr const char* kOpensslVersion = "TLSv1.3";
inline constexpr const char* kOpensslCipher = "TLS_AES_256_GCM_SHA384";

struct TransferOptions {
  std::size_t mib = 1024;  // the large file's size
  int runs = 3;
  std::string work;  // where the files live: /dev/shm when writable, else /tmp
};

// "[--mib N] [--runs N] [--work DIR]".
TransferOptions ParseTransferOptions(int argc, char** argv);

// Throws std::runtime_error with `what` unless condition holds.
void Require(bool condition, const std::string& what);

// Keeps the process to cores 2-7 when the machine has them.
void PinToCores();

// CPU seconds (user and system) of RUSAGE_SELF or RUSAGE_CHILDREN.
double CpuSeconds(int who);

void WriteRandomFile(const std::string& path, std::size_t size, unsigned seed);

// The SHA-256 of a file from `skip` on, in hex.
std::string Sha256(const std::string& path, std::size_t skip = 0);
// The SHA-256 of the files' contents one after another, in hex: the same as
// their concatenation's.
std::string Sha256OfFiles(const std::vector<std::string>& paths);

struct OpensslFigures {
  double seconds = 0;
  double cpu = 0;  // both processes
};

// `name` below `folder` from s_server to s_client, which writes the reply (a
// short HTTP head, then the file) to `to`; the certificate and key are the
// transfer certificate's in `certs`.
OpensslFigures OpensslCopy(const std::string& certs, const std::string& folder, const std::string& name,
                           const std::string& to);

// Where the file starts in what s_client wrote: after the HTTP head.
std::size_t HeadLength(const std::string& path);

}  // namespace bench
