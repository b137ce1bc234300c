#pragma once
// A user database with the browse tables and a friend's tree written
// straight into BrowseData, one row per call, each under the folder that its
// path names. Rows of a tree are read back on a separate connection.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "peers/BrowseDb.h"
#include "storage/DbWriteLock.h"
#include "storage/SqlStatement.h"
#include "tests/support/UserDatabaseFixture.h"

class BrowseTreeFixture : public SharesAndContactsFixture {
 protected:
  BrowseTreeFixture() { m_browse = Install<BrowseDb>(); }
  void SetUp() override { ASSERT_TRUE(Init()); }

  struct Row {
    std::string path;  // "" for the friend's root
    int type = 0;      // 0 file, 1 folder
    int status = 0;
    std::int64_t size = 0;
    std::int64_t dateMod = 0;
    std::int64_t dateAdd = 0;
    int viewed = 0;
    std::string hash;  // files get one made from their path when empty
  };

  // The row's id; its parent is the row of the path up to the last backslash.
  std::int64_t Add(const std::string& nick, const Row& row) {
    const std::size_t cut = row.path.rfind('\\');
    const std::string parentPath = cut == std::string::npos ? std::string() : row.path.substr(0, cut);
    const std::string name = row.path.empty() ? nick : row.path.substr(cut == std::string::npos ? 0 : cut + 1);
    const std::int64_t parent = row.path.empty() ? 0 : m_ids.at(nick + ":" + parentPath);
    const std::string hash = row.type == 0 && row.hash.empty() ? "hash:" + row.path : row.hash;
    DbWriteLock lock(m_db);
    SqlStatement insert(lock.Connection(),
                        "INSERT INTO BrowseData (nick, path, name, status, viewed, type, hash, dateMod, size, parent, "
                        "dateAdd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11);",
                        {nick, row.path, name, std::int64_t{row.status}, std::int64_t{row.viewed},
                         std::int64_t{row.type}, hash, row.dateMod, row.size, parent, row.dateAdd});
    EXPECT_TRUE(insert.Run()) << row.path;
    const std::int64_t id = SQLite3LastInsertRowID(lock.Connection());
    m_ids[nick + ":" + row.path] = id;
    return id;
  }
  void AddTree(const std::string& nick, const std::vector<Row>& rows) {
    for (const Row& row : rows) Add(nick, row);
  }
  std::int64_t Id(const std::string& nick, const std::string& path) const { return m_ids.at(nick + ":" + path); }

  // status, files, folders, size and dateMod of a row, as text.
  std::vector<std::string> Totals(const std::string& nick, const std::string& path) {
    auto rows = Rows("SELECT status, files, folders, size, dateMod FROM BrowseData WHERE id=" +
                     std::to_string(Id(nick, path)) + ";");
    return rows.empty() ? std::vector<std::string>() : rows[0];
  }
  // Every folder row of the friend with its mask and totals, in path order.
  std::vector<std::vector<std::string>> FolderRows(const std::string& nick) {
    return Rows("SELECT path, status, files, folders, size, dateMod FROM BrowseData WHERE type=1 AND nick='" + nick +
                "' ORDER BY path;");
  }

  BrowseDb* m_browse = nullptr;
  std::map<std::string, std::int64_t> m_ids;
};
