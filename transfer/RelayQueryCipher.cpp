/*
 * Turns hexadecimal request text into plaintext and plaintext into raw ciphertext, with libmcrypt
 * doing the cipher work. Decrypt checks the lengths, decodes both texts with FromHex, lets Run
 * work on the data in place and cuts the result at its first zero byte. Encrypt goes through the
 * same Run but returns raw bytes, which ToHex can make into digits.
 */
#include "transfer/RelayQueryCipher.h"

#include <mcrypt.h>

#include <mutex>
#include <vector>

#include "base/Checksum.h"
#include "base/Logger.h"

namespace {

// libmcrypt keeps its module list in globals; one call at a time.
std::mutex g_mcryptMutex;

// The value of one digit in either case, so 'c' and 'C' both give 12; -1 marks a character such as
// 'g'.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs the cipher over bytes in place; false (logged) when it fails.
bool Run(const std::string& key, const std::string& vector, std::string& bytes, bool encrypt) {
  // The vector goes to libmcrypt without a length, so this check is what keeps the library from
  // reading past its end.
  if (key.size() != RelayQueryCipher::kKeyBytes || vector.size() != RelayQueryCipher::kVectorBytes) return false;
  std::lock_guard<std::mutex> lock(g_mcryptMutex);
  MCRYPT td = mcrypt_module_open(const_cast<char*>("rijndael-256"), nullptr, const_cast<char*>("ofb"), nullptr);
  if (td == MCRYPT_FAILED) {
    Log("HTTP.S.T: the cipher rijndael-256/ofb is not available");
    return false;
  }
  // libmcrypt takes pointers to non-const data, so it works on copies and the caller's key and
  // vector stay untouched.
  std::string keyCopy = key;
  std::string vectorCopy = vector;
  bool ok = mcrypt_generic_init(td, keyCopy.data(), static_cast<int>(keyCopy.size()), vectorCopy.data()) >= 0;
  if (ok && !bytes.empty()) {
    const int length = static_cast<int>(bytes.size());
    ok = (encrypt ? mcrypt_generic(td, bytes.data(), length) : mdecrypt_generic(td, bytes.data(), length)) == 0;
    mcrypt_generic_deinit(td);
  }
  mcrypt_module_close(td);
  if (!ok) Log("HTTP.S.T: the cipher failed");
  return ok;
}

}  // namespace

// The digits themselves serve as the key: 32 characters match kKeyBytes, where the decoded digest
// would have only 16 bytes.
std::string RelayQueryCipher::KeyForSession(const std::string& sessionId) { return Md5Hex(sessionId); }

std::string RelayQueryCipher::ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // The unsigned type matters: a negative char would give a negative index after the shift. The
  // byte 0xAF gives index 10, then 15, so "af".
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::optional<std::string> RelayQueryCipher::FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "4a" this is 4 * 16 + 10 = 74, the byte 'J'.
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

std::optional<std::string> RelayQueryCipher::Decrypt(const std::string& key, std::string_view dataHex,
                                                     std::string_view vectorHex) {
  // The lengths count digits, two to a byte, so at most 16384 digits of data are accepted.
  // Checking them first spares the decoding of an oversized request.
  if (vectorHex.size() != kVectorBytes * 2 || dataHex.empty() || dataHex.size() > kMaxDataBytes * 2) {
    return std::nullopt;
  }
  std::optional<std::string> vector = FromHex(vectorHex);
  std::optional<std::string> data = FromHex(dataHex);
  if (!vector || !data || !Run(key, *vector, *data, false)) return std::nullopt;
  const std::size_t end = data->find('\0');
  if (end != std::string::npos) data->resize(end);
  return data;
}

std::optional<std::string> RelayQueryCipher::Encrypt(const std::string& key, const std::string& vector,
                                                     const std::string& plain) {
  std::string bytes = plain;
  if (!Run(key, vector, bytes, true)) return std::nullopt;
  return bytes;
}
