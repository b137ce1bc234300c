/*
 * Keeps string pairs in a text file that is parsed afresh for each operation, with no copy held
 * between calls. Get, Set and Remove lock the mutex and call Read; the two that change something
 * edit the map and pass it to Write, which replaces the file. Holding the lock across both steps
 * keeps threads sharing this object from losing each other's changes.
 */
#include "platform/FileKeyValueStore.h"

#include <fstream>
#include <sstream>

#include "platform/AtomicFile.h"

namespace platform {

namespace {

// Longest file read; the store holds a handful of short values.
constexpr std::streamsize kMaxFileSize = 64 * 1024;

bool IsOneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

}  // namespace

FileKeyValueStore::FileKeyValueStore(std::string path) : m_path(std::move(path)) {}

std::map<std::string, std::string> FileKeyValueStore::Read() const {
  std::map<std::string, std::string> values;
  std::ifstream in(m_path, std::ios::binary);
  // A file that cannot be opened reads as an empty store.
  if (!in) return values;
  std::string bytes(static_cast<std::size_t>(kMaxFileSize), '\0');
  in.read(bytes.data(), kMaxFileSize);
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  std::istringstream lines(bytes);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    // The first '=' ends the key, so "a=b=c" gives "a" the value "b=c". When a key is repeated,
    // the last line wins.
    if (equals == std::string::npos || equals == 0) continue;
    values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

bool FileKeyValueStore::Write(const std::map<std::string, std::string>& values) {
  std::string bytes;
  for (const auto& [key, value] : values) bytes += key + "=" + value + "\n";
  return WriteFileAtomically(m_path, bytes, 0600);
}

std::optional<std::string> FileKeyValueStore::Get(const std::string& key) const {
  MutexLock lock(m_mutex);
  const auto values = Read();
  const auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

bool FileKeyValueStore::Set(const std::string& key, const std::string& value) {
  // Keeps the file parseable: a key "a=b" would be read back as "a".
  if (key.empty() || key.find('=') != std::string::npos || !IsOneLine(key) || !IsOneLine(value)) return false;
  MutexLock lock(m_mutex);
  auto values = Read();
  values[key] = value;
  return Write(values);
}

bool FileKeyValueStore::Remove(const std::string& key) {
  MutexLock lock(m_mutex);
  auto values = Read();
  // Removing an absent key succeeds without rewriting the file.
  if (values.erase(key) == 0) return true;
  return Write(values);
}

}  // namespace platform
