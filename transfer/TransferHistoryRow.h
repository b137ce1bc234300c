#pragma once
// One row of the transfer history as the table keeps it.
#include <cstdint>
#include <string>

// The status of a download that the friend refused because the size asked
// for is not the size it shares: the friend's listing was out of date.
inline constexpr int kTransferRefusedSizeMismatch = 17;

struct TransferHistoryRow {
  std::string name;  // the path below the friend's share root, or an album item
  std::string user;
  int up = 0;  // 1 upload, 0 download
  std::int64_t size = 0;
  std::int64_t progress = 0;
  int status = 0;
  int row_id = 0;
  int type = 0;  // 1 album item, 2 file
};
