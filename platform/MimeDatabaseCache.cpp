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
  MutexLock lock(m_mutex);
  // Stamped before the read: a file that changes during it is read again next time.
  std::vector<FileStamp> stamps = Stamps(folders);
  if (m_database && folders == m_folders && stamps == m_stamps) return m_database;
  m_database = std::make_shared<const MimeDatabase>(MimeDatabase::Load(folders));
  m_folders = folders;
  m_stamps = std::move(stamps);
  return m_database;
}

}  // namespace platform
