/*
 * Turns passwd text into account records: the reader takes the file line by line, the parser
 * accepts or drops each line, and the lookup searches the finished list. A malformed line costs
 * only that one account, and an unreadable file gives an empty list with a log message.
 */
#include "installer_plugin/SystemUsers.h"

#include <charconv>
#include <fstream>
#include <limits>

#include "installer_plugin/InstallerLog.h"

namespace {

constexpr std::size_t kMaxPasswdBytes = 1024 * 1024;

template <typename Id>
bool ParseId(std::string_view text, Id& id) {
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole field must be a number that fits: 1000x is refused, and so is 4294967296 for a
  // 32-bit id, which the cast below would otherwise turn into 0, the id of root.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      value > std::numeric_limits<Id>::max()) {
    return false;
  }
  id = static_cast<Id>(value);
  return true;
}

}  // namespace

std::optional<SystemUser> ParsePasswdLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#' || line.front() == '+' || line.front() == '-') return std::nullopt;
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = line.find(':', start);
    fields.push_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    // An eighth field already proves the line malformed, so splitting stops there.
    if (colon == std::string_view::npos || fields.size() > 7) break;
    start = colon + 1;
  }
  if (fields.size() != 7 || fields[0].empty()) return std::nullopt;
  SystemUser user;
  if (!ParseId(fields[2], user.uid) || !ParseId(fields[3], user.gid)) return std::nullopt;
  user.name = fields[0];
  user.home = fields[5];
  user.shell = fields[6];
  return user;
}

std::vector<SystemUser> ReadSystemUsers(const std::string& root) {
  std::vector<SystemUser> users;
  const std::string path = root + "/etc/passwd";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    InstallerLog("cannot read " + path + "; no user's client is looked for");
    return users;
  }
  std::size_t read = 0;
  std::string line;
  while (read < kMaxPasswdBytes && std::getline(in, line)) {
    // The extra 1 stands for the newline. The limit is tested before each read, so a line that
    // crosses it is still taken whole.
    read += line.size() + 1;
    if (auto user = ParsePasswdLine(line)) users.push_back(std::move(*user));
  }
  return users;
}

// Where accounts share a uid, the one listed first wins.
std::optional<SystemUser> FindSystemUser(const std::vector<SystemUser>& users, uid_t uid) {
  for (const SystemUser& user : users) {
    if (user.uid == uid) return user;
  }
  return std::nullopt;
}
