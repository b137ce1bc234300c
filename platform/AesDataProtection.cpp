#include "platform/AesDataProtection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/AtomicFile.h"
#include "platform/Folders.h"

namespace platform {
namespace {

constexpr unsigned char kVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Ties a blob to this use, so a blob of another AES-GCM user cannot be passed off as ours.
constexpr char kAssociatedData[] = "quorvel data protection v1";

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* Bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

AesDataProtection::AesDataProtection(std::string keyFile) : m_keyFile(std::move(keyFile)) {}

std::string AesDataProtection::DefaultKeyFile() {
  std::string config = GetFolder(Folder::Config);
  return config.empty() ? std::string() : config + "/data-protection.key";
}

std::optional<std::string> AesDataProtection::ReadKeyFile() const {
  int fd = open(m_keyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string key(kKeySize, '\0');
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            st.st_size == static_cast<off_t>(kKeySize) &&
            read(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
  // A key that others could read no longer protects anything; keep using it but close it off.
  if (ok && (st.st_mode & 077) != 0) fchmod(fd, 0600);
  close(fd);
  if (!ok) return std::nullopt;
  return key;
}

bool AesDataProtection::CreateKeyFile() const {
  std::error_code ignored;
  std::filesystem::path folder = std::filesystem::path(m_keyFile).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ignored);

  std::string key(kKeySize, '\0');
  if (RAND_bytes(Bytes(key), static_cast<int>(kKeySize)) != 1) return false;
  // Written whole and linked into place, so a second process never reads a
  // half-written key and never replaces one in use: the first key made wins.
  return WriteFileAtomically(m_keyFile, key, 0600, AtomicWrite::kCreateOnly);
}

std::optional<std::string> AesDataProtection::Key() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_key.empty()) return m_key;
  if (m_keyFile.empty()) return std::nullopt;
  std::optional<std::string> key = ReadKeyFile();
  if (!key) {
    struct stat st {};
    // Only a missing key is made anew; a damaged one stays for the user to look at,
    // and secrets protected with it simply fail to open. A key that another
    // process linked into place since the first read is read again.
    const bool exists = lstat(m_keyFile.c_str(), &st) == 0;
    if (!exists && !CreateKeyFile()) return std::nullopt;
    key = ReadKeyFile();
    if (!key) return std::nullopt;
  }
  m_key = *key;
  return m_key;
}

std::optional<std::string> AesDataProtection::Protect(const std::string& secret) {
  std::optional<std::string> key = Key();
  if (!key) return std::nullopt;

  std::string blob(1 + kNonceSize + secret.size() + kTagSize, '\0');
  blob[0] = static_cast<char>(kVersion);
  unsigned char* nonce = Bytes(blob) + 1;
  unsigned char* cipherText = nonce + kNonceSize;
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return std::nullopt;

  CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  int finalLength = 0;
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, Bytes(*key), nonce) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kAssociatedData),
                        sizeof(kAssociatedData) - 1) != 1 ||
      EVP_EncryptUpdate(context.get(), cipherText, &length, Bytes(secret), static_cast<int>(secret.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), cipherText + length, &finalLength) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          cipherText + secret.size()) != 1) {
    return std::nullopt;
  }
  return blob;
}

std::optional<std::string> AesDataProtection::Unprotect(const std::string& blob) {
  if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(blob[0]) != kVersion) return std::nullopt;
  std::optional<std::string> key = Key();
  if (!key) return std::nullopt;

  const unsigned char* nonce = Bytes(blob) + 1;
  const unsigned char* cipherText = nonce + kNonceSize;
  size_t cipherSize = blob.size() - 1 - kNonceSize - kTagSize;
  std::string tag = blob.substr(blob.size() - kTagSize);
  std::string secret(cipherSize, '\0');

  CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  int finalLength = 0;
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, Bytes(*key), nonce) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kAssociatedData),
                        sizeof(kAssociatedData) - 1) != 1 ||
      EVP_DecryptUpdate(context.get(), Bytes(secret), &length, cipherText, static_cast<int>(cipherSize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), Bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(context.get(), Bytes(secret) + length, &finalLength) != 1) {
    return std::nullopt;
  }
  return secret;
}

}  // namespace platform
