#include "base/Logger.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Mutex.h"
#include "base/LocalhostName.h"
#include "base/SystemUtils.h"
#include "base/Text.h"
#include "base/Version.h"
#include "platform/Env.h"

namespace {

constexpr size_t kEnablerMaxCompressed = 120;
constexpr size_t kEnablerRecordSize = 200;
constexpr size_t kEnablerFieldSize = 100;
// The sessions whose log files are kept, the one beginning included.
constexpr std::size_t kKeptSessionLogs = 4;

// "enabler.ext": a length byte, then a zlib stream of at most 120 bytes that
// inflates to a 200-byte record: the id at 0 and the expiry at 100. The
// application-data folder's file wins over the user folder's.
bool ReadEnabler(const std::string& appDataDir, const std::string& userDir, std::string& id, std::int64_t& expiry) {
  FILE* file = nullptr;
  for (const std::string& dir : {appDataDir, userDir}) {
    if (dir.empty()) continue;
    file = std::fopen((dir + "/enabler.ext").c_str(), "rb");
    if (file) break;
  }
  if (!file) return false;
  unsigned char length = 0;
  std::array<unsigned char, kEnablerMaxCompressed> compressed{};
  size_t got = std::fread(&length, 1, 1, file) == 1 ? std::fread(compressed.data(), 1, compressed.size(), file) : 0;
  std::fclose(file);
  // The length byte can claim more than the file holds; only what was read is inflated.
  size_t usable = std::min<size_t>(length, got);
  if (usable == 0) return false;

  std::array<char, kEnablerRecordSize> record{};
  uLongf recordLength = record.size();
  if (uncompress(reinterpret_cast<Bytef*>(record.data()), &recordLength, compressed.data(), usable) != Z_OK) {
    return false;
  }

  id.assign(record.data(), strnlen(record.data(), kEnablerFieldSize));
  const char* expiryField = record.data() + kEnablerFieldSize;
  std::string expiryText(expiryField, strnlen(expiryField, kEnablerFieldSize));
  expiry = std::strtoll(expiryText.c_str(), nullptr, 10);
  return true;
}

std::string Call(const std::function<std::string()>& getter) { return getter ? getter() : std::string(); }

// The length of text's longest prefix of at most limit bytes that does not
// end inside a UTF-8 sequence (as far as the bytes are UTF-8).
std::size_t CharacterBoundary(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  std::size_t cut = limit;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  return cut;
}

std::string LeftOut(std::size_t bytes) { return "... (" + std::to_string(bytes) + " bytes left out)"; }

// The escaped text of a line within kMaxLogTextBytes; only what is kept is escaped.
std::string BoundedLineText(std::string_view text) {
  std::size_t kept = CharacterBoundary(text, kMaxLogTextBytes);
  std::string escaped = EscapeControlCharacters(text.substr(0, kept));
  // Escapes make the text longer, each byte at most four times: leaving out
  // a quarter of what is over at a time keeps as much as fits.
  while (escaped.size() > kMaxLogTextBytes) {
    const std::size_t over = escaped.size() - kMaxLogTextBytes;
    kept = CharacterBoundary(text, kept - std::min(kept, (over + 3) / 4));
    escaped = EscapeControlCharacters(text.substr(0, kept));
  }
  if (kept < text.size()) escaped += LeftOut(text.size() - kept);
  return escaped;
}

// The time in the name of a log file of a session, "logfile.<time>.txt" or
// one of its old files "logfile.<time>.txt.<n>"; none for any other name.
std::optional<std::int64_t> SessionOfLogFile(const std::string& name) {
  constexpr std::string_view kStart = "logfile.";
  constexpr std::string_view kEnd = ".txt";
  if (name.rfind(kStart, 0) != 0) return std::nullopt;
  const std::size_t end = name.find(kEnd, kStart.size());
  if (end == std::string::npos || end == kStart.size() || end - kStart.size() > 18) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(end + kEnd.size());
  if (!rest.empty() && (rest.size() < 2 || rest[0] != '.' || rest.find_first_not_of("0123456789", 1) != rest.npos)) {
    return std::nullopt;
  }
  std::int64_t time = 0;
  for (std::size_t at = kStart.size(); at < end; ++at) {
    if (name[at] < '0' || name[at] > '9') return std::nullopt;
    time = time * 10 + (name[at] - '0');
  }
  return time;
}

// Each session (each start and sign-in) begins a file of its own: only the
// files of the newest kKeptSessionLogs - 1 before the one beginning at now
// are kept, so the folder stays bounded however often the user signs in.
void PruneSessionLogs(const std::string& logsDir, std::int64_t now) {
  std::error_code error;
  std::vector<std::pair<std::int64_t, std::filesystem::path>> files;
  for (std::filesystem::directory_iterator it(logsDir, error), end; !error && it != end; it.increment(error)) {
    const auto session = SessionOfLogFile(it->path().filename().string());
    std::error_code typeError;
    if (session && *session != now && it->is_regular_file(typeError)) files.emplace_back(*session, it->path());
  }
  std::set<std::int64_t> sessions;
  for (const auto& file : files) sessions.insert(file.first);
  if (sessions.size() < kKeptSessionLogs) return;
  const std::int64_t oldestKept = *std::prev(sessions.end(), kKeptSessionLogs - 1);
  for (const auto& [session, path] : files) {
    if (session < oldestKept) std::filesystem::remove(path, error);
  }
}

// What a (re)evaluation of the enabler decided. Everything that calls out of
// the log (the settings' getters, the file system, the system's name) is
// done to build it, before the log's lock is taken.
struct LogPlan {
  bool enabled = false;
  bool global = false;
  std::string path;                     // the new log file
  std::vector<std::string> startLines;  // written first into it
};

LogPlan PlanLog(const LoggerEnvironment& environment) {
  LogPlan plan;
  const std::string appDataDir =
      environment.appDataDir ? environment.appDataDir() : platform::GetFolder(platform::Folder::Config);
  const std::string userId = Call(environment.userId);
  std::string userDir = Call(environment.userDir);
  if (!environment.userDir && !userId.empty()) userDir = appDataDir + "/" + userId;

  std::string id;
  std::int64_t expiry = 0;
  if (!ReadEnabler(appDataDir, userDir, id, expiry)) return plan;
  const std::int64_t now = platform::GetEnv().UnixTime();
  if (now >= expiry) return plan;

  std::string logsDir;
  const std::string& accessCode = environment.accessCode;
  if (!accessCode.empty() && strcasecmp(id.c_str(), accessCode.c_str()) == 0) {
    plan.global = true;
    logsDir = appDataDir + "/logs";
  } else if (!userId.empty() && strcasecmp(id.c_str(), userId.c_str()) == 0) {
    logsDir = userDir + "/logs";
  } else {
    return plan;
  }

  plan.enabled = true;
  EnsureDirectory(logsDir);
  PruneSessionLogs(logsDir, now);
  plan.path = logsDir + "/logfile." + Int64ToStdString(now) + ".txt";

  char zoneYear[128] = {};
  const std::time_t opened = static_cast<std::time_t>(now);
  std::tm local{};
  if (localtime_r(&opened, &local)) {
    std::strftime(zoneYear, sizeof zoneYear, "We are using \"%Z\" and Year is \"%Y\"", &local);
  }
  plan.startLines = {
      zoneYear,
      std::string("Client version: ") + kClientVersion + ", Build number: " + kBuildNumber,
      "UserID is " + userId,
      "Client runs from " + platform::GetFolder(platform::Folder::Program),
      "Running Windows " + GetWindowsVersionName(),
  };
  return plan;
}

// One logger for the process. It is never destroyed, so a thread that logs
// while another shuts the log down only ever sees a closed, disabled log.
class Logger {
 public:
  void Init();
  void Shutdown();
  void Write(std::string_view text);
  bool IsEnabled() const { return m_enabled.load(std::memory_order_acquire); }
  std::string Path() {
    RecursiveMutexLock guard(m_lock);
    return m_path;
  }
  void SetEnvironment(LoggerEnvironment environment) {
    RecursiveMutexLock guard(m_lock);
    m_environment = std::move(environment);
  }
  void SetRotation(LogRotation rotation) {
    rotation.keptFiles = std::max(rotation.keptFiles, 1);
    RecursiveMutexLock guard(m_lock);
    m_rotation = rotation;
  }

