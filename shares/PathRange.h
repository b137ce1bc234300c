#pragma once
// Finding a folder and what lies below it by exact comparison. A LIKE
// pattern would make "/data/A" match "/data/AB" and read "_" and "%" in
// names as wildcards; a range that starts at the folder followed by its
// separator selects exactly the paths below it, and SQLite answers it from
// the path's index instead of reading the whole table.
#include <optional>
#include <string>
#include <vector>

#include "storage/SQLite3Access.h"

// The texts that lie strictly below a folder form the half-open range
// [low, high): low is the folder followed by the separator (the folder itself
// when it ends in one, as the root "/" does), high is low with its last byte,
// the separator, raised by one.
struct PathRange {
  std::string low;
  std::string high;
};
PathRange RangeBelow(const std::string& folder, char separator);

// Whether path lies strictly below folder, byte for byte.
bool LiesBelow(const std::string& path, const std::string& folder, char separator);

// The components of path after folder ("/data/A", "/data/A/b/c" gives
// {"b", "c"}; the folder itself gives none); nothing when path is neither
// the folder nor below it. Whole components are compared: "/data/AB/x" is
// not inside "/data/A".
std::optional<std::vector<std::string>> ComponentsInside(const std::string& folder, const std::string& path,
                                                        char separator);

// An SQL condition with its values, to be bound from parameter number first
// on ("?first" to "?first+2"): column is path or lies below it.
struct PathCondition {
  std::string sql;
  std::vector<SQLite3Value> values;
};
PathCondition PathAndBelow(const std::string& column, const std::string& path, char separator, int first);
