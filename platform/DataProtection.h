#pragma once
// Protects a small secret for the current user (the remembered login's
// session id): AES-256-GCM with a random per-user key kept in a 0600 file
// in the configuration folder.
#include <optional>
#include <string>

namespace platform {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  virtual std::optional<std::string> Protect(const std::string& secret) = 0;
  // Empty when the blob was not made by Protect with this user's key or was altered.
  virtual std::optional<std::string> Unprotect(const std::string& blob) = 0;
};

}  // namespace platform
