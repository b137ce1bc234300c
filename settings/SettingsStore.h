#pragma once
// The signed-in user's small typed settings in the UserSettings table:
// preferences, the download folder, the client's id, the schema versions of
// every table family and the usage statistics. Getters never fail: a missing
// row gives the key's default. Safe on every thread.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "storage/DatabaseTable.h"

class AppSettings;

class SettingsStore : public DatabaseTable {
 public:
  static constexpr DatabaseSlot kSlot = DatabaseSlot::kSettings;
  static constexpr const char* kCreateTable =
      "CREATE TABLE IF NOT EXISTS UserSettings (   key TEXT PRIMARY KEY ON CONFLICT REPLACE,   int_value INTEGER,   "
      "str_value TEXT );";
  // The earlier release's per-user file in the user folder.
  static constexpr const char* kLegacyFileName = "settings.dat";

  // app: the user id and the configuration folder come from it.
  explicit SettingsStore(AppSettings& app);
  ~SettingsStore() override;

  const char* TableName() const override { return "UserSettings"; }
  bool CreateTables(Database& database) override { return CreateTable(database); }
  bool Open(const DatabaseOpenInfo& info) override { return Load(); }
  void Close() override;

  bool CreateTable(Database& database);
  // Prepares the shared look-up, upgrades the table, fills the caches.
  bool Load();

  // -1 when there is no row, no database or no prepared look-up; a row without an integer reads 0.
  int GetInt(const std::string& key);
  std::int64_t GetInt64(const std::string& key);
  // "" when missing.
  std::string GetString(const std::string& key);
  bool SetInt64(const std::string& key, std::int64_t value);
  bool SetString(const std::string& key, const std::string& value);

  int GetOverwrite();
  void SetOverwrite(int value);
  int GetSound();
  void SetSound(int value);
  int GetUpSpeed();
  void SetUpSpeed(int value);
  int GetDownSpeed();
  void SetDownSpeed(int value);
  int GetAddAuth();
  void SetAddAuth(int value);
  int GetReceiveShare();
  void SetReceiveShare(int value);
  int GetPopupEnabled(const std::string& kind);
  void SetPopupEnabled(const std::string& kind, int value);
  // The cached value; writes only a change.
  int GetShowHidden() const;
  void SetShowHidden(int value);
  // fromDatabase false: the cached value. "" becomes "en" (and is stored when read from the table).
  std::string GetLanguage(bool fromDatabase);
  void SetLanguage(const std::string& code);
  void SetToMeDir(const std::string& path);
  // Made and stored on first use; one id even when threads ask at once.
  std::string GetUuid();
  // Seconds since 1970; the current time, stored, when missing.
  std::int64_t GetValidBrowse();
  void SetValidBrowse(std::int64_t time);

  int GetSharesVersion();
  void SetSharesVersion();
  int GetBrowseVersion();
  void SetBrowseVersion();
  int GetContactListVersion();
  void SetContactListVersion();
  int GetTransferHistoryVersion();
  void SetTransferHistoryVersion();

  // The user folder (configuration folder + "/" + user id), created; "" when
  // there is no usable user id or it cannot be made.
  std::string GetUserDir();
  std::string GetServerDir();
  std::string GetAlbumsDir();
  // The default shared folder: Documents/Quorvel Files/<user id>/FromMe, created.
  std::string GetFromMeDir();
  // The download folder: "tome" when it is an absolute folder that exists or
  // can be made, else Documents/Quorvel Files/<user id>/ToMe (then stored).
  std::string GetToMeDir();
  bool HasUserDir();

  // Imports the earlier release's per-user file; false when it was missing or short.
  bool ImportLegacyFile();

 private:
  int GetVersion(const char* key);
  std::string UserSubDir(const char* name);
  std::string DocumentsUserDir();

  AppSettings& m_app;
  std::atomic<Database*> m_pDatabase{nullptr};  // set once the table is created; read on every thread

  mutable std::mutex m_cacheMutex;  // the caches below; never held while calling out
  std::string m_strUserDir;
  std::string m_strUserDirOwner;  // the user id the cached folder belongs to
  int m_nShowHidden = 0;
  std::string m_strLanguage;

  std::mutex m_mutex;  // every use of m_pSelect; taken inside the Database lock
  sqlite3_stmt* m_pSelect = nullptr;
};
