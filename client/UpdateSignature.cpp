/*
 * Checks Ed25519 signatures and computes SHA-256 file hashes with OpenSSL's EVP interface.
 * VerifyEd25519 decodes the hex key through FromHex and tests a message held in memory, while
 * HashFile reads its file in blocks. OpenSSL objects sit in unique_ptrs, so each early return
 * frees them.
 */
#include "client/UpdateSignature.h"
#include "platform/FilePointer.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

bool FromHex(const std::string& hex, std::vector<unsigned char>& bytes) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The even length also keeps hex[i + 1] inside the string. As an example, "a7" gives 10 * 16 + 7
  // = 167.
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return true;
}

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
}  // namespace

bool VerifyEd25519(const std::string& publicKeyHex, const std::string& message, const std::string& signature) {
  std::vector<unsigned char> raw;
  if (!FromHex(publicKeyHex, raw) || raw.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  // No digest is named because Ed25519 does its own hashing, and OpenSSL requires the digest to be
  // null for it. The whole message therefore goes through one EVP_DigestVerify call.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Compared with 1 because OpenSSL may return a negative value for an error, which would count as
  // true.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool HashFile(const std::string& path, std::string& sha256Hex, std::int64_t& size) {
  platform::FilePointer file(std::fopen(path.c_str(), "rb"));
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!file || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
  std::vector<unsigned char> buffer(64 * 1024);
  size = 0;
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (got > 0 && EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) return false;
    size += static_cast<std::int64_t>(got);
    // A short read means the end or an error, and ferror below tells them apart. A file of exactly
    // 65536 bytes takes a second read that returns 0.
    if (got < buffer.size()) break;
  }
  if (std::ferror(file.get())) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return false;
  static const char kHex[] = "0123456789abcdef";
  sha256Hex.clear();
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xa7 is written as "a7".
    sha256Hex.push_back(kHex[digest[i] >> 4]);
    sha256Hex.push_back(kHex[digest[i] & 15]);
  }
  return true;
}
