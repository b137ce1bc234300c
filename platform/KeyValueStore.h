#pragma once
// The registry's stand-in: named values kept in a small file in the
// configuration folder, written under a temporary name and renamed.
#include <optional>
#include <string>

namespace platform {

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  virtual std::optional<std::string> Get(const std::string& key) const = 0;
  virtual bool Set(const std::string& key, const std::string& value) = 0;
  virtual bool Remove(const std::string& key) = 0;
};

// Start on boot: the per-user "Run" value becomes an XDG autostart entry.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual bool IsEnabled() const = 0;
  // Writes or removes the entry that starts the program with the given arguments.
  virtual bool SetEnabled(bool enabled, const std::string& program, const std::string& arguments) = 0;
};

}  // namespace platform
