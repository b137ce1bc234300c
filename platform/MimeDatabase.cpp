/*
 * Reads the text files of the shared MIME database and answers two questions: which types a file
 * name may have, and whether one type is a kind of another. Load gathers the globs, parents and
 * aliases of each folder into one set of tables; TypesOfName and IsA then only read them. Lines
 * that do not have the expected form are skipped, and limits on file size, glob length and visited
 * types bound the work.
 */
#include "platform/MimeDatabase.h"

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "platform/AsciiCase.h"
#include "platform/Folders.h"

namespace platform {
namespace {

// Enough for any real set of data folders; a longer list is cut.
constexpr std::size_t kMaxFolders = 32;
// Subclass chains are a few levels deep; a loop or a hostile chain ends here.
constexpr std::size_t kMaxTypesVisited = 256;

// At most kMaxFileBytes of the file; "" when it cannot be read.
std::string ReadPrefix(const std::string& path) {
  // O_NONBLOCK lets open return at once on a pipe that has no writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text;
  char buffer[65536];
  while (text.size() < MimeDatabase::kMaxFileBytes) {
    const ssize_t got = read(fd, buffer, std::min(sizeof buffer, MimeDatabase::kMaxFileBytes - text.size()));
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

// Calls each(line) for every line that is neither empty nor a comment.
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // The line is a view into text, so what a callback keeps must be copied.
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.front() != '#') each(line);
  }
}

// A "[...]" class at pattern[at]: false when it is not closed (the "[" is
// then a plain character); else whether c is in it and where it ends.
bool MatchClass(std::string_view pattern, std::size_t at, char c, bool& in, std::size_t& next) {
  std::size_t i = at + 1;
  const bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  bool found = false;
  // A "]" right after the opening "[" or "[!" is a member and not the end, so "[]a]" matches "]"
  // or "a".
  for (bool first = true; i < pattern.size(); first = false) {
    if (pattern[i] == ']' && !first) {
      in = found != negate;
      next = i + 1;
      return true;
    }
    // A "-" just before the closing bracket is a plain character: "[a-]" matches "a" or "-".
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      found = found || (pattern[i] <= c && c <= pattern[i + 2]);
      i += 3;
    } else {
      found = found || pattern[i] == c;
      ++i;
    }
  }
  return false;
}

// Shell-style glob ("*", "?", "[...]") over the whole name. Each "*"
// resumes one place further on a mismatch, so the work is at most the
// product of the two lengths, whatever the pattern.
bool GlobMatches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  // Only the latest "*" is remembered. With "*ab" on "aab" the star first takes nothing, "a"
  // matches and "b" fails against the second "a"; the star then takes one character, and "ab"
  // matches the rest.
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      if (pattern[p] == '*') {
        starP = ++p;
        starN = n;
        continue;
      }
      bool match = false;
      std::size_t next = p + 1;
      if (pattern[p] == '?') {
        match = true;
      } else if (pattern[p] != '[' || !MatchClass(pattern, p, name[n], match, next)) {
        // MatchClass leaves next alone when the class is not closed, so it still points one past
        // the "[".
        match = pattern[p] == name[n];
      }
      if (match) {
        p = next;
        ++n;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    p = starP;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The two words of a "first second" line, or false.
bool TwoWords(std::string_view line, std::string_view& first, std::string_view& second) {
  const std::size_t space = line.find(' ');
  // The words must be parted by exactly one space: with two, the second word would start with a
  // space and the line is refused below.
  if (space == 0 || space == std::string_view::npos || space + 1 >= line.size()) return false;
  first = line.substr(0, space);
  second = line.substr(space + 1);
  return second.find(' ') == std::string_view::npos;
}

}  // namespace

