/*
 * Keeps one user's settings as key and value rows in the UserSettings table of that user's
 * database, and makes the folders that belong to the user. CreateTable has to run first because it
 * records the Database; until then key reads give -1 or an empty string and writes give false.
 * Load then names the user, runs the upgrade steps and fills the cached language and show-hidden
 * switch. m_cacheMutex covers the user id, the user folder and those two cached values, and is
 * never held during a database call.
 */
#include "settings/SettingsStore.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "base/Text.h"
#include "platform/Env.h"
#include "platform/Folders.h"
#include "platform/PathJoin.h"
#include "settings/SettingsFile.h"
#include "settings/UserSettingsKeys.h"
#include "storage/Database.h"
#include "storage/SQLite3Access.h"
#include "storage/DbReadLock.h"
#include "storage/DbWriteLock.h"
#include "storage/ScopedTransaction.h"
#include "storage/SqlStatement.h"

using namespace UserSettingsKeys;

namespace {

constexpr const char* kSelect = "SELECT int_value, str_value FROM UserSettings WHERE key=?1";
constexpr const char* kInsertInt = "INSERT INTO UserSettings (key, int_value) VALUES (?1, ?2)";
constexpr const char* kInsertString = "INSERT INTO UserSettings (key, str_value) VALUES (?1, ?2)";
constexpr const char* kFilesFolder = "Quorvel Files";
constexpr const char* kLogPrefix = "SETTINGS: ";

// Reads give -1 for a missing row, so a stored negative value cannot be told from one and also
// becomes the fallback.
int MissingAs(int value, int fallback) { return value < 0 ? fallback : value; }

// Makes each missing level of root/levels...; the names are checked first.
std::string EnsureBelow(const std::string& root, const std::vector<std::string>& levels) {
  // Checks the names before anything is created, so a refused one, such as an unusable user id,
  // leaves no half-made path. The root itself is not made here; the caller provides it.
  const std::optional<std::string> path = platform::JoinUnder(root, levels);
  if (!path) {
    Log("SETTINGS: A folder name cannot be used below " + root);
    return {};
  }
  std::string current = root;
  for (const std::string& level : levels) {
    current += "/" + level;
    if (!EnsureDirectory(current)) return {};
  }
  return *path;
}

}  // namespace

bool SettingsStore::CreateTable(Database& database) {
  m_pDatabase = &database;
  return database.Exec(kCreateTable) == SQLITE_OK;
}

bool SettingsStore::Load(const std::string& userId, const std::string& userDir) {
  Database* database = m_pDatabase.load();
  if (!database) return false;
  {
    // Released before the upgrade, whose import step takes this mutex again through GetUserDir.
    // The language must be emptied because SetLanguage skips the write when the code equals the
    // cached one, which could be the previous user's.
    MutexLock guard(m_cacheMutex);
    m_strUserId = userId;
    m_strUserDir = userDir;
    m_strLanguage.clear();
    m_nShowHidden = 0;
  }

  SchemaUpgrade upgrade;
  upgrade.logPrefix = kLogPrefix;
  upgrade.name = "UserSettings DB";
  upgrade.versionKey = kSettingsVersion;
  upgrade.currentVersion = kCurrentSettingsVersion;
  // Only a value that could not be stored fails the import step; a user without the old file
  // passes. The import yields a UTF-8 path and a text language, the forms the other two steps
  // convert to.
  upgrade.steps = {
      // The earlier release's file; what it lacks stays at its default.
      {0, 0, "", [this](sqlite3*) { return ImportLegacyFile() != LegacyImport::kNotStored; }},
      {1, 1, "Version 1->2 changes: UTF8 conversion", [this](sqlite3*) { return ConvertToMeToUtf8(); }},
      {1, 2, "Version 2->3 changes: Language type changed to string",
       [this](sqlite3*) { return ConvertLanguageToText(); }},
  };
  if (RunSchemaUpgrade(*database, *this, upgrade) == SchemaUpgradeResult::kFailed) return false;

  // Both are read before the mutex is taken, as GetLanguage may call SetLanguage, which locks it
  // too.
  const int showHidden = MissingAs(GetInt(kShowHidden), 0);
  const std::string language = GetLanguage(true);
  MutexLock guard(m_cacheMutex);
  m_nShowHidden = showHidden;
  m_strLanguage = language;
  return true;
}

