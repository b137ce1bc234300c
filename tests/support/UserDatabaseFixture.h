#pragma once
// A signed-in user's database in a folder of its own, with the settings store
// installed as its owner installs it; tests add the table objects they need
// with Install<T>(). Older schema versions are written into the file with
// Seed() before Init() opens it; Query()/Rows() read it on a separate
// connection, as another process would.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "peers/KyContactList.h"
#include "platform/Folders.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"

class UserDatabaseFixture : public ::testing::Test {
 protected:
  UserDatabaseFixture() {
    m_env.SetFolder(platform::Folder::Config, ConfigDir());
    m_env.SetFolder(platform::Folder::Documents, m_dir.path() + "/docs");
    // The database's threads each keep a connection to the file, so SQLite's
    // busy waits are real ones: they pass in real time, or its handler gives
    // up at once, and the test's clock stays where the test puts it.
    m_env.PassShortSleepsInRealTimeOnly();
    std::filesystem::create_directories(ConfigDir());
    m_store = Install<SettingsStore>();
  }
  ~UserDatabaseFixture() override { m_db.Close(); }

  template <class T, class... Arguments>
  T* Install(Arguments&&... arguments) {
    auto table = std::make_unique<T>(std::forward<Arguments>(arguments)...);
    T* raw = table.get();
    EXPECT_TRUE(m_db.InstallTable(std::move(table)));
    return raw;
  }
  bool Init(const std::string& userId = "alice") { return m_db.Init(ConfigDir(), userId); }

  std::string ConfigDir() const { return m_dir.path() + "/config"; }
  std::string UserDir(const std::string& userId = "alice") const { return ConfigDir() + "/" + userId; }
  std::string DbPath(const std::string& userId = "alice") const { return UserDir(userId) + "/" + userId + ".db"; }

  // Writes a script into the user's file before the database opens it.
  void Seed(const std::string& script) { SeedFile(DbPath(), script); }
  static void SeedFile(const std::string& path, const std::string& script) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }

  // A read-only connection of the test's own, closed however the test
  // leaves; empty when it cannot open (a failure is added). The database's
  // own connections may still be finishing a write, a checkpoint or a close
  // on a worker thread: it waits for them rather than fail.
  using Reader = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;
  Reader OpenReader() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << DbPath();
      sqlite3_close(db);
      return Reader(nullptr, &sqlite3_close);
    }
    sqlite3_busy_timeout(db, 10000);
    return Reader(db, &sqlite3_close);
  }

  // Every row of a query, its columns as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    const Reader reader = OpenReader();
    sqlite3* db = reader.get();
    if (!db) return rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* text = sqlite3_column_text(statement, i);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
  }
  // The first column of the first row; "" when there is none.
  std::string Query(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
  }
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    for (const auto& row : Rows(sql)) values.push_back(row.empty() ? "" : row[0]);
    return values;
  }
  std::vector<std::string> ColumnNames(const std::string& table) {
    return Column("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid;");
  }
  // Runs a script on this thread's own connection of the open database.
  int Exec(const std::string& sql) { return m_db.Exec(sql); }

  // First: everything below reads its folders and clocks from it.
  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_dir;
  Database m_db;
  SettingsStore* m_store = nullptr;
};

// The same with the shares and the contact list installed.
class SharesAndContactsFixture : public UserDatabaseFixture {
 protected:
  SharesAndContactsFixture() {
    m_shares = Install<SharesDb>();
    m_contacts = Install<KyContactList>();
  }

  // Stores a contact through the contact list; the result carries the nick it was given.
  ContactInfo StoreContact(const std::string& userid, const std::string& nick, int status,
                           std::vector<std::string> groups = {}) {
    ContactInfo info;
    info.userid = userid;
    info.nick = nick;
    info.status = status;
    info.groups = std::move(groups);
    EXPECT_TRUE(m_contacts->UpdateContact(info)) << userid;
    return info;
  }

  SharesDb* m_shares = nullptr;
  KyContactList* m_contacts = nullptr;
};