 private:
  void CloseFile() REQUIRES(m_lock);
  void Rotate() REQUIRES(m_lock);

  // Innermost lock of the program: nothing else is taken while it is held.
  RecursiveMutex m_lock;
  LoggerEnvironment m_environment GUARDED_BY(m_lock);
  int m_fd GUARDED_BY(m_lock) = -1;
  // Bytes in the current file, or written since a rotation failed.
  std::uint64_t m_size GUARDED_BY(m_lock) = 0;
  // Whether the open file is the one at the log's name; not when the open
  // after the last rename failed, and the lines went on into ".1".
  bool m_atPath GUARDED_BY(m_lock) = true;
  LogRotation m_rotation GUARDED_BY(m_lock);
  std::atomic<bool> m_enabled{false};
  bool m_bGlobal GUARDED_BY(m_lock) = false;
  std::string m_path GUARDED_BY(m_lock);
};

Logger& TheLogger() {
  static Logger* logger = new Logger();  // outlives every static that might log at exit
  return *logger;
}

void Logger::CloseFile() {
  if (m_fd >= 0) {
    Write("End of log");
    ::close(m_fd);
    m_fd = -1;
  }
}

void Logger::Init() {
  LoggerEnvironment environment;
  {
    RecursiveMutexLock guard(m_lock);
    if (m_bGlobal) return;
    environment = m_environment;
  }
  const LogPlan plan = PlanLog(environment);

  RecursiveMutexLock guard(m_lock);
  // Another InitLogger may have switched installation-wide logging on meanwhile.
  if (m_bGlobal) return;
  CloseFile();
  m_enabled.store(false, std::memory_order_release);
  m_path.clear();
  if (!plan.enabled) return;

  m_bGlobal = plan.global;
  m_path = plan.path;
  m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  m_atPath = true;
  struct stat status{};
  m_size = m_fd >= 0 && ::fstat(m_fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  m_enabled.store(true, std::memory_order_release);
  for (const std::string& line : plan.startLines) Write(line);
}

void Logger::Shutdown() {
  RecursiveMutexLock guard(m_lock);
  CloseFile();
  m_enabled.store(false, std::memory_order_release);
  m_bGlobal = false;
  m_path.clear();
}

void Logger::Write(std::string_view text) {
  if (!IsEnabled()) return;
  // One of the names below localhost is the pages' secret host; whoever wrote the line, none goes out whole.
  const std::string escaped = BoundedLineText(MaskNamesBelowLocalhost(text));
  RecursiveMutexLock guard(m_lock);
  if (!IsEnabled() || m_fd < 0) return;
  std::string line = FormatLogTime(static_cast<std::time_t>(platform::GetEnv().UnixTime()));
  line += " : ";
  line += escaped;
  line += '\n';
  if (m_size > 0 && m_size + line.size() > m_rotation.maxBytes) Rotate();
  m_size += line.size();
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(m_fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;  // nowhere to report a failing log
    data += written;
    left -= static_cast<size_t>(written);
  }
}

void Logger::Rotate() {
  // Whatever happens, the next try comes after another maxBytes: a rename
  // or open that keeps failing costs a few calls per maxBytes, not per line.
  m_size = 0;
  // Renamed while open: the descriptor follows its file, so a failure leaves
  // the log writing where it was. Nothing here logs: this is the log.
  const std::string path = m_path;
  const auto old = [&path](int n) { return path + "." + std::to_string(n); };
  if (m_atPath) {
    for (int n = m_rotation.keptFiles; n > 1; --n) {
      // Were one of them left in place, the next rename would replace it: nothing moves then.
      if (::rename(old(n - 1).c_str(), old(n).c_str()) != 0 && errno != ENOENT) return;
    }
    if (::rename(path.c_str(), old(1).c_str()) != 0) return;
    m_atPath = false;
  }
  // After a failed open (no descriptor left, say) the lines went on into
  // ".1", and nothing is at the log's name: this try only opens the file
  // there, since moving ".1" on would carry the open file down the line.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::close(m_fd);
  m_fd = fd;
  m_atPath = true;
}

}  // namespace

std::string LogExcerpt(std::string_view text, std::size_t limit) {
  // Masked before the cut: a cut through a name below localhost would leave its first labels unmasked.
  const std::string masked = MaskNamesBelowLocalhost(text);
  if (masked.size() <= limit) return masked;
  const std::size_t kept = CharacterBoundary(masked, limit);
  return masked.substr(0, kept) + LeftOut(masked.size() - kept);
}

std::string FormatLogTime(std::time_t when) {
  std::tm local{};
  char buffer[128] = {};
  if (!localtime_r(&when, &local)) return {};
  // The C library's names are the English ones whatever the user's locale.
  if (std::strftime(buffer, sizeof buffer, "%a, %d %b %H:%M:%S", &local) == 0) return {};
  return buffer;
}

void SetLoggerEnvironment(LoggerEnvironment environment) { TheLogger().SetEnvironment(std::move(environment)); }
void SetLogRotation(LogRotation rotation) { TheLogger().SetRotation(rotation); }
void InitLogger() { TheLogger().Init(); }
void ShutdownLogger() { TheLogger().Shutdown(); }
void Log(std::string_view text) { TheLogger().Write(text); }
void LogW(std::u16string_view text) {
  if (IsLogEnabled()) TheLogger().Write(WideToUtf8(text));
}
void LogStdString(const std::string& text) { TheLogger().Write(text); }
bool IsLogEnabled() { return TheLogger().IsEnabled(); }
std::string GetLogFilePath() { return TheLogger().Path(); }

ProfileTimer::ProfileTimer(std::string name)
    : m_strName(std::move(name)), m_start(platform::GetEnv().SteadyNow()) {}

double ProfileTimer::ElapsedSeconds() const {
  return std::chrono::duration<double>(platform::GetEnv().SteadyNow() - m_start).count();
}

std::string ProfileTimer::FormatLine(const char* message) {
  const double elapsed = ElapsedSeconds();
  std::ostringstream line;
  line.imbue(std::locale::classic());
  line << m_strName << ' ' << message << ' ' << std::fixed << std::setprecision(4) << elapsed << " dur "
       << (elapsed - m_dMark);
  m_dMark = elapsed;
  return line.str();
}

void ProfileTimer::Log(const char* message) {
  if (!message || !IsLogEnabled()) return;
  LogStdString(FormatLine(message));
}

void ProfileTimer::Mark() { m_dMark = ElapsedSeconds(); }
