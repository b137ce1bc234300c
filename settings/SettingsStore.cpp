#include "settings/SettingsStore.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "base/Text.h"
#include "platform/Folders.h"
#include "settings/AppSettings.h"
#include "settings/SettingsFile.h"
#include "settings/UserSettingsKeys.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"

using namespace UserSettingsKeys;

namespace {

constexpr const char* kSelect = "SELECT * FROM UserSettings WHERE key=?1";
constexpr const char* kInsertInt = "INSERT INTO UserSettings (key, int_value) VALUES (?1, ?2)";
constexpr const char* kInsertString = "INSERT INTO UserSettings (key, str_value) VALUES (?1, ?2)";
// Stores the id only while none is stored, so two threads that both made one keep the first.
constexpr const char* kInsertUuidIfMissing =
    "INSERT INTO UserSettings (key, str_value) SELECT ?1, ?2 WHERE NOT EXISTS "
    "(SELECT 1 FROM UserSettings WHERE key=?1 AND str_value IS NOT NULL AND str_value <> '')";

constexpr const char* kFilesFolder = "Quorvel Files";

int MissingAs(int value, int fallback) { return value < 0 ? fallback : value; }

// Creates each missing level below an existing root; false when one cannot be made.
bool EnsureLevels(const std::string& root, std::initializer_list<std::string> levels, std::string& path) {
  path = root;
  if (!EnsureDirectory(path)) return false;
  for (const std::string& level : levels) {
    path += "/" + level;
    if (!EnsureDirectory(path)) return false;
  }
  return true;
}

}  // namespace

SettingsStore::SettingsStore(AppSettings& app) : m_app(app) {}

SettingsStore::~SettingsStore() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_pSelect) SQLite3Finalize(m_pSelect);
}

bool SettingsStore::CreateTable(Database& database) {
  m_pDatabase = &database;
  return database.Exec(kCreateTable) == SQLITE_OK;
}

bool SettingsStore::Load() {
  Database* database = m_pDatabase.load();
  if (!database) return false;
  int rc = SQLITE_OK;
  database->Lock(true);
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_pSelect) SQLite3Finalize(m_pSelect);
    m_pSelect = nullptr;
    rc = SQLite3Prepare(database->GetStatementConnection(), kSelect, &m_pSelect);
  }
  database->Unlock(true);
  if (rc != SQLITE_OK) return false;

  int version = GetVersion(kSettingsVersion);
  if (version < kCurrentSettingsVersion) {
    if (version == 0) {
      ImportLegacyFile();
    } else if (version == 1 || version == 2) {
      if (version == 1) {
        Log("SETTINGS: Version 1->2 changes: UTF8 conversion");
        std::string old = GetToMeDir();
        std::string converted = AnsiToUtf8(old);
        if (converted != old) {
          Log("SETTINGS: Converting old ToMe: " + old + " to new: " + converted);
          SetString(kToMe, converted);
        }
      }
      Log("SETTINGS: Version 2->3 changes: Language type changed to string");
      int language = GetInt(kLanguage);
      SetLanguage(language == 2 ? "fr" : language == 3 ? "ru" : "en");
    } else {
      Log("SETTINGS: Unknown UserSettings DB version: " + IntToStdString(version));
    }
    // Recorded only when the table took it; otherwise the upgrade runs again next time.
    if (!SetInt64(kSettingsVersion, kCurrentSettingsVersion)) return false;
    Log("SETTINGS: Finished upgrading to version " + IntToStdString(kCurrentSettingsVersion));
  }

  int showHidden = MissingAs(GetInt(kShowHidden), 0);
  {
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    m_nShowHidden = showHidden;
  }
  std::string language = GetLanguage(true);
  std::lock_guard<std::mutex> guard(m_cacheMutex);
  m_strLanguage = language;
  return true;
}

void SettingsStore::Close() {
  {
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    m_strUserDir.clear();
    m_strUserDirOwner.clear();
    m_nShowHidden = 0;
    m_strLanguage.clear();
  }
  Database* database = m_pDatabase.load();
  if (!database) return;
  // Exclusive: no reader is between binding and resetting the statement.
  database->Lock(false);
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_pSelect) SQLite3Finalize(m_pSelect);
    m_pSelect = nullptr;
  }
  database->Unlock(false);
}

int SettingsStore::GetInt(const std::string& key) {
  std::int64_t value = GetInt64(key);
  return static_cast<int>(value);
}

std::int64_t SettingsStore::GetInt64(const std::string& key) {
  Database* database = m_pDatabase.load();
  if (!database) return -1;
  std::int64_t value = -1;
  database->Lock(true);
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_pSelect && SQLite3BindStdString(m_pSelect, 1, key) == SQLITE_OK) {
      if (SQLite3Step(m_pSelect) == SQLITE_ROW) value = sqlite3_column_int64(m_pSelect, 1);
      SQLite3Reset(m_pSelect);
    }
  }
  database->Unlock(true);
  return value;
}

