#include "platform/MimeDatabaseCache.h"

#include <sys/stat.h>

namespace platform {

std::vector<MimeDatabaseCache::FileStamp> MimeDatabaseCache::Stamps(const std::vector<std::string>& folders) {
  std::vector<FileStamp> stamps;
  stamps.reserve(folders.size() * MimeDatabase::kFileNames.size());
  for (const std::string& folder : folders) {
    for (std::string_view name : MimeDatabase::kFileNames) {
      struct stat st {};
      FileStamp stamp;
      if (stat((folder + "/" + std::string(name)).c_str(), &st) == 0) {
        stamp.exists = true;
        stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        stamp.size = static_cast<std::int64_t>(st.st_size);
      }
      stamps.push_back(stamp);
    }
  }
  return stamps;
}

std::shared_ptr<const MimeDatabase> MimeDatabaseCache::Get(const std::vector<std::string>& folders) {
  // Stamped before the read: a file that changes during it is read again next time. The files are looked at and
  // read outside the lock, so a caller never waits on another's disk; two callers that find a change may both read.
  std::vector<FileStamp> stamps = Stamps(folders);
  {
    MutexLock lock(m_mutex);
    if (m_database && folders == m_folders && stamps == m_stamps) return m_database;
  }
  auto database = std::make_shared<const MimeDatabase>(MimeDatabase::Load(folders));
  MutexLock lock(m_mutex);
  m_database = database;
  m_folders = folders;
  m_stamps = std::move(stamps);
  return database;
}

}  // namespace platform
