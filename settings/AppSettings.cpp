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
#include "settings/SettingsStore.h"
#include "settings/UserSettingsKeys.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "storage/TransferHistoryTable.h"

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64Alphabet[(n >> shift) & 63];
  }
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
  bytes.clear();
  if (text.empty() || text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t n = 0;
    int padding = 0;
    for (size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      int value = 0;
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
    bytes += static_cast<char>((n >> 16) & 0xFF);
    if (padding < 2) bytes += static_cast<char>((n >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(n & 0xFF);
  }
  return true;
}

}  // namespace

AppSettings::AppSettings() : AppSettings(Services{}) {}

AppSettings::AppSettings(Services services) : m_services(std::move(services)) {}

AppSettings::~AppSettings() = default;

std::shared_ptr<platform::DataProtection> AppSettings::Protection() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (!m_services.protection) {
    m_services.protection = std::make_shared<platform::AesDataProtection>(platform::AesDataProtection::DefaultKeyFile());
  }
  return m_services.protection;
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
    if (std::optional<std::string> sessionId = Protection()->Unprotect(blob)) return *sessionId;
  }
  // Earlier releases kept the id in the clear; the next save protects it.
  return line;
}

std::string AppSettings::GetSettingsFilePath() {
  std::string config = GetAppDataDir();
  return config.empty() ? std::string() : config + "/" + kFileName;
}

bool AppSettings::Save() {
  std::lock_guard<std::mutex> fileGuard(m_fileMutex);
  return SaveLocked();
}

bool AppSettings::SaveLocked() {
  std::string path = GetSettingsFilePath();
  SettingsFile::Fields fields;
  std::string sessionId;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    fields = m_fields;
    sessionId = m_strSessionId;
  }
  fields.sessionLine = fields.loginState == kLoginRemembered ? ProtectSessionId(sessionId) : std::string();
  if (path.empty() || !platform::WriteFileAtomically(path, SettingsFile::Encode(fields), 0600)) {
    Log("SETTINGS: Cannot write the settings file " + path);
    return false;
  }
  return true;
}

bool AppSettings::Load() {
  std::lock_guard<std::mutex> fileGuard(m_fileMutex);
  std::string path = GetSettingsFilePath();
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) {
    if (!SaveLocked()) Log("SETTINGS: No settings file; the defaults stay in memory");
    return true;
  }
  std::string bytes(SettingsFile::kMaxFileSize, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  in.close();

  SettingsFile::Fields fields;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    fields = m_fields;
  }
  switch (SettingsFile::Decode(bytes, fields)) {
    case SettingsFile::ReadResult::kBadHeader:
      Log("SETTINGS: The settings file has a wrong header; deleting it");
      std::remove(path.c_str());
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
  std::lock_guard<std::mutex> guard(m_mutex);
  if (fields.loginState == kLoginRemembered) m_strSessionId = sessionId;
  m_fields = fields;
  return true;
}

void AppSettings::SetUserId(const std::string& id) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (id == m_fields.userId) return;
  m_fields.userId = id;
  m_strPasswordHash.clear();
  m_strSessionId.clear();
}

std::string AppSettings::GetUserId() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_fields.userId;
}

#define QUORVEL_FIELD_ACCESS(Type, Getter, Setter, member, toField, fromField) \
  Type AppSettings::Getter() const {                                         \
    std::lock_guard<std::mutex> guard(m_mutex);                              \
    return fromField(member);                                                \
  }                                                                          \
  void AppSettings::Setter(Type value) {                                     \
    std::lock_guard<std::mutex> guard(m_mutex);                              \
    member = toField(value);                                                 \
  }

