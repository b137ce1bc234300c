#pragma once
// What the desktop's shared MIME database says of a file name and of how
// types relate: the globs2, subclasses and aliases files of each MIME folder
// ($XDG_DATA_HOME/mime, then each of $XDG_DATA_DIRS). A missing folder or
// file adds nothing; so does a line without the file's form.
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class MimeDatabase {
 public:
  // A real globs2 is tens of kilobytes; only this much of a file is read.
  static constexpr std::size_t kMaxFileBytes = 4 << 20;
  // The files Load reads in each folder: the globs, the subclasses, the aliases.
  static constexpr std::array<std::string_view, 3> kFileNames = {"globs2", "subclasses", "aliases"};
  // Longer globs are no file name pattern and are skipped.
  static constexpr std::size_t kMaxGlobBytes = 255;

  // The MIME folders the desktop reads, as absolute paths.
  static std::vector<std::string> Folders();
  // The database of those folders; empty when none can be read.
  static MimeDatabase Load(const std::vector<std::string>& folders);

  // Each adds the lines of one file's text.
  void AddGlobs(std::string_view text);
  void AddSubclasses(std::string_view text);
  void AddAliases(std::string_view text);

  // Every type with a glob that matches the name, compared without ASCII
  // case (also for globs marked case-sensitive: a type is never missed).
  std::vector<std::string> TypesOfName(std::string_view name) const;
  // True when type, once its alias is resolved, is ancestor or a subclass
  // of it at any depth.
  bool IsA(std::string_view type, std::string_view ancestor) const;

 private:
  struct Glob {
    std::string pattern;  // lower case
    std::string type;
  };
  std::string Canonical(std::string_view type) const;

  std::vector<Glob> m_globs;
  std::map<std::string, std::vector<std::string>, std::less<>> m_parents;
  std::map<std::string, std::string, std::less<>> m_aliases;
};

}  // namespace platform
