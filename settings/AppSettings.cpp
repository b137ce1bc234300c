/*
 * Holds the client's settings in memory, loads and saves them as one file, and finds the folders
 * and the autostart entry that depend on them. m_mutex guards the values and m_fileMutex lets one
 * load or save run at a time; where both are needed, m_fileMutex is taken first. Setters change
 * memory only, so a change reaches the disk with the next Save. The session id is kept apart from
 * the other fields and is written only in protected form. Helpers that lock m_mutex themselves are
 * called after the caller has released it.
 */
#include "settings/AppSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/Logger.h"
#include "platform/AesDataProtection.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/XdgAutostart.h"
#include "platform/PathJoin.h"

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  // Takes three bytes as 24 bits and writes them as four characters of 6 bits each; "Man" becomes
  // "TWFu". The casts to unsigned char keep bytes from 0x80 up from spreading their sign bit over
  // the others.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64Alphabet[(n >> shift) & 63];
  }
  // One byte left over fills two characters, two bytes fill three, and "=" completes the group:
  // "M" becomes "TQ==".
  if (i + 1 == bytes.size()) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// Strict: whole groups of four, padding only at the end.
bool Base64Decode(const std::string& text, std::string& bytes) {
  // After a false result, bytes may still hold the groups decoded before the bad one, so callers
  // must not use it.
  bytes.clear();
  if (text.empty() || text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t n = 0;
    int padding = 0;
    for (size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      int value = 0;
      // Padding counts only in the third or fourth place of the last group. Once it has begun, any
      // other character fails, so "TQ=A" is refused.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
      } else if (padding > 0) {
        return false;
      } else if (const char* at = std::char_traits<char>::find(kBase64Alphabet, 64, c)) {
        value = static_cast<int>(at - kBase64Alphabet);
      } else {
        return false;
      }
      n = (n << 6) | static_cast<std::uint32_t>(value);
    }
    // In "TQ==" the values 19 and 16 give a top byte of 19 * 4 + 1 = 77, which is "M"; with two
    // paddings the lower two bytes are dropped.
    bytes += static_cast<char>((n >> 16) & 0xFF);
    if (padding < 2) bytes += static_cast<char>((n >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(n & 0xFF);
  }
  return true;
}

}  // namespace

AppSettings::AppSettings() : AppSettings(Services{}) {}

// Services left empty here are created on first use by Protection and Autostart.
AppSettings::AppSettings(Services services) : m_services(std::move(services)) {}

AppSettings::~AppSettings() = default;

std::shared_ptr<platform::DataProtection> AppSettings::Protection() {
  // Held through the creation, so threads that ask at the same time all get the same object.
  MutexLock guard(m_mutex);
  if (!m_services.protection) {
    m_services.protection =
        std::make_shared<platform::AesDataProtection>(platform::AesDataProtection::DefaultKeyFile());
  }
  return m_services.protection;
}

std::shared_ptr<platform::XdgAutostart> AppSettings::Autostart() {
  MutexLock guard(m_mutex);
  if (!m_services.autostart) m_services.autostart = std::make_shared<platform::XdgAutostart>();
  return m_services.autostart;
}

std::string AppSettings::ProtectSessionId(const std::string& sessionId) {
  if (sessionId.empty()) return {};
  std::optional<std::string> blob = Protection()->Protect(sessionId);
  if (!blob) {
    // Never in the clear: without protection the remembered login is lost instead.
    Log("SETTINGS: The session id cannot be protected; it is not saved");
    return {};
  }
  return Base64Encode(*blob);
}

std::string AppSettings::UnprotectSessionLine(const std::string& line) {
  std::string blob;
  if (Base64Decode(line, blob)) {
    // A plain id can happen to be valid base64, so decoding alone proves nothing; the result
    // counts only if Unprotect accepts it too.
    if (std::optional<std::string> sessionId = Protection()->Unprotect(blob)) return *sessionId;
  }
  // Earlier releases kept the id in the clear; the next save protects it.
  return line;
}

