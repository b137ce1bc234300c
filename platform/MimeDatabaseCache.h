#pragma once
// The desktop's MIME database for the launcher check, which runs for every
// file a page or a notification opens: read once, and again only when the
// folders asked for differ or one of their files changed (came, went, or
// has another modification time or size). Safe for concurrent callers; a
// database handed out stays whole while its holder uses it, whatever a later
// read does.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/MimeDatabase.h"
#include "platform/Mutex.h"

namespace platform {

class MimeDatabaseCache {
 public:
  // The database of folders (MimeDatabase::Load), as it stands now.
  std::shared_ptr<const MimeDatabase> Get(const std::vector<std::string>& folders) EXCLUDES(m_mutex);

 private:
  // What tells a file changed without reading it; a missing file is all zero.
  struct FileStamp {
    bool exists = false;
    std::int64_t modifiedNs = 0;
    std::int64_t size = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static std::vector<FileStamp> Stamps(const std::vector<std::string>& folders);

  Mutex m_mutex;
  std::vector<std::string> m_folders GUARDED_BY(m_mutex);
  std::vector<FileStamp> m_stamps GUARDED_BY(m_mutex);
  std::shared_ptr<const MimeDatabase> m_database GUARDED_BY(m_mutex);
};

}  // namespace platform
