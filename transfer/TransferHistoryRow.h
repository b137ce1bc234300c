#pragma once
// One row of the transfer history: what the TransferHistory table keeps of
// a download or an upload, and in memory what is yet to be written.
#include <cstdint>
#include <string>

struct TransferHistoryRow {
  std::string name;  // the path below the friend's share root, or an album item
  std::string user;
  int up = 0;             // 1 upload, 0 download
  std::int64_t rate = 0;  // bytes per second while transferring; not stored
  std::int64_t size = 0;
  std::int64_t progress = 0;
  int status = 0;  // eTransferStatus
  int row_id = 0;  // the table's id; 0 while none is known
  int saved = 0;   // 1 when the table holds this state
  int type = 0;    // 1 album item, 2 file
  int deleted = 0;  // removed: its table row is to be deleted
  std::int64_t changed_time = 0;  // seconds: the last change recorded now, or the removal
};
