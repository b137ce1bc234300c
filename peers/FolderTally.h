#pragma once
// A folder's status mask and its totals under the mask that shows every
// status (0), added up from its children's rows as the merge of a friend's
// listing meets them: the values the walks over the stored rows compute
// (GenerateFileStatusesInFolder, GenerateFoldersInfo), without reading the
// children a second time.
#include <cstdint>

#include "peers/BrowseEntry.h"
#include "storage/BoundStatement.h"

class FolderTally {
 public:
  // Counts one child row as it is stored (a folder with its own mask and totals).
  void Add(const BrowseEntry& child);
  // False when the size total passed what the stored total (a sum of
  // doubles) keeps exactly; the walk over the rows must then count it.
  bool Exact() const { return m_exact; }
  // Whether the folder's row holds these values already.
  bool Matches(const BrowseEntry& folder) const;
  // The folder's row given these values.
  void StoreIn(BrowseEntry& folder) const;
  BoundStatement Statement(std::int64_t folderId) const;

 private:
  int m_mask = 0;
  std::int64_t m_files = 0;
  std::int64_t m_folders = 0;
  std::int64_t m_size = 0;
  std::int64_t m_dateMod = 0;
  bool m_anyShown = false;
  bool m_exact = true;
};