bool SettingsStore::ConvertToMeToUtf8() {
  const std::string old = GetString(kToMe);
  const std::string converted = AnsiToUtf8(old);
  if (converted == old) return true;
  Log("SETTINGS: Converting old ToMe: " + old + " to new: " + converted);
  return SetString(kToMe, converted);
}

bool SettingsStore::ConvertLanguageToText() {
  // The old code sits in int_value and the new text goes to str_value: 3 becomes "ru", and a
  // missing row, read as -1, becomes "en". SetString bypasses the cache, which Load fills
  // afterwards.
  const int language = GetInt(kLanguage);
  return SetString(kLanguage, language == 2 ? "fr" : language == 3 ? "ru" : "en");
}

// Only the cached values go. m_pDatabase stays set, so later key reads and writes still reach that
// Database, which must therefore still exist.
void SettingsStore::Close() {
  MutexLock guard(m_cacheMutex);
  m_strUserId.clear();
  m_strUserDir.clear();
  m_nShowHidden = 0;
  m_strLanguage.clear();
}

int SettingsStore::GetInt(const std::string& key) { return static_cast<int>(GetInt64(key)); }

// Gives -1 without a database, without a row and on a failed step alike. The statement is declared
// after the lock and is therefore destroyed before it.
std::int64_t SettingsStore::GetInt64(const std::string& key) {
  Database* database = m_pDatabase.load();
  if (!database) return -1;
  DbReadLock lock(*database);
  SqlStatement select(lock.Connection(), kSelect, {key});
  return select.Step() == SQLITE_ROW ? select.Int64(0) : -1;
}

std::string SettingsStore::GetString(const std::string& key) {
  Database* database = m_pDatabase.load();
  if (!database) return {};
  DbReadLock lock(*database);
  SqlStatement select(lock.Connection(), kSelect, {key});
  return select.Step() == SQLITE_ROW ? select.Text(1) : std::string();
}

bool SettingsStore::SetInt64(const std::string& key, std::int64_t value) {
  Database* database = m_pDatabase.load();
  if (!database) return false;
  DbWriteLock lock(*database);
  return SQLite3ExecBound(lock.Connection(), kInsertInt, {key, value}) == SQLITE_OK;
}

bool SettingsStore::SetString(const std::string& key, const std::string& value) {
  Database* database = m_pDatabase.load();
  if (!database) return false;
  DbWriteLock lock(*database);
  return SQLite3ExecBound(lock.Connection(), kInsertString, {key, value}) == SQLITE_OK;
}

// Stores all the pairs or none: leaving before Commit drops the transaction with what was written
// so far. SetInt64 takes the write lock again inside it, so this relies on the locks nesting
// within one thread.
bool SettingsStore::SetInt64Batch(const std::vector<std::pair<std::string, std::int64_t>>& items) {
  Database* database = m_pDatabase.load();
  if (!database) return false;
  ScopedTransaction transaction(*database, kLogPrefix);
  if (!transaction.Connection()) return false;
  for (const auto& [key, value] : items) {
    if (!SetInt64(key, value)) {
      Log("SETTINGS: Batch of settings failed; rolled back");
      return false;
    }
  }
  return transaction.Commit();
}