namespace {
template <class T>
T Same(T value) {
  return value;
}
std::int32_t FlagToField(bool value) { return value ? 1 : 0; }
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
  std::lock_guard<std::mutex> guard(m_mutex);
  m_strSessionId = id;
}
std::string AppSettings::GetSessionId() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_strSessionId;
}
void AppSettings::SetPasswordHash(const std::string& hash) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_strPasswordHash = hash;
}
std::string AppSettings::GetPasswordHash() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_strPasswordHash;
}
void AppSettings::SetProgramDir(const std::string& dir) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_strProgramDir = dir;
}
std::string AppSettings::GetProgramDir() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_strProgramDir;
}
std::string AppSettings::GetAddress() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_fields.address;
}
void AppSettings::SetAddress(const std::string& address) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_fields.address = address;
}
bool AppSettings::GetStartOnBoot() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_fields.startOnBoot != 0;
}

int AppSettings::GetServerPort() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return kServerPorts[m_fields.serverPortIndex % 6];
}

int AppSettings::NextServerPort() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_fields.serverPortIndex = (m_fields.serverPortIndex + 1u) % 6u;
  return kServerPorts[m_fields.serverPortIndex];
}

std::string AppSettings::GetAppDataDir() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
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
  std::lock_guard<std::mutex> guard(m_mutex);
  m_strAppDataDir = dir;
  return dir;
}

std::string AppSettings::GetLogAccessCode() {
  std::string config = GetAppDataDir();
  if (config.empty()) return {};
  std::ifstream in(config + "/log-access-code");
  std::string code;
  std::getline(in, code);
  while (!code.empty() && (code.back() == '\r' || code.back() == ' ' || code.back() == '\t')) code.pop_back();
  return code;
}

void AppSettings::SetAutostart(bool startOnBoot) {
  std::shared_ptr<platform::XdgAutostart> autostart;
  std::string program;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_fields.startOnBoot = startOnBoot ? 1 : 0;
    if (!startOnBoot) return;
    if (!m_services.autostart) m_services.autostart = std::make_shared<platform::XdgAutostart>();
    autostart = m_services.autostart;
    program = m_strProgramDir;
  }
  // An entry for all users starts the client already.
  if (autostart->HasSystemEntry()) return;
  if (program.empty() || !autostart->SetEnabled(true, program + "/" + kProgramFileName, kStartupArguments)) {
    Log("SETTINGS: Cannot write the autostart entry");
  }
}

bool AppSettings::ApplyAutostart() {
  bool startOnBoot = GetStartOnBoot();
  if (startOnBoot) SetAutostart(true);
  return startOnBoot;
}

bool AppSettings::IsUsableUserId(const std::string& id) {
  // "<id>.db" must fit in one file name (255 bytes) with room to spare.
  if (id.empty() || id.size() > 200 || id == "." || id == "..") return false;
  for (char c : id) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

void AppSettings::SetDatabase(Database* database) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_pDatabase = database;
}

Database* AppSettings::GetDatabase() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_pDatabase;
}

SettingsStore* AppSettings::Store() const {
  Database* database = GetDatabase();
  return database ? &database->GetSettings() : nullptr;
}

std::string AppSettings::GetUserDir() {
  SettingsStore* store = Store();
  return store ? store->GetUserDir() : std::string();
}
std::string AppSettings::GetServerDir() {
  SettingsStore* store = Store();
  return store ? store->GetServerDir() : std::string();
}
std::string AppSettings::GetAlbumsDir() {
  SettingsStore* store = Store();
  return store ? store->GetAlbumsDir() : std::string();
}
std::string AppSettings::GetFromMeDir() {
  SettingsStore* store = Store();
  return store ? store->GetFromMeDir() : std::string();
}
std::string AppSettings::GetToMeDir() {
  SettingsStore* store = Store();
  return store ? store->GetToMeDir() : std::string();
}
bool AppSettings::HasUserDir() {
  SettingsStore* store = Store();
  return store && store->HasUserDir();
}

