/*
 * Turns "this folder and what lies below it" into byte ranges, for paths in memory and for SQL
 * conditions. RangeBelow defines the range, and the other functions take their bounds from it, so
 * both uses agree on where a folder ends.
 */
#include "shares/PathRange.h"

PathRange RangeBelow(const std::string& folder, char separator) {
  PathRange range;
  range.low = folder;
  if (range.low.empty() || range.low.back() != separator) range.low += separator;
  range.high = range.low;
  // With "/" the last byte becomes "0", the next character: "/data/A" gives "/data/A/" up to but
  // not including "/data/A0".
  range.high.back() = static_cast<char>(separator + 1);
  return range;
}

bool LiesBelow(const std::string& path, const std::string& folder, char separator) {
  const std::string low = RangeBelow(folder, separator).low;
  // The path must be longer than the prefix, so "/data/A/" is not below "/data/A".
  return path.size() > low.size() && path.compare(0, low.size(), low) == 0;
}

std::optional<std::vector<std::string>> ComponentsInside(const std::string& folder, const std::string& path,
                                                        char separator) {
  std::vector<std::string> components;
  if (path == folder) return components;
  if (!LiesBelow(path, folder, separator)) return std::nullopt;
  std::string::size_type start = RangeBelow(folder, separator).low.size();
  while (start <= path.size()) {
    std::string::size_type end = path.find(separator, start);
    if (end == std::string::npos) end = path.size();
    // Empty pieces are dropped: "/data/A//b" inside "/data/A" gives just {"b"}.
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

PathCondition PathAndBelow(const std::string& column, const std::string& path, char separator, int first) {
  const PathRange range = RangeBelow(path, separator);
  // Numbered parameters let the path appear twice in the text but be bound once.
  const std::string self = "?" + std::to_string(first);
  const std::string low = "?" + std::to_string(first + 1);
  const std::string high = "?" + std::to_string(first + 2);
  // One index range from the path itself to the end of what lies below it;
  // inside it, names that sort between the two (such as "/data/A!") are
  // neither the path nor below it.
  return {"(" + column + ">=" + self + " AND " + column + "<" + high + " AND (" + column + "=" + self + " OR " +
              column + ">=" + low + "))",
          {path, range.low, range.high}};
}
