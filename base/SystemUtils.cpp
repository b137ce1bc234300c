/*
 * Wraps POSIX, Boost and OpenSSL calls into helpers for files, folders, times, desktop launching
 * and RSA keys. Most functions stand alone and keep no state. Folder listing does keep state:
 * FindFile opens a folder, each FindNextFile loads one entry into the object's members, and the
 * exclusion checks judge that current entry. The key helpers form a chain, in which LoadPrivateKey
 * falls back on EnsureRsaKey, which generates a key only if it cannot read one.
 */
#include "base/SystemUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/regex.hpp>
#include <chrono>
#include <cstdio>
#include <memory>

#include "base/Logger.h"
#include "base/Text.h"
#include "platform/AtomicFile.h"
#include "platform/Env.h"
#include "platform/SystemInfo.h"

namespace {

// Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
std::int64_t NanosecondsOf(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + static_cast<std::int64_t>(time.tv_nsec);
}

bool IsUrl(const std::string& path) { return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0; }

bool StartOpener(const std::string& target) { return platform::GetEnv().LaunchProcess({"xdg-open", target}); }

// Takes the oldest entry off this thread's OpenSSL error queue; later entries stay there.
std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Returns null both for a file that cannot be opened and for one without a readable key. The queue
// is cleared so that a failed parse does not show up later as the reason in OpenSslError.
PkeyPtr ReadPrivateKey(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  PkeyPtr key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  ERR_clear_error();
  return key;
}

// Generates a key and writes it whole (0600) under a temporary name, so a
// failure never leaves a half-written key behind.
bool GenerateRsaKey(const std::string& path) {
  Log("Generating RSA Key into " + path);
  PkeyPtr key(EVP_RSA_gen(2048));
  std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new(BIO_s_mem()), &BIO_free);
  if (!key || !memory ||
      PEM_write_bio_PrivateKey(memory.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    Log("RSA Key generation for " + path + ": " + OpenSslError());
    return false;
  }
  char* data = nullptr;
  // data points into the BIO's own buffer, so it is copied into a string while memory still owns
  // it.
  const long size = BIO_get_mem_data(memory.get(), &data);
  if (size <= 0 || !platform::WriteFileAtomically(path, std::string(data, static_cast<size_t>(size)), 0600)) {
    Log("RSA Key generation for " + path + ": cannot write the key file");
    return false;
  }
  return true;
}

}  // namespace

std::string GetWindowsVersionName() {
  std::string name = platform::OperatingSystemName();
  return name.empty() ? std::string("Unknown") : name;
}

std::string GetDefaultLanguage() { return "en"; }

// Creates only the last folder of the path; its parent must exist. The second stat covers another
// thread or process creating the folder between the first stat and mkdir.
bool EnsureDirectory(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  return mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

bool EnsureDirectoryW(const std::u16string& path) { return EnsureDirectory(WideToUtf8(path)); }

bool OpenWithAssociatedProgram(const std::string& path) {
  // The leading slash also keeps xdg-open from reading the path as an option.
  if (path.empty() || path.front() != '/') {
    if (!path.empty()) Log("SYSTEM: refusing to open a path that is not absolute: " + path);
    return false;
  }
  return StartOpener(path);
}

bool ShowInExplorer(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    if (!path.empty()) Log("SYSTEM: refusing to show a path that is not absolute: " + path);
    return false;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    // A file is shown by opening its folder: "/home/a.txt" opens "/home", and "/a.txt" opens "/"
    // rather than an empty path.
    const size_t slash = path.rfind('/');
    return StartOpener(slash == 0 ? std::string("/") : path.substr(0, slash));
  }
  return StartOpener(path);
}

void ShellOpen(const std::string& path) {
  if (path.empty() || (path.front() != '/' && !IsUrl(path))) {
    Log("SYSTEM: refusing to open: " + path);
    return;
  }
  if (!StartOpener(path)) Log("SYSTEM: could not start xdg-open for " + path);
}

bool GetFileTimeAndSize(const std::string& path, std::int64_t& time, std::int64_t& size) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  time = static_cast<std::int64_t>(st.st_mtime);
  size = static_cast<std::int64_t>(st.st_size);
  return true;
}

bool GetFileStatus(const std::string& path, bool followLinks, FileStatus& status) {
  // Reset first, so a failed call leaves defaults instead of an earlier file's values.
  status = FileStatus();
  struct stat st {};
  // stat resolves links, so kLink can result only when followLinks is false.
  if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    status.kind = FileStatus::kFile;
  } else if (S_ISDIR(st.st_mode)) {
    status.kind = FileStatus::kFolder;
  } else if (S_ISLNK(st.st_mode)) {
    status.kind = FileStatus::kLink;
  } else {
    status.kind = FileStatus::kOther;
  }
  status.size = static_cast<std::int64_t>(st.st_size);
  status.modifiedTime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  status.modifiedNs = NanosecondsOf(st.st_mtim);
  return true;
}