int SettingsStore::GetOverwrite() { return MissingAs(GetInt(kOverwrite), 1); }
bool SettingsStore::SetOverwrite(int value) { return SetInt64(kOverwrite, value); }
int SettingsStore::GetSound() { return MissingAs(GetInt(kSound), 1); }
bool SettingsStore::SetSound(int value) { return SetInt64(kSound, value); }
int SettingsStore::GetUpSpeed() { return MissingAs(GetInt(kUpSpeed), 0); }
bool SettingsStore::SetUpSpeed(int value) { return SetInt64(kUpSpeed, value); }
int SettingsStore::GetDownSpeed() { return MissingAs(GetInt(kDownSpeed), 0); }
bool SettingsStore::SetDownSpeed(int value) { return SetInt64(kDownSpeed, value); }
int SettingsStore::GetAddAuth() { return MissingAs(GetInt(kAddAuth), 1); }
bool SettingsStore::SetAddAuth(int value) { return SetInt64(kAddAuth, value); }
int SettingsStore::GetReceiveShare() { return MissingAs(GetInt(kReceiveShare), 1); }
bool SettingsStore::SetReceiveShare(int value) { return SetInt64(kReceiveShare, value); }
int SettingsStore::GetFeedRowLimit() {
  const int value = GetInt(kFeedRowLimit);
  // Unlike MissingAs, this also replaces a stored 0.
  return value < 1 ? kDefaultFeedRowLimit : value;
}
int SettingsStore::GetPopupEnabled(const std::string& kind) {
  return MissingAs(GetInt(std::string(kPopupPrefix) + kind), 1);
}
bool SettingsStore::SetPopupEnabled(const std::string& kind, int value) {
  return SetInt64(std::string(kPopupPrefix) + kind, value);
}

int SettingsStore::GetShowHidden() const {
  MutexLock guard(m_cacheMutex);
  return m_nShowHidden;
}

bool SettingsStore::SetShowHidden(int value) {
  {
    MutexLock guard(m_cacheMutex);
    // An unchanged value costs no write. Setting 0 before a row exists therefore stores nothing,
    // which gives the same result because Load reads a missing row as 0.
    if (m_nShowHidden == value) return true;
  }
  if (!SetInt64(kShowHidden, value)) return false;
  // The cache follows only after the write, so after a failure the old value remains and a
  // repeated call tries again.
  MutexLock guard(m_cacheMutex);
  m_nShowHidden = value;
  return true;
}

std::string SettingsStore::GetLanguage(bool fromDatabase) {
  if (!fromDatabase) {
    MutexLock guard(m_cacheMutex);
    return m_strLanguage.empty() ? std::string("en") : m_strLanguage;
  }
  std::string language = GetString(kLanguage);
  if (language.empty()) {
    language = "en";
    SetLanguage(language);
  }
  return language;
}

bool SettingsStore::SetLanguage(const std::string& code) {
  {
    MutexLock guard(m_cacheMutex);
    if (m_strLanguage == code) return true;
  }
  if (!SetString(kLanguage, code)) return false;
  MutexLock guard(m_cacheMutex);
  m_strLanguage = code;
  return true;
}

bool SettingsStore::SetToMeDir(const std::string& path) { return SetString(kToMe, path); }

std::string SettingsStore::GetUuid() {
  std::string uuid = GetString(kUuid);
  Database* database = m_pDatabase.load();
  if (!uuid.empty() || !database) return uuid;
  // Read again under the exclusive hold: whichever thread comes first decides the id.
  ScopedTransaction transaction(*database, kLogPrefix);
  uuid = GetString(kUuid);
  if (uuid.empty()) {
    uuid = CreateUuidString();
    if (!SetString(kUuid, uuid)) return {};
  }
  // An id is handed out only once it is committed; otherwise a later call could return a different
  // one. When another thread stored its id first, this commits no change.
  return transaction.Commit() ? uuid : std::string();
}

// With no row, the first call stores the present time and returns it; once stored, later calls
// read that value back. A stored 0 counts as a value.
std::int64_t SettingsStore::GetValidBrowse() {
  std::int64_t value = GetInt64(kValidBrowse);
  if (value >= 0) return value;
  const std::int64_t now = platform::GetEnv().UnixTime();
  SetValidBrowse(now);
  return now;
}

bool SettingsStore::SetValidBrowse(std::int64_t time) { return SetInt64(kValidBrowse, time); }

int SettingsStore::GetVersion(const std::string& key) {
  int value = GetInt(key);
  return value == -1 ? 0 : value;
}

bool SettingsStore::SetVersion(const std::string& key, int version) { return SetInt64(key, version); }

