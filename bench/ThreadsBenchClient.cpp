/*
 * Maps the names the transfer threads use to files on disk. Downloads and partial files go below
 * m_toMe in a folder per user, and uploads are looked up below m_shared. Both go through Below,
 * which turns "bob\a\b.mp3" into root/bob/a/b.mp3.
 */
#include "bench/ThreadsBenchClient.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

ThreadsBenchClient::ThreadsBenchClient(std::string ownId, std::string toMe, std::string shared)
    : m_ownId(std::move(ownId)), m_toMe(std::move(toMe)), m_shared(std::move(shared)) {}

std::string ThreadsBenchClient::Below(const std::string& root, const std::string& relative) {
  std::string path = root + "/" + relative;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string ThreadsBenchClient::PartialFilePath(const std::string& user, const std::string& tempName) {
  return Below(m_toMe, user + "\\" + tempName);
}

std::string ThreadsBenchClient::DownloadPath(const std::string& user, const std::string& relativeName) {
  const std::string path = Below(m_toMe, user + "\\" + relativeName);
  // The caller gets a path whose folder exists; PartialFilePath makes none.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return path;
}

TransferThreadHost::UploadSource ThreadsBenchClient::ResolveUploadSource(const std::string&, const std::string& name,
                                                                         std::int64_t requestedSize) {
  const std::string path = Below(m_shared, name);
  struct stat status {};
  // A failed lookup gives -2 and a size other than the requested one -3, both with an empty path;
  // 0 comes with the path.
  if (stat(path.c_str(), &status) != 0) return {"", -2};
  if (status.st_size != requestedSize) return {"", -3};
  return {path, 0};
}
