#include "tests/support/UpdateTestKey.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

// TEST KEY ONLY, never used to sign anything that ships.
constexpr const char* kTestPrivateKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIL1xrdQISBmv6OjVbgEQxou4hn3CWvH8d+OwQ5CQzA7L\n"
    "-----END PRIVATE KEY-----\n";
constexpr const char* kTestPublicKeyHex = "acd7e08b4925ba3e94df683ac69d89e5b359a114e83fa9ab83d2363b3de45c0f";

}  // namespace

std::string UpdateTestPublicKeyHex() { return kTestPublicKeyHex; }

std::string SignWithUpdateTestKey(const std::string& message) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(kTestPrivateKeyPem, -1), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return {};
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return {};
  }
  signature.resize(length);
  return signature;
}
