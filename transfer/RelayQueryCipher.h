#pragma once
// The cipher of the requests that name a file on the HTTP transfer port:
// Rijndael with a 256-bit block in 8-bit output feedback (libmcrypt's
// "rijndael-256" in "ofb" mode), the key the 32 lowercase hexadecimal digits
// of the MD5 of the serving client's session id, a 32-byte initial vector.
// The service encrypts (it knows the session id), the serving client
// decrypts; both texts travel as hexadecimal digits.
//
// Output feedback has no integrity check: whoever knows a plaintext can
// alter it under the same vector. Callers therefore refuse a vector they
// have seen before (HttpRequestGate) and check what the plaintext names.
//
// Any thread: each call opens a cipher of its own (libmcrypt's module table
// is guarded by one process-wide mutex).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class RelayQueryCipher {
 public:
  static constexpr std::size_t kKeyBytes = 32;
  static constexpr std::size_t kVectorBytes = 32;
  // An encrypted request longer than this (in bytes) is refused unread.
  static constexpr std::size_t kMaxDataBytes = 8192;

  // The key of a session: MD5 of the session id as 32 lowercase hex digits.
  static std::string KeyForSession(const std::string& sessionId);

  // The plaintext of dataHex under key and vectorHex, up to its first zero
  // byte; nothing when the vector is not exactly 64 hexadecimal digits, the
  // data is empty, longer than kMaxDataBytes or not pairs of hexadecimal
  // digits, the key is not 32 bytes, or the cipher fails.
  static std::optional<std::string> Decrypt(const std::string& key, std::string_view dataHex,
                                            std::string_view vectorHex);
  // The ciphertext of plain (raw bytes); nothing on a bad key or vector size
  // or a failed cipher.
  static std::optional<std::string> Encrypt(const std::string& key, const std::string& vector,
                                            const std::string& plain);

  // Lowercase hexadecimal digits of bytes, and back (nothing for an odd
  // length or a character that is no hexadecimal digit).
  static std::string ToHex(std::string_view bytes);
  static std::optional<std::string> FromHex(std::string_view hex);
};
