#pragma once
// Per-user protection of small secrets: AES-256-GCM under a random key that
// lives in a 0600 file of the user's configuration folder. A blob is
// version byte, 12-byte nonce, cipher text and 16-byte tag.
#include <mutex>
#include <optional>
#include <string>

#include "platform/DataProtection.h"

namespace platform {

class AesDataProtection : public DataProtection {
 public:
  // keyFile: where the key is kept; made on first use.
  explicit AesDataProtection(std::string keyFile);
  // The key file "data-protection.key" in the configuration folder.
  static std::string DefaultKeyFile();

  std::optional<std::string> Protect(const std::string& secret) override;
  std::optional<std::string> Unprotect(const std::string& blob) override;

 private:
  // Loads the key, making it when there is none; empty on failure.
  std::optional<std::string> Key();
  std::optional<std::string> ReadKeyFile() const;
  bool CreateKeyFile() const;

  std::string m_keyFile;
  std::mutex m_mutex;
  std::string m_key;  // cached once loaded
};

}  // namespace platform