std::string AppSettings::GetSettingsFilePath() {
  std::string config = GetAppDataDir();
  // Empty when there is no configuration folder; Load and SaveLocked test for that before using
  // the file.
  return config.empty() ? std::string() : config + "/" + kFileName;
}

bool AppSettings::Save() {
  MutexLock fileGuard(m_fileMutex);
  return SaveLocked();
}

// The caller must hold m_fileMutex. Load already holds it when it writes the defaults, which is
// why the work is split from Save.
bool AppSettings::SaveLocked() {
  std::string path = GetSettingsFilePath();
  SettingsFile::Fields fields;
  std::string sessionId;
  {
    // Only the copying happens under m_mutex. Protecting the id locks m_mutex again, and the disk
    // write would hold up every getter.
    MutexLock guard(m_mutex);
    fields = m_fields;
    sessionId = m_strSessionId;
  }
  // If the login is not to be remembered, the line is written empty, which also drops an id stored
  // earlier.
  fields.sessionLine = fields.loginState == kLoginRemembered ? ProtectSessionId(sessionId) : std::string();
  if (path.empty() || !platform::WriteFileAtomically(path, SettingsFile::Encode(fields), 0600)) {
    Log("SETTINGS: Cannot write the settings file " + path);
    return false;
  }
  return true;
}

bool AppSettings::Load() {
  MutexLock fileGuard(m_fileMutex);
  // Temporaries of writers (of this file or others here) that died mid-way.
  const std::string config = GetAppDataDir();
  if (!config.empty()) platform::RemoveAtomicLeftovers(config);
  // And of the autostart entry, which lies outside the configuration folder.
  Autostart()->RemoveLeftovers();
  std::string path = GetSettingsFilePath();
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) {
    // A missing file is normal on a first start, so Load returns true even if the defaults cannot
    // be written.
    if (!SaveLocked()) Log("SETTINGS: No settings file; the defaults stay in memory");
    return true;
  }
  // Reads at most kMaxFileSize bytes; gcount then gives the real length, as a shorter file ends
  // the read early.
  std::string bytes(SettingsFile::kMaxFileSize, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  in.close();

  SettingsFile::Fields fields;
  {
    MutexLock guard(m_mutex);
    // Decode works on a copy of the current values, so a file that fails part-way cannot leave
    // m_fields half updated.
    fields = m_fields;
  }
  switch (SettingsFile::Decode(bytes, fields)) {
    case SettingsFile::ReadResult::kBadHeader:
      Log("SETTINGS: The settings file has a wrong header; deleting it");
      std::remove(path.c_str());
      // The only case that returns false; the values in memory stay as they were.
      return false;
    case SettingsFile::ReadResult::kIncomplete:
      // Another instance is writing it (or an old one crashed mid-way): leave it alone.
      Log("SETTINGS: The settings file is incomplete; keeping the current values");
      return true;
    case SettingsFile::ReadResult::kRead:
      break;
  }
  std::string sessionId =
      fields.loginState == kLoginRemembered ? UnprotectSessionLine(fields.sessionLine) : std::string();
  MutexLock guard(m_mutex);
  // Without a remembered login the file holds no id, so one already in memory is kept.
  if (fields.loginState == kLoginRemembered) m_strSessionId = sessionId;
  m_fields = fields;
  return true;
}

void AppSettings::SetUserId(const std::string& id) {
  MutexLock guard(m_mutex);
  // Setting the same id again must not log the user out. A different id drops the password hash
  // and session id of the previous user, so SetUserId has to come before SetPasswordHash and
  // SetSessionId.
  if (id == m_fields.userId) return;
  m_fields.userId = id;
  m_strPasswordHash.clear();
  m_strSessionId.clear();
}

std::string AppSettings::GetUserId() const {
  MutexLock guard(m_mutex);
  return m_fields.userId;
}

// Defines a getter and a setter that each lock m_mutex. toField and fromField convert between the
// public type and the stored one: Same for numbers, the flag helpers for booleans kept as
// integers.
#define QUORVEL_FIELD_ACCESS(Type, Getter, Setter, member, toField, fromField) \
  Type AppSettings::Getter() const {                                           \
    MutexLock guard(m_mutex);                                                  \
    return fromField(member);                                                  \
  }                                                                            \
  void AppSettings::Setter(Type value) {                                       \
    MutexLock guard(m_mutex);                                                  \
    member = toField(value);                                                   \
  }

