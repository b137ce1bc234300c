#pragma once
// The signed-in user's small typed settings in the UserSettings table:
// preferences, the download folder, the client's id, the schema versions of
// every table family and the usage statistics. Getters never fail: a missing
// row (or a closed database) gives the key's default, kept here and nowhere
// else. Setters return whether the row was written. Safe on every thread.
//
// Its owner installs it into the Database like every other table object; it
// learns the user id and the user folder when the database opens.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/Mutex.h"
#include "storage/DatabaseTable.h"
#include "storage/SchemaUpgrade.h"

class SettingsStore : public DatabaseTable, public SchemaVersions {
 public:
  static constexpr DatabaseSlot kSlot = DatabaseSlot::kSettings;
  static constexpr const char* kCreateTable =
      "CREATE TABLE IF NOT EXISTS UserSettings (   key TEXT PRIMARY KEY ON CONFLICT REPLACE,   int_value INTEGER,   "
      "str_value TEXT );";
  // The earlier release's per-user file in the user folder.
  static constexpr const char* kLegacyFileName = "settings.dat";

  SettingsStore() = default;

  const char* TableName() const override { return "UserSettings"; }
  bool CreateTables(Database& database) override { return CreateTable(database); }
  bool Open(const DatabaseOpenInfo& info) override { return Load(info.userId, info.userDir); }
  void Close() override;

  bool CreateTable(Database& database);
  // Upgrades the table (one transaction with its version), fills the caches.
  bool Load(const std::string& userId, const std::string& userDir);

  // -1 when there is no row or no open database; a row without an integer reads 0.
  int GetInt(const std::string& key);
  std::int64_t GetInt64(const std::string& key);
  // "" when missing.
  std::string GetString(const std::string& key);
  bool SetInt64(const std::string& key, std::int64_t value);
  bool SetString(const std::string& key, const std::string& value);
  // Integer settings as one unit (a savepoint inside the caller's
  // transaction, if there is one): all of them are kept or none.
  bool SetInt64Batch(const std::vector<std::pair<std::string, std::int64_t>>& items);

  int GetOverwrite();
  bool SetOverwrite(int value);
  int GetSound();
  bool SetSound(int value);
  int GetUpSpeed();
  bool SetUpSpeed(int value);
  int GetDownSpeed();
  bool SetDownSpeed(int value);
  int GetAddAuth();
  bool SetAddAuth(int value);
  int GetReceiveShare();
  bool SetReceiveShare(int value);
  int GetPopupEnabled(const std::string& kind);
  bool SetPopupEnabled(const std::string& kind, int value);
  // The cached value; writes only a change.
  int GetShowHidden() const;
  bool SetShowHidden(int value);
  // fromDatabase false: the cached value. "" becomes "en" (and is stored when read from the table).
  std::string GetLanguage(bool fromDatabase = false);
  bool SetLanguage(const std::string& code);
  bool SetToMeDir(const std::string& path);
  // Made and stored on first use; one id even when threads ask at once.
  std::string GetUuid();
  // Seconds since 1970; the current time, stored, when missing.
  std::int64_t GetValidBrowse();
  bool SetValidBrowse(std::int64_t time);
  // The most rows one query of the activity feed reads; a value below 1 reads as the default.
  int GetFeedRowLimit();
  static constexpr int kDefaultFeedRowLimit = 10000;

  // SchemaVersions: 0 when missing.
  int GetVersion(const std::string& key) override;
  bool SetVersion(const std::string& key, int version) override;
  int GetSharesVersion();
  bool SetSharesVersion();
  int GetBrowseVersion();
  bool SetBrowseVersion();
  int GetContactListVersion();
  bool SetContactListVersion();
  int GetTransferHistoryVersion();
  bool SetTransferHistoryVersion();

  // Of the open database; "" while closed.
  std::string GetUserId() const;
  // The user folder (configuration folder + "/" + user id), made by the Database.
  std::string GetUserDir() const;
  std::string GetServerDir();
  std::string GetAlbumsDir();
  // The default shared folder: Documents/Quorvel Files/<user id>/FromMe, created.
  std::string GetFromMeDir();
  // The download folder: "tome" when it is an absolute folder that exists or
  // can be made, else Documents/Quorvel Files/<user id>/ToMe (then stored).
  std::string GetToMeDir();
  bool HasUserDir() const;

  enum class LegacyImport { kImported, kMissingOrShort, kNotStored };
  // Imports the earlier release's per-user file: all of it, what came before
  // its end when it is short, nothing when it is missing. kNotStored when a
  // value could not be written (the caller's transaction then rolls back).
  LegacyImport ImportLegacyFile();

 private:
  std::string UserSubDir(const char* name);
  std::string DocumentsUserDir(const char* leaf);
  bool ConvertToMeToUtf8();
  bool ConvertLanguageToText();

  std::atomic<Database*> m_pDatabase{nullptr};  // set once the table is created; read on every thread

  mutable Mutex m_cacheMutex;  // never held while calling out
  std::string m_strUserId GUARDED_BY(m_cacheMutex);
  std::string m_strUserDir GUARDED_BY(m_cacheMutex);
  int m_nShowHidden GUARDED_BY(m_cacheMutex) = 0;
  std::string m_strLanguage GUARDED_BY(m_cacheMutex);
};
