#pragma once
// A table object owned by the Database: it creates its tables, brings them to
// their current schema when a user's database opens, and finishes its work
// when the database closes. The Database runs these steps in a fixed order of
// slots, whoever installed the object of a slot.
#include <cstddef>
#include <string>

class Database;

enum class DatabaseSlot : std::size_t {
  kSettings,
  kShares,
  kContacts,
  kBrowse,
  kTransferHistory,
  kCount,
};

struct DatabaseOpenInfo {
  bool created = false;  // the file was made new
  bool adopted = false;  // the file was an older "shares.db"
  std::string userId;
  std::string userDir;  // configuration folder + user id, made already
};

class DatabaseTable {
 public:
  virtual ~DatabaseTable() = default;
  // For log lines.
  virtual const char* TableName() const = 0;
  // Remembers the Database and creates the tables; false when that failed.
  virtual bool CreateTables(Database& database) = 0;
  // Upgrades and loads; false when the tables cannot be used.
  virtual bool Open(const DatabaseOpenInfo& info) = 0;
  // Runs while the database closes, after its "db-" workers ended.
  virtual void Close() {}
};
