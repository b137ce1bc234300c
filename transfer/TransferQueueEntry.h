#pragma once
// One wanted file or album item in a friend's download queue.
#include <cstdint>
#include <string>
#include <utility>

#include "transfer/TransferTypes.h"

struct TransferQueueEntry {
  int active = 1;       // 1 wanted (queued or running), 0 paused
  int in_progress = 0;  // set only by the download thread
  int priority = 0;     // higher is served first
  int position = 0;     // order among entries of the same priority
  // A file: its path below the friend's share root, folders joined with
  // backslashes. An album item: "::A" + album + "::N" + item [+ "::TH"].
  std::string name;
  // A file: name + ".!qv", the partial file below the friend's download
  // folder; empty for an album item.
  std::string temp_name;
  std::int64_t size = 0;
  std::int64_t received = 0;  // bytes stored locally: the resume offset
  int row_id = 0;             // its TransferHistory row; 0 until saved once

  TransferQueueEntry() = default;
  TransferQueueEntry(std::string entryName, std::int64_t entrySize, int entryPriority)
      : priority(entryPriority), name(std::move(entryName)), size(entrySize) {
    temp_name = name + kPartialFileSuffix;
  }
};