namespace {
template <class T>
T Same(T value) {
  return value;
}
std::int32_t FlagToField(bool value) { return value ? 1 : 0; }
// Any value other than 0 read from the file counts as true.
bool FieldToFlag(std::int32_t value) { return value != 0; }
}  // namespace

QUORVEL_FIELD_ACCESS(int, GetLoginState, SetLoginState, m_fields.loginState, Same, Same)
QUORVEL_FIELD_ACCESS(int, GetWebPort, SetWebPort, m_fields.webPort, Same, Same)
QUORVEL_FIELD_ACCESS(bool, GetFixedPorts, SetFixedPorts, m_fields.fixedPorts, FlagToField, FieldToFlag)
QUORVEL_FIELD_ACCESS(int, GetDirectPort, SetDirectPort, m_fields.directPort, Same, Same)
QUORVEL_FIELD_ACCESS(int, GetHttpPort, SetHttpPort, m_fields.httpPort, Same, Same)
QUORVEL_FIELD_ACCESS(bool, GetSaveAddress, SetSaveAddress, m_fields.saveAddress, FlagToField, FieldToFlag)
QUORVEL_FIELD_ACCESS(bool, GetUpnp, SetUpnp, m_fields.upnp, FlagToField, FieldToFlag)
QUORVEL_FIELD_ACCESS(bool, GetNoExitQuestion, SetNoExitQuestion, m_fields.noExitQuestion, FlagToField, FieldToFlag)
#undef QUORVEL_FIELD_ACCESS

void AppSettings::SetSessionId(const std::string& id) {
  MutexLock guard(m_mutex);
  // Reaches the file only if the login state is kLoginRemembered when Save runs.
  m_strSessionId = id;
}
std::string AppSettings::GetSessionId() const {
  MutexLock guard(m_mutex);
  return m_strSessionId;
}
void AppSettings::SetPasswordHash(const std::string& hash) {
  MutexLock guard(m_mutex);
  // Kept in memory only; SaveLocked does not write it.
  m_strPasswordHash = hash;
}
std::string AppSettings::GetPasswordHash() const {
  MutexLock guard(m_mutex);
  return m_strPasswordHash;
}
void AppSettings::SetProgramDir(const std::string& dir) {
  MutexLock guard(m_mutex);
  m_strProgramDir = dir;
}
std::string AppSettings::GetProgramDir() const {
  MutexLock guard(m_mutex);
  return m_strProgramDir;
}
std::string AppSettings::GetAddress() const {
  MutexLock guard(m_mutex);
  return m_fields.address;
}
void AppSettings::SetAddress(const std::string& address) {
  MutexLock guard(m_mutex);
  m_fields.address = address;
}
bool AppSettings::GetStartOnBoot() const {
  MutexLock guard(m_mutex);
  return m_fields.startOnBoot != 0;
}

int AppSettings::GetServerPort() const {
  MutexLock guard(m_mutex);
  // The index may lie beyond the list, for instance after SetServerPorts installed a shorter one,
  // so it is wrapped here. The list must not be empty, which SetServerPorts ensures by refusing
  // such a list.
  return m_serverPorts[m_fields.serverPortIndex % m_serverPorts.size()];
}

int AppSettings::NextServerPort() {
  MutexLock guard(m_mutex);
  const auto count = static_cast<std::uint32_t>(m_serverPorts.size());
  // Wraps the old index before stepping on: with 3 ports, index 7 becomes 1 and then 2, and from 2
  // it returns to 0. The new index is one of the saved fields, so the next Save keeps it.
  m_fields.serverPortIndex = (m_fields.serverPortIndex % count + 1u) % count;
  return m_serverPorts[m_fields.serverPortIndex];
}