bool IsExcludedFile(std::string_view name) {
  // Built once; function-local statics are initialised exactly once even
  // when several scanners get here together.
  static const std::array<std::string_view, 4> exact = {"Thumbs.db", "Thumbs.db:encryptable", ".DS_Store",
                                                        "._.DS_Store"};
  for (std::string_view candidate : exact) {
    if (name == candidate) return true;
  }
  // The scans ask this of every file they list: plain comparisons do, unless
  // a line break lets the pattern's anchors match inside the name.
  const bool oneLine = std::none_of(name.begin(), name.end(), [](char c) {
    // Broader than line breaks: one control character or non-ASCII byte, as in an accented name,
    // is enough to send the name to the regex.
    return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80;
  });
  if (!oneLine) {
    static const boost::regex pattern("\\.!qv$|^~");
    return boost::regex_search(name.begin(), name.end(), pattern);
  }
  // Excludes "film.mkv.!qv" and "~draft", but not "film.!qv.mkv", where the suffix is not at the
  // end.
  constexpr std::string_view kPartialDownload = ".!qv";
  return (!name.empty() && name.front() == '~') ||
         (name.size() >= kPartialDownload.size() &&
          name.substr(name.size() - kPartialDownload.size()) == kPartialDownload);
}

ShareFileFind::~ShareFileFind() { Close(); }

bool ShareFileFind::FindFile(const std::string& folder) {
  Close();
  m_dir = opendir(folder.c_str());
  if (!m_dir) return false;
  // Set only once the folder is open. "/music//" becomes "/music", while the root "/" keeps its
  // slash.
  m_folder = folder;
  while (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
  return true;
}

bool ShareFileFind::FindNextFile() {
  if (!m_dir) return false;
  dirent* entry = readdir(static_cast<DIR*>(m_dir));
  // The end of the folder and a read error both end the listing here.
  if (!entry) return false;
  m_name = entry->d_name;
  // Cleared for each entry, so one whose fstatat fails does not show the previous entry's size and
  // times.
  m_bDirectory = m_bSystem = m_bLink = false;
  m_length = m_mtime = m_mtimeNs = 0;
  struct stat st {};
  if (IsDots()) {
    m_bDirectory = true;
  } else if (fstatat(dirfd(static_cast<DIR*>(m_dir)), m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // Relative to the open folder: the kernel looks up one name, not the whole path again.
    m_bDirectory = S_ISDIR(st.st_mode);
    m_bLink = S_ISLNK(st.st_mode);
    // Sockets, pipes and devices count as system entries.
    m_bSystem = !m_bDirectory && !m_bLink && !S_ISREG(st.st_mode);
    m_length = static_cast<std::int64_t>(st.st_size);
    m_mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    m_mtimeNs = NanosecondsOf(st.st_mtim);
  } else {
    m_bSystem = true;  // vanished or unreadable: nothing to index
  }
  return true;
}

void ShareFileFind::Close() {
  if (m_dir) closedir(static_cast<DIR*>(m_dir));
  // Cleared so that a repeated Close, such as the destructor's, does not close the handle twice.
  m_dir = nullptr;
}

bool ShareFileFind::IsExcludedFindEntry() const {
  if (IsSystem()) return true;
  // Folders pass whatever their name: "~old" is kept as a folder but excluded as a file.
  if (IsDirectory()) return false;
  return IsExcludedFile(GetFileName());
}

bool IsSkippedFindEntry(const ShareFileFind& finder, bool allowHidden) {
  // IsExcludedFindEntry would let "." and ".." through as folders, and a scan that descended into
  // them would leave its tree or never end.
  if (finder.IsDots()) return true;
  if (finder.IsExcludedFindEntry()) return true;
  return !allowHidden && finder.IsHidden();
}

// Wall-clock time, which can jump when the system clock is set, so differences are not reliable
// durations.
std::uint64_t GetTimeMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::int64_t PtimeToUnixTime(const boost::posix_time::ptime& t) {
  if (t.is_not_a_date_time()) return 0;
  if (t.is_pos_infinity()) return 2147483647;
  static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  // A time 1.5 s before the epoch gives -1, not -2.
  const boost::posix_time::time_duration since = t - epoch;
  // total_seconds truncates toward zero.
  return static_cast<std::int64_t>(since.ticks() / since.ticks_per_second());
}

boost::posix_time::ptime UtcToLocal(const boost::posix_time::ptime& t) {
  // Special values such as not-a-date-time have no local counterpart and pass through unchanged.
  if (t.is_special()) return t;
  return boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(t);
}

bool EnsureRsaKey(const std::string& path) {
  // The key is read only to prove that it can be, then freed at once.
  if (ReadPrivateKey(path)) {
    Log("Using existing SSL key: " + path);
    return true;
  }
  return GenerateRsaKey(path);
}

bool LoadPrivateKey(SSL_CTX* context, const std::string& path) {
  if (!context) return false;
  if (SSL_CTX_use_PrivateKey_file(context, path.c_str(), SSL_FILETYPE_PEM) == 1) return true;
  Log("SYSTEM: the key in " + path + " does not load (" + OpenSslError() + "); making a new one");
  // Removed before EnsureRsaKey runs, because that keeps a readable key even if the context
  // refused it, and the second load would then fail the same way.
  std::remove(path.c_str());
  ERR_clear_error();
  return EnsureRsaKey(path) && SSL_CTX_use_PrivateKey_file(context, path.c_str(), SSL_FILETYPE_PEM) == 1;
}
