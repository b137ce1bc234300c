#pragma once
// Named values in one small text file, "key=value" a line, read on every Get
// (another process may have written it) and written whole on every change.
#include <map>
#include <string>

#include "platform/Mutex.h"
#include "platform/KeyValueStore.h"

namespace platform {

class FileKeyValueStore final : public KeyValueStore {
 public:
  explicit FileKeyValueStore(std::string path);

  static constexpr const char* kFileName = "registry.txt";

  std::optional<std::string> Get(const std::string& key) const override;
  // False for a key with "=" or a line break, a value with a line break, or a failed write.
  bool Set(const std::string& key, const std::string& value) override;
  bool Remove(const std::string& key) override;

 private:
  std::map<std::string, std::string> Read() const REQUIRES(m_mutex);
  bool Write(const std::map<std::string, std::string>& values) REQUIRES(m_mutex);

  const std::string m_path;
  mutable Mutex m_mutex;  // one read-modify-write at a time in this process
};

}  // namespace platform
