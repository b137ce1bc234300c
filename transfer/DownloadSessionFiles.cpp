// The download's local files: the partial file opened for a resume, the
// blocks written, the finished file put in place, the empty file.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "base/Logger.h"
#include "platform/Env.h"
#include "transfer/DownloadSession.h"
#include "transfer/LocalFile.h"
#include "transfer/TransferManager.h"
#include "transfer/TransferNames.h"
#include "transfer/TransferThreadHost.h"

namespace {

// Alternative names of a file in the way are tried up to this number.
constexpr int kMaxAlternatives = 10000;

// "name(N).ext" for a name with a full stop in its last component, else "name(N)".
std::string AlternativeName(const std::string& name, int n) {
  const std::string mark = "(" + std::to_string(n) + ")";
  const std::size_t slash = name.rfind('\\');
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    return name.substr(0, dot) + mark + name.substr(dot);
  }
  return name + mark;
}

}  // namespace

std::int64_t DownloadSession::OpenTarget(const std::string& path, LocalFile& file) {
  const std::int64_t saved = m_entry.received;
  // Nothing to resume: whatever the file holds goes, in the open itself.
  const bool fresh = saved <= 0 || saved > m_entry.size;
  if (!file.OpenForWriting(path, fresh)) {
    if (saved > 0) Log(m_prefix + "Failed to reopen file to resume download.  Attempting to create new file.");
    throw errno == ENAMETOOLONG ? kTransferExceptionNameTooLong : kTransferExceptionOpen;
  }
  if (fresh) return 0;
  // The file, not the count, says what is there: a crash may have left the
  // count ahead of the data, or data written behind the count.
  const std::int64_t length = file.Length();
  std::int64_t offset = length < 0 ? 0 : std::min(saved, length);
  if (saved > 0 && offset < saved) {
    Log(m_prefix + "The partial file of " + LogExcerpt(m_entry.name) + " holds " + std::to_string(length) +
        " bytes of the " + std::to_string(saved) + " counted; resuming at " + std::to_string(offset));
  }
  if (length != offset && !file.Truncate(offset)) {
    Log(m_prefix + "Failed to cut the partial file of " + LogExcerpt(m_entry.name) + " back to " +
        std::to_string(offset) + " bytes");
    throw kTransferExceptionOpen;
  }
  return offset;
}

void DownloadSession::Flush(LocalFile& file) {
  if (m_inBuffer == 0 || !file.IsOpen()) return;
  if (!file.WriteAt(m_buffer.data(), m_inBuffer, m_entry.received)) {
    // Nothing of the block counts: the next resume cuts the file back to the count.
    m_inBuffer = 0;
    file.Close();
    throw kTransferExceptionReadWrite;
  }
  m_entry.received += static_cast<std::int64_t>(m_inBuffer);
  m_inBuffer = 0;
  SetEntry(1, 1);
}

void DownloadSession::Complete(LocalFile& file, const std::string& finalPath) {
  if (m_entry.received < m_entry.size) {
    if (!file.Close()) {
      Log(m_prefix + "File close error while receiving file " + LogExcerpt(m_entry.name) + " from client " +
          m_key.user);
    }
    SetEntry(1, 0);
    return;
  }
  // The data is on the disk before the file takes its name: a crash never
  // leaves a named file short. A file whose data may be lost stays partial.
  const bool synced = file.Sync();
  if (!file.Close() || !synced) {
    Log(m_prefix + "File " + (synced ? "close" : "sync") + " error while receiving file " + LogExcerpt(m_entry.name) +
        " from client " + m_key.user + "; it stays partial");
    throw kTransferExceptionReadWrite;
  }
  Log(m_prefix + "Completing file " + LogExcerpt(m_entry.name) + " from client " + m_key.user);
  // The file counts as downloaded only once it has its name.
  if (!finalPath.empty() && !PlaceFile(m_entry.name, m_partialPath, finalPath)) {
    Status(kTransferCannotRename, m_entry.size, m_entry.size);
  } else {
    // The name lasts a crash once its folder is on the disk; the data already is.
    if (!finalPath.empty() && !SyncFolderOf(finalPath)) {
      Log(m_prefix + "The folder of " + finalPath + " could not be written to the disk after the rename");
    }
    Status(kTransferCompleted, m_entry.size, m_entry.size, 0, static_cast<int>(m_way));
  }
  // Its count equals its size, so a partial file that could not be renamed stays.
  RemoveEntry();
}

bool DownloadSession::MoveAside(const std::string& name, const std::string& finalPath) {
  for (int n = 1; n <= kMaxAlternatives; ++n) {
    const std::string other = m_services.host.DownloadPath(m_key.user, AlternativeName(name, n));
    if (other.empty()) break;
    if (LocalPathExists(other)) continue;
    if (std::rename(finalPath.c_str(), other.c_str()) == 0) return true;
    break;
  }
  Log(m_prefix + "Failed to rename old existing file: " + finalPath);
  return false;
}

bool DownloadSession::PlaceFile(const std::string& name, const std::string& partialPath,
                                const std::string& finalPath) {
  // Most files find their name free: one call, no look first. A file system
  // that cannot be asked so is looked at first.
  if (::renameat2(AT_FDCWD, partialPath.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST || LocalPathExists(finalPath)) {
    Log(m_prefix + "File " + finalPath + " already exists");
    // With "overwrite" the rename below replaces it in one step.
    if (!m_services.host.OverwriteExisting() && !MoveAside(name, finalPath)) return false;
  }
  for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
    if (std::rename(partialPath.c_str(), finalPath.c_str()) == 0) return true;
    if (attempt < kRenameAttempts) platform::GetEnv().Sleep(std::chrono::seconds(1));
  }
  Log(m_prefix + "Failed to rename temporary file to final file: " + finalPath);
  return false;
}

void DownloadSession::CreateEmptyFile() {
  const bool album = IsAlbumTransferName(m_entry.name);
  const std::string path = album ? m_services.host.AlbumItemPath(m_key.user, m_entry.name)
                                 : m_services.host.DownloadPath(m_key.user, m_entry.name);
  if (path.empty()) return RefuseLocalName("the name fails the download-path checks");
  if (LocalPathExists(path)) {
    Log(m_prefix + "File " + path + " already exists");
    // An existing file is never emptied unless the user said so.
    if (!m_services.host.OverwriteExisting() && !MoveAside(m_entry.name, path)) {
      Status(kTransferCannotOpen, 0, 1);
      m_entry.received = 0;
      SetEntry(0, 0);
      return;
    }
  }
  LocalFile file;
  if (!file.OpenForWriting(path, true)) {
    const bool tooLong = errno == ENAMETOOLONG;
    Log(m_prefix + (tooLong ? "Filename is too long to create: " : "Failed to create an empty file ") + path);
    Status(tooLong ? kTransferNameTooLong : kTransferCannotOpen, 0, 1);
    m_entry.received = 0;
    SetEntry(0, 0);
    return;
  }
  file.Close();
  Status(kTransferCompleted, 1, 1, 0, static_cast<int>(m_way));
  RemoveEntry();
}