std::string SettingsStore::GetString(const std::string& key) {
  Database* database = m_pDatabase.load();
  if (!database) return {};
  std::string value;
  database->Lock(true);
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_pSelect && SQLite3BindStdString(m_pSelect, 1, key) == SQLITE_OK) {
      if (SQLite3Step(m_pSelect) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(m_pSelect, 2);
        int size = sqlite3_column_bytes(m_pSelect, 2);
        if (text) value.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
      }
      SQLite3Reset(m_pSelect);
    }
  }
  database->Unlock(true);
  return value;
}

bool SettingsStore::SetInt64(const std::string& key, std::int64_t value) {
  Database* database = m_pDatabase.load();
  if (!database) return false;
  sqlite3* db = database->Lock(false);
  int rc = SQLite3ExecBound(db, kInsertInt, {key, value});
  database->Unlock(false);
  return rc == SQLITE_OK;
}

bool SettingsStore::SetString(const std::string& key, const std::string& value) {
  Database* database = m_pDatabase.load();
  if (!database) return false;
  sqlite3* db = database->Lock(false);
  int rc = SQLite3ExecBound(db, kInsertString, {key, value});
  database->Unlock(false);
  return rc == SQLITE_OK;
}

int SettingsStore::GetOverwrite() { return MissingAs(GetInt(kOverwrite), 1); }
void SettingsStore::SetOverwrite(int value) { SetInt64(kOverwrite, value); }
int SettingsStore::GetSound() { return MissingAs(GetInt(kSound), 1); }
void SettingsStore::SetSound(int value) { SetInt64(kSound, value); }
int SettingsStore::GetUpSpeed() { return MissingAs(GetInt(kUpSpeed), 0); }
void SettingsStore::SetUpSpeed(int value) { SetInt64(kUpSpeed, value); }
int SettingsStore::GetDownSpeed() { return MissingAs(GetInt(kDownSpeed), 0); }
void SettingsStore::SetDownSpeed(int value) { SetInt64(kDownSpeed, value); }
int SettingsStore::GetAddAuth() { return MissingAs(GetInt(kAddAuth), 1); }
void SettingsStore::SetAddAuth(int value) { SetInt64(kAddAuth, value); }
int SettingsStore::GetReceiveShare() { return MissingAs(GetInt(kReceiveShare), 1); }
void SettingsStore::SetReceiveShare(int value) { SetInt64(kReceiveShare, value); }
int SettingsStore::GetPopupEnabled(const std::string& kind) {
  return MissingAs(GetInt(std::string(kPopupPrefix) + kind), 1);
}
void SettingsStore::SetPopupEnabled(const std::string& kind, int value) {
  SetInt64(std::string(kPopupPrefix) + kind, value);
}

int SettingsStore::GetShowHidden() const {
  std::lock_guard<std::mutex> guard(m_cacheMutex);
  return m_nShowHidden;
}

void SettingsStore::SetShowHidden(int value) {
  {
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    if (m_nShowHidden == value) return;
    m_nShowHidden = value;
  }
  SetInt64(kShowHidden, value);
}

std::string SettingsStore::GetLanguage(bool fromDatabase) {
  if (!fromDatabase) {
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    return m_strLanguage.empty() ? std::string("en") : m_strLanguage;
  }
  std::string language = GetString(kLanguage);
  if (language.empty()) {
    language = "en";
    SetLanguage(language);
  }
  return language;
}

void SettingsStore::SetLanguage(const std::string& code) {
  {
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    if (m_strLanguage == code) return;
    m_strLanguage = code;
  }
  SetString(kLanguage, code);
}

void SettingsStore::SetToMeDir(const std::string& path) { SetString(kToMe, path); }

std::string SettingsStore::GetUuid() {
  std::string uuid = GetString(kUuid);
  Database* database = m_pDatabase.load();
  if (!uuid.empty() || !database) return uuid;

  std::string created = CreateUuidString();
  // Insert-if-missing and read back on this thread's connection, in one
  // exclusive hold: whichever thread comes first decides the id.
  sqlite3* db = database->Lock(false);
  SQLite3ExecBound(db, kInsertUuidIfMissing, {std::string(kUuid), created});
  sqlite3_stmt* select = nullptr;
  if (SQLite3Prepare(db, "SELECT str_value FROM UserSettings WHERE key=?1", &select) == SQLITE_OK &&
      SQLite3BindText(select, 1, kUuid) == SQLITE_OK && SQLite3Step(select) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(select, 0);
    if (text) uuid = reinterpret_cast<const char*>(text);
  }
  if (select) SQLite3Finalize(select);
  database->Unlock(false);
  return uuid;
}

