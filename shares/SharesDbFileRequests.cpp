// Where the file that a friend asks for lies on the disk. The name comes
// from a peer: only a plain relative path inside a live share that the
// friend may see, naming a live file row of that share, is answered.
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "base/Logger.h"
#include "platform/NameRules.h"
#include "platform/PathJoin.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "storage/DbReadLock.h"
#include "storage/SqlStatement.h"

namespace {

// Enough of a hostile name to recognise it; the log escapes what it holds.
constexpr std::size_t kLoggedNameBytes = 200;

std::string Refuse(const std::string& fileName, const std::string& userId, const std::string& reason) {
  std::string shown = fileName.substr(0, kLoggedNameBytes);
  if (fileName.size() > kLoggedNameBytes) shown += "...";
  Log("SHARES:: Refused the file request \"" + shown + "\"" + (userId.empty() ? "" : " of " + userId) + ": " + reason);
  return std::string();
}

}  // namespace

std::string SharesDb::GetSharedFilePathFromFilename(const std::string& fileName, const std::string& userId) {
  if (!m_pDatabase) return std::string();
  if (userId.empty()) return Refuse(fileName, userId, "no user named");
  return LocateSharedFile(fileName, &userId);
}

std::string SharesDb::GetOwnSharedFilePath(const std::string& fileName) {
  if (!m_pDatabase) return std::string();
  return LocateSharedFile(fileName, nullptr);
}

std::string SharesDb::LocateSharedFile(const std::string& fileName, const std::string* userId) {
  const std::string user = userId ? *userId : "";
  if (fileName.empty()) {
    Log("SHARES:: Invalid parameters in GetSharedFilePathFromFilename!");
    return std::string();
  }
  std::string reason;
  const std::optional<std::vector<std::string>> components = platform::SplitFriendFileName(fileName, &reason);
  if (!components) return Refuse(fileName, user, reason);
  const std::vector<std::string> inside(components->begin() + 1, components->end());

  std::string sharePath;
  {
    DbReadLock lock(*m_pDatabase);
    sqlite3* db = lock.Connection();
    if (!db) return std::string();
    const std::vector<FriendShare> shares = FriendShares(db);
    const auto share = std::find_if(shares.begin(), shares.end(),
                                    [&](const FriendShare& s) { return s.name == components->front(); });
    if (share == shares.end()) return Refuse(fileName, user, "no live share has that name");
    if (userId && !MaySee(db, share->fromMe, *userId, true, false)) {
      return Refuse(fileName, user, "the share is not shared with the user");
    }
    SqlStatement select(db, FileRowByPathSql(share->path), {ShareTablePath(share->path, inside)});
    if (select.Step() != SQLITE_ROW) return Refuse(fileName, user, "the share holds no such file");
    sharePath = share->path;
  }
  // The row may be older than a link that now leads out of the share.
  const std::optional<std::string> local = platform::JoinUnder(sharePath, inside);
  if (!local) return Refuse(fileName, user, "the path leads out of the shared folder");
  return *local;
}

SharesDb::FileRequestAnswer SharesDb::AnswerFileRequest(const std::string& fileName, const std::string& userId,
                                                        std::int64_t requestedSize) {
  // The codes of the peer exchange: refused for permission, refused for its size.
  constexpr int kNoAccess = -2;
  constexpr int kSizeDiffers = -3;
  const std::string path = GetSharedFilePathFromFilename(fileName, userId);
  if (path.empty()) return {"", kNoAccess};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    Refuse(fileName, userId, "no regular file lies at its place on the disk");
    return {"", kNoAccess};
  }
  if (static_cast<std::int64_t>(info.st_size) != requestedSize) return {"", kSizeDiffers};
  return {path, 0};
}