int AppSettings::GetOverwrite() {
  SettingsStore* store = Store();
  return store ? store->GetOverwrite() : 1;
}
void AppSettings::SetOverwrite(int value) {
  if (SettingsStore* store = Store()) store->SetOverwrite(value);
}
int AppSettings::GetSound() {
  SettingsStore* store = Store();
  return store ? store->GetSound() : 1;
}
void AppSettings::SetSound(int value) {
  if (SettingsStore* store = Store()) store->SetSound(value);
}
int AppSettings::GetUpSpeed() {
  SettingsStore* store = Store();
  return store ? store->GetUpSpeed() : 0;
}
void AppSettings::SetUpSpeed(int value) {
  if (SettingsStore* store = Store()) store->SetUpSpeed(value);
}
int AppSettings::GetDownSpeed() {
  SettingsStore* store = Store();
  return store ? store->GetDownSpeed() : 0;
}
void AppSettings::SetDownSpeed(int value) {
  if (SettingsStore* store = Store()) store->SetDownSpeed(value);
}
int AppSettings::GetAddAuth() {
  SettingsStore* store = Store();
  return store ? store->GetAddAuth() : 1;
}
void AppSettings::SetAddAuth(int value) {
  if (SettingsStore* store = Store()) store->SetAddAuth(value);
}
int AppSettings::GetReceiveShare() {
  SettingsStore* store = Store();
  return store ? store->GetReceiveShare() : 1;
}
void AppSettings::SetReceiveShare(int value) {
  if (SettingsStore* store = Store()) store->SetReceiveShare(value);
}
int AppSettings::GetPopupEnabled(const std::string& kind) {
  SettingsStore* store = Store();
  return store ? store->GetPopupEnabled(kind) : 1;
}
void AppSettings::SetPopupEnabled(const std::string& kind, int value) {
  if (SettingsStore* store = Store()) store->SetPopupEnabled(kind, value);
}
int AppSettings::GetShowHidden() {
  SettingsStore* store = Store();
  return store ? store->GetShowHidden() : 0;
}
void AppSettings::SetShowHidden(int value) {
  if (SettingsStore* store = Store()) store->SetShowHidden(value);
}
std::string AppSettings::GetLanguage(bool fromDatabase) {
  SettingsStore* store = Store();
  return store ? store->GetLanguage(fromDatabase) : std::string("en");
}
void AppSettings::SetLanguage(const std::string& code) {
  if (SettingsStore* store = Store()) store->SetLanguage(code);
}
void AppSettings::SetToMeDir(const std::string& path) {
  if (SettingsStore* store = Store()) store->SetToMeDir(path);
}
std::string AppSettings::GetUuid() {
  SettingsStore* store = Store();
  return store ? store->GetUuid() : std::string();
}
std::int64_t AppSettings::GetInt64(const std::string& key) {
  SettingsStore* store = Store();
  std::int64_t value = store ? store->GetInt64(key) : 0;
  return value < 0 ? 0 : value;
}
void AppSettings::SetInt64(const std::string& key, std::int64_t value) {
  if (SettingsStore* store = Store()) store->SetInt64(key, value);
}

bool AppSettings::ExecBatch(const std::vector<std::pair<std::string, std::int64_t>>& items) {
  Database* database = GetDatabase();
  if (!database) return false;
  sqlite3* db = database->Lock(false);
  bool began = db && SQLite3Exec(db, "BEGIN;") == SQLITE_OK;
  bool ok = began;
  for (size_t i = 0; ok && i < items.size(); ++i) {
    ok = SQLite3ExecBound(db, "INSERT INTO UserSettings (key, int_value) VALUES (?1, ?2)",
                          {items[i].first, items[i].second}) == SQLITE_OK;
  }
  if (ok) ok = SQLite3Exec(db, "COMMIT;") == SQLITE_OK;
  if (!ok && began && !sqlite3_get_autocommit(db)) {
    Log("SETTINGS: Batch of settings failed; rolled back");
    SQLite3Exec(db, "ROLLBACK;");
  }
  database->Unlock(false);
  return ok;
}

std::vector<std::pair<std::int64_t, std::string>> AppSettings::GetTopUploads(int type, int limit) {
  Database* database = GetDatabase();
  TransferHistoryTable* history = database ? database->GetTable<TransferHistoryTable>() : nullptr;
  return history ? history->GetTopUploads(type, limit) : std::vector<std::pair<std::int64_t, std::string>>{};
}