std::int64_t SettingsStore::GetValidBrowse() {
  std::int64_t value = GetInt64(kValidBrowse);
  if (value >= 0) return value;
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  SetValidBrowse(now);
  return now;
}

void SettingsStore::SetValidBrowse(std::int64_t time) { SetInt64(kValidBrowse, time); }

int SettingsStore::GetVersion(const char* key) {
  int value = GetInt(key);
  return value == -1 ? 0 : value;
}

int SettingsStore::GetSharesVersion() { return GetVersion(kSharesVersion); }
void SettingsStore::SetSharesVersion() { SetInt64(kSharesVersion, kCurrentSharesVersion); }
int SettingsStore::GetBrowseVersion() { return GetVersion(kBrowseVersion); }
void SettingsStore::SetBrowseVersion() { SetInt64(kBrowseVersion, kCurrentBrowseVersion); }
int SettingsStore::GetContactListVersion() { return GetVersion(kContactListVersion); }
void SettingsStore::SetContactListVersion() { SetInt64(kContactListVersion, kCurrentContactListVersion); }
int SettingsStore::GetTransferHistoryVersion() { return GetVersion(kTransferHistoryVersion); }
void SettingsStore::SetTransferHistoryVersion() {
  SetInt64(kTransferHistoryVersion, kCurrentTransferHistoryVersion);
}

std::string SettingsStore::GetUserDir() {
  std::string userId = m_app.GetUserId();
  if (userId.empty()) return {};
  {
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    if (!m_strUserDir.empty() && m_strUserDirOwner == userId) return m_strUserDir;
  }
  if (!AppSettings::IsUsableUserId(userId)) {
    Log("SETTINGS: The user id cannot name a folder");
    return {};
  }
  std::string config = m_app.GetAppDataDir();
  if (config.empty()) return {};
  std::string dir = config + "/" + userId;
  if (!EnsureDirectory(dir)) {
    Log("SETTINGS: Cannot create the user folder " + dir);
    return {};
  }
  std::lock_guard<std::mutex> guard(m_cacheMutex);
  m_strUserDir = dir;
  m_strUserDirOwner = userId;
  return dir;
}

std::string SettingsStore::UserSubDir(const char* name) {
  std::string userDir = GetUserDir();
  if (userDir.empty()) return {};
  std::string dir = userDir + "/" + name;
  return EnsureDirectory(dir) ? dir : std::string();
}

std::string SettingsStore::GetServerDir() { return UserSubDir("server"); }
std::string SettingsStore::GetAlbumsDir() { return UserSubDir("albums"); }

bool SettingsStore::HasUserDir() { return !m_app.GetUserId().empty() && !GetUserDir().empty(); }

std::string SettingsStore::DocumentsUserDir() {
  std::string userId = m_app.GetUserId();
  if (userId.empty() || !AppSettings::IsUsableUserId(userId)) return {};
  std::string documents = platform::GetFolder(platform::Folder::Documents);
  if (documents.empty()) return {};
  std::error_code ignored;
  std::filesystem::create_directories(documents, ignored);
  std::string path;
  return EnsureLevels(documents, {kFilesFolder, userId}, path) ? path : std::string();
}

std::string SettingsStore::GetFromMeDir() {
  std::string base = DocumentsUserDir();
  std::string path;
  return !base.empty() && EnsureLevels(base, {"FromMe"}, path) ? path : std::string();
}

std::string SettingsStore::GetToMeDir() {
  std::string stored = GetString(kToMe);
  if (!stored.empty()) {
    std::error_code error;
    // Only an absolute folder: a relative one (or a path of another system)
    // would land wherever the program happens to run.
    if (stored.front() == '/' &&
        (std::filesystem::is_directory(stored, error) || std::filesystem::create_directories(stored, error))) {
      return stored;
    }
    Log("SETTINGS: The download folder " + stored + " cannot be used; using the default");
  }
  std::string base = DocumentsUserDir();
  std::string path;
  if (base.empty() || !EnsureLevels(base, {"ToMe"}, path)) return {};
  SetString(kToMe, path);
  return path;
}

bool SettingsStore::ImportLegacyFile() {
  std::string userDir = GetUserDir();
  if (userDir.empty()) return false;
  std::ifstream in(userDir + "/" + kLegacyFileName, std::ios::binary);
  if (!in) return false;
  std::string bytes;
  bytes.resize(SettingsFile::kMaxFileSize);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));

  SettingsFile::LegacyUserSettings legacy = SettingsFile::DecodeLegacyUserSettings(bytes);
  if (legacy.hasToMeDir) SetString(kToMe, legacy.toMeDir);
  for (const auto& [key, value] : legacy.integers) SetInt64(key, value);
  if (!legacy.language.empty()) SetLanguage(legacy.language);
  if (!legacy.complete) Log("SETTINGS: The old settings file ended early; imported what it held");
  return legacy.complete;
}