std::vector<std::string> MimeDatabase::Folders() {
  std::vector<std::string> bases;
  const std::string dataHome = XdgBaseFolder("XDG_DATA_HOME", ".local/share");
  if (!dataHome.empty()) bases.push_back(dataHome);
  std::string dataDirs = EnvOrEmpty("XDG_DATA_DIRS");
  if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
  std::string_view rest(dataDirs);
  while (!rest.empty() && bases.size() < kMaxFolders) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Relative and empty entries are skipped: "share::/opt/share" adds just "/opt/share".
    if (!dir.empty() && dir.front() == '/') bases.emplace_back(dir);
  }
  std::vector<std::string> folders;
  for (const std::string& base : bases) folders.push_back(base + "/mime");
  return folders;
}

MimeDatabase MimeDatabase::Load(const std::vector<std::string>& folders) {
  MimeDatabase database;
  for (const std::string& folder : folders) {
    const std::string base = folder + "/";
    // A file that cannot be read gives "" and so adds nothing.
    database.AddGlobs(ReadPrefix(base + std::string(kFileNames[0])));
    database.AddSubclasses(ReadPrefix(base + std::string(kFileNames[1])));
    database.AddAliases(ReadPrefix(base + std::string(kFileNames[2])));
  }
  return database;
}

void MimeDatabase::AddGlobs(std::string_view text) {
  // weight:type:glob[:flags[:...]]
  ForEachLine(text, [this](std::string_view line) {
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) return;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos || second == first + 1) return;
    const std::string_view type = line.substr(first + 1, second - first - 1);
    const std::string_view rest = line.substr(second + 1);
    // The weight and the flags are not used: "50:text/x-c++src:*.C:cs" is kept as "*.c" with type
    // text/x-c++src, since names are compared in lower case.
    const std::string_view glob = rest.substr(0, rest.find(':'));
    if (glob.empty() || glob.size() > kMaxGlobBytes || glob == "__NOGLOBS__") return;
    m_globs.push_back({AsciiLower(glob), std::string(type)});
  });
}

void MimeDatabase::AddSubclasses(std::string_view text) {
  ForEachLine(text, [this](std::string_view line) {
    std::string_view child, parent;
    // A type may have several parents, from one folder or from many.
    if (TwoWords(line, child, parent)) m_parents[std::string(child)].emplace_back(parent);
  });
}

void MimeDatabase::AddAliases(std::string_view text) {
  ForEachLine(text, [this](std::string_view line) {
    std::string_view alias, canonical;
    if (TwoWords(line, alias, canonical)) m_aliases.emplace(alias, canonical);
  });
}

// Types come in the order their globs were loaded, and a type appears again for each further glob
// that matches. The list is empty when none does.
std::vector<std::string> MimeDatabase::TypesOfName(std::string_view name) const {
  const std::string lower = AsciiLower(name);
  std::vector<std::string> types;
  for (const Glob& glob : m_globs) {
    if (GlobMatches(glob.pattern, lower)) types.push_back(glob.type);
  }
  return types;
}

std::string MimeDatabase::Canonical(std::string_view type) const {
  const auto alias = m_aliases.find(type);
  return alias == m_aliases.end() ? std::string(type) : alias->second;
}

// Walks up the parents depth-first with aliases resolved at each step. A type counts as its own
// ancestor, even when the database is empty.
bool MimeDatabase::IsA(std::string_view type, std::string_view ancestor) const {
  const std::string target = Canonical(ancestor);
  std::vector<std::string> pending{Canonical(type)};
  std::set<std::string> seen;
  while (!pending.empty() && seen.size() < kMaxTypesVisited) {
    const std::string current = pending.back();
    pending.pop_back();
    if (current == target) return true;
    // If a has parent b and b has parent a, the second visit to a stops here, so the walk ends
    // with false unless the target was met.
    if (!seen.insert(current).second) continue;
    const auto parents = m_parents.find(current);
    if (parents == m_parents.end()) continue;
    for (const std::string& parent : parents->second) pending.push_back(Canonical(parent));
  }
  return false;
}

}  // namespace platform