bool AppSettings::SetServerPorts(const std::vector<int>& ports) {
  if (ports.empty() || ports.size() > kMaxServerPorts) return false;
  // Every port is checked before the lock is taken, so one bad port leaves the old list in place.
  for (int port : ports) {
    if (port < 1 || port > 65535) return false;
  }
  MutexLock guard(m_mutex);
  m_serverPorts = ports;
  return true;
}

std::vector<int> AppSettings::GetServerPorts() const {
  MutexLock guard(m_mutex);
  return m_serverPorts;
}

bool AppSettings::ParseServerPorts(const std::string& text, std::vector<int>& ports) {
  std::vector<int> parsed;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Refuses empty items, signs and spaces, so "80,,443" and "80," both fail. At most five digits
    // also keeps stoi within range.
    if (item.empty() || item.size() > 5 || item.find_first_not_of("0123456789") != std::string::npos) return false;
    const int port = std::stoi(item);
    // Tested before the item is added, so exactly kMaxServerPorts ports are accepted and one more
    // fails.
    if (port < 1 || port > 65535 || parsed.size() == kMaxServerPorts) return false;
    parsed.push_back(port);
    if (comma == std::string::npos) break;
    // In "80,443" the first comma is at 2, so the next item starts at 3 and runs to the end.
    start = comma + 1;
  }
  // Assigned only after the whole text has passed; on failure the caller's list is unchanged.
  ports = std::move(parsed);
  return true;
}

std::string AppSettings::GetAppDataDir() {
  {
    MutexLock guard(m_mutex);
    // The folder is worked out once and remembered. Failures are not stored, so a later call tries
    // again.
    if (!m_strAppDataDir.empty()) return m_strAppDataDir;
  }
  std::string dir = platform::GetFolder(platform::Folder::Config);
  if (dir.empty()) return {};
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) {
    std::filesystem::create_directories(dir, error);
    if (error) {
      Log("SETTINGS: Cannot create the configuration folder " + dir);
      return {};
    }
    // The folder holds the data-protection key and the user's databases.
    chmod(dir.c_str(), 0700);
  }
  // The lock was released during the disk work. Two threads may both get this far, which does no
  // harm, since create_directories accepts an existing folder.
  MutexLock guard(m_mutex);
  m_strAppDataDir = dir;
  return dir;
}

std::string AppSettings::GetLogAccessCode() {
  std::string config = GetAppDataDir();
  if (config.empty()) return {};
  std::ifstream in(config + "/log-access-code");
  std::string code;
  // Only the first line counts. A missing file leaves code empty, the same result as having no
  // configuration folder.
  std::getline(in, code);
  while (!code.empty() && (code.back() == '\r' || code.back() == ' ' || code.back() == '\t')) code.pop_back();
  return code;
}

void AppSettings::SetAutostart(bool startOnBoot) {
  std::string program;
  {
    // The flag is set and the program folder copied under one lock, which is released before
    // Autostart takes it again.
    MutexLock guard(m_mutex);
    m_fields.startOnBoot = startOnBoot ? 1 : 0;
    if (!startOnBoot) return;
    program = m_strProgramDir;
  }
  const std::shared_ptr<platform::XdgAutostart> autostart = Autostart();
  // An entry for all users starts the client already.
  if (autostart->HasSystemEntry()) return;
  // SetProgramDir must have been called before, or no entry is written. The flag stays set after a
  // failure, so ApplyAutostart can try again.
  if (program.empty() || !autostart->SetEnabled(true, program + "/" + kProgramFileName, kStartupArguments)) {
    Log("SETTINGS: Cannot write the autostart entry");
  }
}

bool AppSettings::ApplyAutostart() {
  bool startOnBoot = GetStartOnBoot();
  // Writes the entry again from the current program folder. The return value is the setting, not
  // whether writing worked.
  if (startOnBoot) SetAutostart(true);
  return startOnBoot;
}

std::string AppSettings::GetUserDir() {
  const std::string userId = GetUserId();
  const std::string config = GetAppDataDir();
  if (userId.empty() || config.empty()) return {};
  // Empty if JoinUnder yields no path, just as for a missing user id or configuration folder, so
  // callers have one failure value to test.
  return platform::JoinUnder(config, userId).value_or(std::string());
}
