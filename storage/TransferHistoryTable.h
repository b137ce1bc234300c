#pragma once
// What the runtime uses of the transfer history that the Database owns; the
// history itself lives with the transfers.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "storage/DatabaseTable.h"

class TransferHistoryTable : public DatabaseTable {
 public:
  static constexpr DatabaseSlot kSlot = DatabaseSlot::kTransferHistory;

  // (count, name) of the completed uploads of a transfer type, most frequent
  // first, at most limit entries.
  virtual std::vector<std::pair<std::int64_t, std::string>> GetTopUploads(int type, int limit) = 0;
};
