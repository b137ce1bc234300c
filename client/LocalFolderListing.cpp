/*
 * Builds the pickers' XML lines for places, disks, folders and shares. The listing methods append
 * to the caller's vector and never clear it, so several results can be joined in one answer.
 * Drives, Folder and Shares first collect Entry records, sort them with SortNaturally and only
 * then write the escaped lines. Roots nests a call of Folder inside the Desktop element. The share
 * attributes come from the callback given to the constructor.
 */
#include "client/LocalFolderListing.h"

#include <algorithm>
#include <map>

#include "base/Logger.h"
#include "base/SystemUtils.h"
#include "base/Text.h"
#include "platform/NameRules.h"
#include "platform/PathJoin.h"

namespace {

// The fid is a fixed marker and not a path, so Roots adds the line as it stands, without escaping.
constexpr const char* kComputerLine =
    "<file fid=\"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\" name=\"My Computer\" kind=\"computer\" />";

// The wide key is made once per entry, so the sort does not convert the names again at each
// comparison.
struct Entry {
  std::u16string key;  // the name as natural order reads it
  std::string name;
  std::string path;
};

// Natural order without case; names that it holds equal ("Photos" and
// "photos" are two folders here) keep a fixed order by their bytes.
void SortNaturally(std::vector<Entry>& entries) {
  // Asking in both directions shows a tie. The byte comparison then settles it, because std::sort
  // is not stable and could otherwise swap tied names between two listings.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (NaturalLess(a.key, b.key)) return true;
    if (NaturalLess(b.key, a.key)) return false;
    return a.name < b.name;
  });
}

std::string ChildPath(const std::string& folder, const std::string& name) {
  // The root already ends in a slash: "home" in "/" gives "/home", where the general form would
  // give "//home".
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The spaces around the attribute are part of the text, since Drives puts it straight after the
// share attributes. A fixed disk, or a value the switch does not name, ends up as "hdd".
const char* KindAttribute(platform::MountKind kind) {
  switch (kind) {
    case platform::MountKind::kRemovable:
      return " kind=\"removable\" ";
    case platform::MountKind::kRemote:
      return " kind=\"remote\" ";
    case platform::MountKind::kOptical:
      return " kind=\"cdrom\" ";
    case platform::MountKind::kFixed:
      break;
  }
  return " kind=\"hdd\" ";
}

}  // namespace

LocalFolderListing::LocalFolderListing(ShareAttributes attributes, bool showHidden)
    : m_attributes(std::move(attributes)), m_bShowHidden(showHidden) {}

std::string LocalFolderListing::FolderLine(const std::string& path, const std::string& name) const {
  // The callback's text goes in unescaped, so it must already be valid XML attributes. An empty
  // callback is tested for first, as calling one would throw.
  return "<file fid=\"" + XmlEscape(path) + "\" name=\"" + XmlEscape(name) + "\" " +
         (m_attributes ? m_attributes(path) : std::string()) + "/>";
}

bool LocalFolderListing::PassesFilter(const std::string& name, const ExtensionFilter& filter) {
  // No filter lets every name through, while a filter with an empty set lets none through.
  // "a.tar.gz" is compared as "gz", "README" as "readme" and "notes." as the empty text.
  if (!filter) return true;
  const std::size_t dot = name.rfind('.');
  const std::string extension = AsciiLower(dot == std::string::npos ? name : name.substr(dot + 1));
  return std::any_of(filter->begin(), filter->end(),
                     [&](const std::string& wanted) { return AsciiLower(wanted) == extension; });
}

void LocalFolderListing::Roots(const Places& places, std::vector<std::string>& lines, bool foldersOnly,
                               const ExtensionFilter& filter) const {
  // This element stays open until the end of the method, where the same test on the Desktop path
  // closes it. Both tests must agree or the XML is unbalanced.
  if (!places.desktop.empty()) {
    lines.push_back("<file fid=\"" + XmlEscape(places.desktop) + "\" name=\"Desktop\" kind=\"desktop\" >");
  }
  if (!places.documents.empty()) {
    lines.push_back("<file fid=\"" + XmlEscape(places.documents) + "\" name=\"My Documents\" kind=\"documents\" />");
  }
  for (const Place& place : places.others) {
    // The kind is written without escaping, so it must be one of the plain words listed at Place.
    lines.push_back("<file fid=\"" + XmlEscape(place.path) + "\" kind=\"" + place.kind + "\" />");
  }
  lines.push_back(kComputerLine);
  if (!places.desktop.empty()) {
    // The result is not needed: when the Desktop cannot be read, Folder adds no lines and the
    // element is still closed.
    Folder(places.desktop, lines, foldersOnly, filter);
    lines.push_back("</file>");
  }
}