int SettingsStore::GetSharesVersion() { return GetVersion(kSharesVersion); }
bool SettingsStore::SetSharesVersion() { return SetVersion(kSharesVersion, kCurrentSharesVersion); }
int SettingsStore::GetBrowseVersion() { return GetVersion(kBrowseVersion); }
bool SettingsStore::SetBrowseVersion() { return SetVersion(kBrowseVersion, kCurrentBrowseVersion); }
int SettingsStore::GetContactListVersion() { return GetVersion(kContactListVersion); }
bool SettingsStore::SetContactListVersion() { return SetVersion(kContactListVersion, kCurrentContactListVersion); }
int SettingsStore::GetTransferHistoryVersion() { return GetVersion(kTransferHistoryVersion); }
bool SettingsStore::SetTransferHistoryVersion() {
  return SetVersion(kTransferHistoryVersion, kCurrentTransferHistoryVersion);
}

std::string SettingsStore::GetUserId() const {
  MutexLock guard(m_cacheMutex);
  return m_strUserId;
}

std::string SettingsStore::GetUserDir() const {
  MutexLock guard(m_cacheMutex);
  return m_strUserDir;
}

bool SettingsStore::HasUserDir() const { return !GetUserDir().empty(); }

std::string SettingsStore::UserSubDir(const char* name) {
  const std::string userDir = GetUserDir();
  return userDir.empty() ? std::string() : EnsureBelow(userDir, {name});
}

std::string SettingsStore::GetServerDir() { return UserSubDir("server"); }
std::string SettingsStore::GetAlbumsDir() { return UserSubDir("albums"); }

std::string SettingsStore::DocumentsUserDir(const char* leaf) {
  const std::string userId = GetUserId();
  if (userId.empty()) return {};
  const std::string documents = platform::GetFolder(platform::Folder::Documents);
  if (documents.empty()) return {};
  // EnsureBelow does not make its root, so it is made here. A failure needs no handling of its
  // own: the levels below then cannot be made and the result is empty.
  std::error_code ignored;
  std::filesystem::create_directories(documents, ignored);
  return EnsureBelow(documents, {kFilesFolder, userId, leaf});
}

std::string SettingsStore::GetFromMeDir() { return DocumentsUserDir("FromMe"); }

std::string SettingsStore::GetToMeDir() {
  std::string stored = GetString(kToMe);
  if (!stored.empty()) {
    // create_directories returns false for a folder that exists already, hence is_directory first.
    // A stored path such as "C:\Files" fails the leading slash test and is replaced by the
    // default.
    std::error_code error;
    // Only an absolute folder: a relative one (or a path of another system)
    // would land wherever the program happens to run.
    if (stored.front() == '/' &&
        (std::filesystem::is_directory(stored, error) || std::filesystem::create_directories(stored, error))) {
      return stored;
    }
    Log("SETTINGS: The download folder " + stored + " cannot be used; using the default");
  }
  const std::string path = DocumentsUserDir("ToMe");
  if (path.empty()) return {};
  SetString(kToMe, path);
  return path;
}

SettingsStore::LegacyImport SettingsStore::ImportLegacyFile() {
  const std::string userDir = GetUserDir();
  if (userDir.empty()) return LegacyImport::kMissingOrShort;
  std::ifstream in(userDir + "/" + kLegacyFileName, std::ios::binary);
  if (!in) return LegacyImport::kMissingOrShort;
  std::string bytes;
  bytes.resize(SettingsFile::kMaxFileSize);
  // Asking for the full limit sets the fail state on a shorter file; gcount still tells how many
  // bytes came, and only those are kept.
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));

  SettingsFile::LegacyUserSettings legacy = SettingsFile::DecodeLegacyUserSettings(bytes);
  // hasToMeDir separates an empty line, which is stored, from a missing one, which leaves the row
  // alone. After the first failed write the && skips the remaining ones.
  bool stored = !legacy.hasToMeDir || SetString(kToMe, legacy.toMeDir);
  for (const auto& [key, value] : legacy.integers) stored = stored && SetInt64(key, value);
  if (!legacy.language.empty()) stored = stored && SetString(kLanguage, legacy.language);
  if (!stored) {
    Log("SETTINGS: The old settings file could not be imported: a value was not stored");
    return LegacyImport::kNotStored;
  }
  // A file with a wrong header ends up here as well, with nothing imported. Load accepts this
  // result as it does a missing file.
  if (!legacy.complete) {
    Log("SETTINGS: The old settings file ended early; imported what it held");
    return LegacyImport::kMissingOrShort;
  }
  return LegacyImport::kImported;
}
