#pragma once
// A signed-in user's database with the shares and contact-list tables, in a
// folder of its own. Older schema versions are written into the file with
// Seed() before Init() opens it; Query()/Rows() read it on a separate
// connection, as another process would.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "peers/KyContactList.h"
#include "platform/AesDataProtection.h"
#include "platform/Folders.h"
#include "settings/AppSettings.h"
#include "settings/SettingsStore.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"

class UserDatabaseFixture : public ::testing::Test {
 protected:
  UserDatabaseFixture() {
    m_env.SetFolder(platform::Folder::Config, m_dir.path() + "/config");
    m_env.SetFolder(platform::Folder::Documents, m_dir.path() + "/docs");
    m_settings.SetUserId("alice");
    m_settings.SetDatabase(&m_db);
    auto shares = std::make_unique<SharesDb>();
    m_shares = shares.get();
    m_db.InstallTable(std::move(shares));
    auto contacts = std::make_unique<KyContactList>();
    m_contacts = contacts.get();
    m_db.InstallTable(std::move(contacts));
  }
  ~UserDatabaseFixture() override {
    m_db.Close();
    m_settings.SetDatabase(nullptr);
  }

  std::string UserDir() const { return m_dir.path() + "/config/alice"; }
  std::string DbPath() const { return UserDir() + "/alice.db"; }

  // Writes a script into the user's file before the database opens it.
  void Seed(const std::string& script) {
    std::filesystem::create_directories(UserDir());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }

  // Every row of a query, its columns as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << DbPath();
      sqlite3_close(db);
      return rows;
    }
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
    sqlite3_close(db);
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
  // Stores a contact through the contact list; the result carries the nick it was given.
  ContactInfo StoreContact(const std::string& userid, const std::string& nick, int status,
                           std::vector<std::string> groups = {}) {
    ContactInfo info;
    info.userid = userid;
    info.nick = nick;
    info.status = status;
    info.groups = std::move(groups);
    m_contacts->UpdateContact(info);
    return info;
  }
  // Runs a statement on this thread's own connection of the open database.
  int Exec(const std::string& sql) { return m_db.Exec(sql); }

  FakeEnv m_env;
  ScopedEnvInstaller m_installed{m_env};
  TempDir m_dir;
  AppSettings m_settings{AppSettings::Services{std::make_shared<platform::AesDataProtection>(m_dir.path() + "/key"),
                                               nullptr}};
  Database m_db{m_settings};
  SharesDb* m_shares = nullptr;
  KyContactList* m_contacts = nullptr;
};