void LocalFolderListing::Drives(const std::vector<platform::MountPoint>& mounts,
                                std::vector<std::string>& lines) const {
  // A later mount on the same place hides the earlier one.
  std::map<std::string, platform::MountKind> kinds;
  for (const platform::MountPoint& mount : mounts) {
    // A bind-mounted file, or a disk below a link, is no folder to pick.
    if (platform::IsUserMount(mount) && platform::IsCanonicalFolder(mount.path)) {
      kinds[mount.path] = platform::KindOfMount(mount);
    }
  }
  std::vector<Entry> drives;
  // The map has one key per path, so a place mounted twice gives one drive line, with the kind of
  // the last mount that passed the checks.
  for (const auto& [path, kind] : kinds) drives.push_back({Utf8ToWide(path), path, path});
  SortNaturally(drives);
  for (const Entry& drive : drives) {
    lines.push_back("<file fid=\"" + XmlEscape(drive.path) + "\" name=\"Drive " + XmlEscape(drive.path) + "\" " +
                    (m_attributes ? m_attributes(drive.path) : std::string()) + KindAttribute(kinds[drive.path]) +
                    "/>");
  }
}

bool LocalFolderListing::Folder(const std::string& folder, std::vector<std::string>& lines, bool foldersOnly,
                                const ExtensionFilter& filter) const {
  ShareFileFind find;
  if (!find.FindFile(folder)) {
    Log("LOCAL: the folder " + folder + " cannot be listed");
    return false;
  }
  std::vector<Entry> folders;
  std::vector<Entry> files;
  std::size_t links = 0;
  std::size_t unreadable = 0;
  while (find.FindNextFile()) {
    // Entries dropped here come before the two counters, so the log line below does not mention
    // them.
    if (IsSkippedFindEntry(find, m_bShowHidden)) continue;
    // Never followed: what a link leads to is not in this folder, and may hold it.
    if (find.IsSymbolicLink()) {
      ++links;
      continue;
    }
    const std::string& name = find.GetFileName();
    // A page could neither show such a name nor ask for it again.
    if (!platform::IsSafePathComponent(name)) {
      ++unreadable;
      continue;
    }
    // The filter applies to files alone. Folders are listed whatever their names, so that a user
    // can walk down to matching files. With foldersOnly, files are not even collected.
    if (find.IsDirectory()) {
      folders.push_back({Utf8ToWide(name), name, ChildPath(folder, name)});
    } else if (!foldersOnly && PassesFilter(name, filter)) {
      files.push_back({Utf8ToWide(name), name, ChildPath(folder, name)});
    }
  }
  find.Close();
  if (links > 0 || unreadable > 0) {
    Log("LOCAL: " + folder + ": " + std::to_string(links) + " symbolic links and " + std::to_string(unreadable) +
        " names that are not text are not listed");
  }
  SortNaturally(folders);
  SortNaturally(files);
  for (const Entry& entry : folders) lines.push_back(FolderLine(entry.path, entry.name));
  for (const Entry& entry : files) {
    // A file line carries path where a folder line carries fid, and it has no share attributes.
    lines.push_back("<file name=\"" + XmlEscape(entry.name) + "\" path=\"" + XmlEscape(entry.path) + "\" />");
  }
  return true;
}

void LocalFolderListing::Shares(std::vector<std::string> paths, std::vector<std::string>& lines) const {
  std::vector<Entry> shares;
  shares.reserve(paths.size());
  // The key is made from the whole path, so shares sort by where they lie and not by their last
  // folder name. Duplicate paths give duplicate lines.
  for (std::string& path : paths) shares.push_back({Utf8ToWide(path), path, path});
  SortNaturally(shares);
  for (const Entry& share : shares) lines.push_back(FolderLine(share.path, share.path));
}
