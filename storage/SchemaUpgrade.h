#pragma once
// Brings one family of tables to its current schema version. The version is
// read, every step that applies runs, and the new version is stamped, all in
// one transaction: a failed step or a failed stamp leaves the file exactly as
// it was, so the next open runs the same steps on the same data again.
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

class Database;

// Where the families keep their schema versions (the user's settings).
class SchemaVersions {
 public:
  virtual ~SchemaVersions() = default;
  // 0 when none is stored.
  virtual int GetVersion(const std::string& key) = 0;
  virtual bool SetVersion(const std::string& key, int version) = 0;
};

struct SchemaStep {
  // Runs when the stored version lies in [firstVersion, lastVersion].
  int firstVersion;
  int lastVersion;
  // Logged (with the family's prefix) before the step; empty logs nothing.
  std::string logLine;
  std::function<bool(sqlite3*)> run;
};

struct SchemaUpgrade {
  std::string logPrefix;  // "SHARES: "
  std::string name;       // "Shares DB", for "Incorrect Shares DB version detected: 5"
  std::string versionKey;
  int currentVersion = 0;
  std::vector<SchemaStep> steps;  // in order; a negative (unknown) version runs none
  // After the steps, for an unknown version too; may be empty.
  std::function<bool(sqlite3*)> finish;
};

enum class SchemaUpgradeResult { kCurrent, kUpgraded, kFailed };

SchemaUpgradeResult RunSchemaUpgrade(Database& database, SchemaVersions& versions, const SchemaUpgrade& upgrade);

bool HasTable(sqlite3* db, const std::string& table);
bool HasColumn(sqlite3* db, const std::string& table, const std::string& column);
// A column that an earlier step (or the table's creation) already gave the
// table counts as added: the step's aim is met.
bool AddColumn(sqlite3* db, const std::string& table, const std::string& definition, const std::string& column);
