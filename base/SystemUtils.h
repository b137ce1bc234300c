#pragma once
// Small wrappers over the operating system: folders, opening things for the
// user, entries never shared, time conversions and the transfer key file.
#include <sys/types.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;

// The running system's name, e.g. "Linux 6.1.0-28-amd64 x86_64"; "Unknown" if it cannot be read.
std::string GetWindowsVersionName();
// The language used when none is set.
std::string GetDefaultLanguage();

// True when the folder exists or its last level could be created.
bool EnsureDirectory(const std::string& path);
bool EnsureDirectoryW(const std::u16string& path);

// Hands an absolute local path (or an http/https URL for ShellOpen) to the
// desktop's opener. Anything else, such as text that could pass for an
// option, is refused: the argument may carry a friend's file name.
bool OpenWithAssociatedProgram(const std::string& path);
// Shows a folder in the file manager; for a file, the folder that holds it.
bool ShowInExplorer(const std::string& path);
void ShellOpen(const std::string& path);

// False when the file does not exist; else its modification time and size.
bool GetFileTimeAndSize(const std::string& path, std::int64_t& time, std::int64_t& size);

// What the file system tells of one path.
struct FileStatus {
  enum Kind { kMissing, kFile, kFolder, kLink, kOther };  // kOther: pipes, sockets, devices
  Kind kind = kMissing;
  std::int64_t size = 0;
  std::int64_t modifiedTime = 0;  // seconds since 1970
  std::int64_t modifiedNs = 0;    // nanoseconds since 1970, as finely as the file system keeps them
};
// With followLinks a link reports what it leads to, otherwise itself. False
// (kind kMissing) when the path cannot be examined.
bool GetFileStatus(const std::string& path, bool followLinks, FileStatus& status);

// Names never shared or indexed: partial downloads (".!qv"), names starting
// with "~", and the desktop's thumbnail caches. Case-sensitive.
bool IsExcludedFile(std::string_view name);

// Walks one folder the way the scanners need it: the current entry's name
// and kind, without following symbolic links.
class ShareFileFind {
 public:
  ShareFileFind() = default;
  virtual ~ShareFileFind();
  ShareFileFind(const ShareFileFind&) = delete;
  ShareFileFind& operator=(const ShareFileFind&) = delete;

  // Starts listing the folder; false when it cannot be opened.
  bool FindFile(const std::string& folder);
  // Moves to the next entry; false at the end.
  bool FindNextFile();
  void Close();

  const std::string& GetFileName() const { return m_name; }
  std::string GetFilePath() const { return m_folder + "/" + m_name; }
  bool IsDots() const { return m_name == "." || m_name == ".."; }
  bool IsDirectory() const { return m_bDirectory; }
  // A leading dot, as the desktop hides it.
  bool IsHidden() const { return !m_name.empty() && m_name[0] == '.'; }
  // Pipes, sockets and devices: nothing a friend can download.
  bool IsSystem() const { return m_bSystem; }
  // Links are reported, never followed; where they may lead is the scanner's call.
  bool IsSymbolicLink() const { return m_bLink; }
  std::int64_t GetLength() const { return m_length; }
  std::int64_t GetLastWriteTime() const { return m_mtime; }
  std::int64_t GetLastWriteTimeNs() const { return m_mtimeNs; }

  virtual bool IsExcludedFindEntry() const;

 private:
  void* m_dir = nullptr;  // DIR*
  std::string m_folder;
  std::string m_name;
  bool m_bDirectory = false;
  bool m_bSystem = false;
  bool m_bLink = false;
  std::int64_t m_length = 0;
  std::int64_t m_mtime = 0;
  std::int64_t m_mtimeNs = 0;
};

// ".", "..", excluded entries, and hidden ones unless allowHidden.
bool IsSkippedFindEntry(const ShareFileFind& finder, bool allowHidden);

// Milliseconds since 1970.
std::uint64_t GetTimeMs();
// Whole seconds since 1970; 0 for not-a-date-time, 2147483647 for +infinity.
std::int64_t PtimeToUnixTime(const boost::posix_time::ptime& t);
boost::posix_time::ptime UtcToLocal(const boost::posix_time::ptime& t);

// Makes sure path holds a usable RSA private key, generating a new one when
// the file is missing, unreadable or holds no key. The file is mode 0600.
bool EnsureRsaKey(const std::string& path);
// Loads the key into the TLS context, regenerating it once if it will not load.
bool LoadPrivateKey(SSL_CTX* context, const std::string& path);
