#include "peers/FolderTally.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// Statuses 0 to 5 count; 6 and 7 are on their way out.
constexpr int kCountedStatuses = 6;
constexpr int kAllStatusBits = (1 << kCountedStatuses) - 1;
// Beyond 2^53 a sum of doubles no longer holds every integer.
constexpr std::int64_t kExactDoubleLimit = std::int64_t{1} << 53;

}  // namespace

void FolderTally::Add(const BrowseEntry& child) {
  std::int64_t files = 1;
  std::int64_t folders = 0;
  if (child.IsFolder()) {
    m_mask |= child.status & kAllStatusBits;
    // A folder shows when something below it counts.
    if (child.status == 0) return;
    files = child.files;
    folders = std::int64_t{child.folders} + 1;
  } else {
    if (child.status >= 0 && child.status < kCountedStatuses) m_mask |= 1 << child.status;
    if (child.status >= kCountedStatuses) return;
  }
  m_dateMod = m_anyShown ? std::max(m_dateMod, child.dateMod) : child.dateMod;
  m_anyShown = true;
  if (!m_exact) return;
  // The row keeps its counts as ints; past that the walk counts them.
  m_files += files;
  m_folders += folders;
  if (std::abs(child.size) >= kExactDoubleLimit || m_files > INT32_MAX || m_folders > INT32_MAX) {
    m_exact = false;
    return;
  }
  m_size += child.size;
  if (std::abs(m_size) >= kExactDoubleLimit) m_exact = false;
}

bool FolderTally::Matches(const BrowseEntry& folder) const {
  return folder.status == m_mask && folder.files == m_files && folder.folders == m_folders &&
         folder.size == m_size && folder.dateMod == m_dateMod;
}

void FolderTally::StoreIn(BrowseEntry& folder) const {
  folder.status = m_mask;
  folder.files = static_cast<int>(m_files);
  folder.folders = static_cast<int>(m_folders);
  folder.size = m_size;
  folder.dateMod = m_dateMod;
}

BoundStatement FolderTally::Statement(std::int64_t folderId) const {
  return {"UPDATE BrowseData SET status=?2, files=?3, folders=?4, size=?5, dateMod=?6 WHERE id=?1;",
          {folderId, std::int64_t{m_mask}, m_files, m_folders, m_size, m_dateMod}};
}
