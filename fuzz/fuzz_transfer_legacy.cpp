// The transfer files of earlier releases lie in the user folder and may be
// damaged or forged: whatever lengths and counts they claim, the readers stay
// inside the bytes and hand back only entries a file can have. The first
// byte picks the reader (even: a history file, odd: the queue file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transfer/TransferLegacyFiles.h"
#include "transfer/TransferTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Every text costs its 4-byte length and becomes at most 3 bytes of UTF-8 per byte.
  const std::size_t textLimit = 3 * bytes.size();
  if (data[0] % 2 == 0) {
    const LegacyHistoryFile file = ParseLegacyHistoryFile(bytes);
    // A record holds four texts and 32 bytes of numbers at the least.
    if (file.records.size() * 48 > bytes.size()) std::abort();
    for (const LegacyHistoryRecord& record : file.records) {
      if (record.name.size() + record.user.size() + record.first.size() > textLimit) std::abort();
    }
    return 0;
  }
  const LegacyTransferList list = ParseLegacyTransferList(bytes);
  std::size_t entries = 0;
  for (const LegacyTransferUser& user : list.users) {
    for (const TransferQueueEntry& entry : user.entries) {
      ++entries;
      if (entry.size < 0 || entry.received < 0 || entry.received > entry.size) std::abort();
      if (entry.position < 0 || entry.in_progress != 0) std::abort();
      if (entry.temp_name != entry.name + kPartialFileSuffix) std::abort();
      if (entry.name.size() > textLimit) std::abort();
    }
  }
  // An entry holds a text and 16 bytes of numbers at the least.
  if (entries * 20 > bytes.size()) std::abort();
  return 0;
}
