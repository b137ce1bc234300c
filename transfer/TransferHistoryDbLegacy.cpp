// The one-time import of the transfer files of earlier releases, run by the
// schema upgrade of a database without a history version: the download
// history, the upload history, then the download queue. What a damaged file
// holds before the damage is imported; the rest is logged and left.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/Logger.h"
#include "transfer/TransferHistoryDb.h"
#include "transfer/TransferLegacyFiles.h"
#include "transfer/TransferNames.h"
#include "transfer/TransferRowWriter.h"
#include "transfer/TransferTypes.h"

namespace {

// The file's bytes; false (logged unless it does not exist) when it cannot be read whole.
bool ReadLegacyFile(const std::string& path, std::string& bytes) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > TransferHistoryDb::kMaxLegacyFileSize) {
    Log("TRANSFERHISTORY: Skipping " + path + ": it cannot be read or is too large");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad() || bytes.size() != size) {
    Log("TRANSFERHISTORY: Skipping " + path + ": it cannot be read");
    return false;
  }
  return true;
}

}  // namespace

bool TransferHistoryDb::ImportLegacyFiles(sqlite3* db, const std::string& userDir, std::vector<std::string>& imported) {
  imported.clear();
  if (userDir.empty()) return true;
  for (const auto& [file, upload] : {std::pair{kDownloadHistoryFile, false}, std::pair{kUploadHistoryFile, true}}) {
    const std::string path = userDir + "/" + file;
    bool read = false;
    if (!ImportLegacyHistoryFile(db, path, upload, read)) return false;
    if (read) imported.push_back(path);
  }
  // The queue file stays where it is: the version stored keeps it from being read again.
  return ImportLegacyTransfers(db, userDir + "/" + kTransferListFile);
}

bool TransferHistoryDb::ImportLegacyHistoryFile(sqlite3* db, const std::string& path, bool upload, bool& read) {
  Log(upload ? "Importing upload history." : "Importing download history.");
  std::string bytes;
  read = ReadLegacyFile(path, bytes);
  if (!read) return true;
  const LegacyHistoryFile file = ParseLegacyHistoryFile(bytes);
  if (!file.complete) {
    Log("TRANSFERHISTORY: " + path + " ends early or is damaged; the " + std::to_string(file.records.size()) +
        " records before that are imported");
  }
  TransferRowWriter writer(db);
  for (const LegacyHistoryRecord& record : file.records) {
    if (record.first.empty() || record.name.empty() || record.user.empty()) continue;
    const int type = TransferKindOfName(record.name);
    if (type == kTransferKindAlbumItem && IsThumbnailTransferName(record.name)) continue;
    TransferHistoryRow row;
    row.name = record.name;
    row.user = record.user;
    row.up = record.up == 1 ? 1 : 0;
    row.size = record.size;
    row.progress = record.progress;
    row.status = record.status;
    row.type = type;
    if (!writer.WriteHistoryRow(row)) return false;
  }
  return true;
}

bool TransferHistoryDb::ImportLegacyTransfers(sqlite3* db, const std::string& path) {
  std::string bytes;
  if (!ReadLegacyFile(path, bytes)) return true;
  const LegacyTransferList list = ParseLegacyTransferList(bytes);
  if (!list.complete) {
    Log("TRANSFERHISTORY: " + path + " ends early or is damaged; the entries before that are imported");
  }
  TransferRowWriter writer(db);
  for (const LegacyTransferUser& user : list.users) {
    if (user.user.empty()) continue;
    for (TransferQueueEntry entry : user.entries) {
      if (!writer.WriteQueueEntry(user.user, entry, nullptr)) return false;
    }
  }
  return true;
}
