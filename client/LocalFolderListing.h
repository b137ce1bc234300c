#pragma once
// One level of the local file system as the pages' folder pickers walk it
// (choosing a folder to share, the download folder, pictures for an album):
// the places (Desktop, Documents, the home folder and the other XDG user
// folders that exist, the computer), the disks a user would pick
// from, the entries of one folder, or the user's shares, each as XML lines
// of "file" elements that the page handler wraps into its answer. Every
// folder line carries the folder's share attributes.
//
// A folder lists its sub-folders, then its files, each in natural order. It
// lists what lies in it and nothing through a link: symbolic links are never
// followed (so no loop can be walked), and pipes, sockets, devices, names
// that are not text, names never shared and, unless asked for, hidden names
// are left out. Stateless apart from its options; any thread.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/MountTable.h"

class LocalFolderListing {
 public:
  // The share attributes of a local folder (SharesDb::IsFolderSharedOrDestination); "" for an ordinary one.
  using ShareAttributes = std::function<std::string(const std::string& path)>;
  // Extensions without the dot; nothing: every file. Compared without case.
  using ExtensionFilter = std::optional<std::set<std::string>>;

  // The folders the places stand for; "" when there is none.
  struct Place {
    std::string kind;  // "home", "downloads", "music", "pictures" or "videos"
    std::string path;
  };
  struct Places {
    std::string desktop;
    std::string documents;
    std::vector<Place> others;  // listed after Documents, in this order
  };

  LocalFolderListing(ShareAttributes attributes, bool showHidden);

  // The Desktop element holding My Documents, My Computer and the Desktop's
  // own entries; without a Desktop, My Documents and My Computer alone.
  void Roots(const Places& places, std::vector<std::string>& lines, bool foldersOnly,
             const ExtensionFilter& filter) const;
  // One line per mount a user would pick (platform::IsUserMount) that is a
  // folder by its own name, in natural order of their paths.
  void Drives(const std::vector<platform::MountPoint>& mounts, std::vector<std::string>& lines) const;
  // The folder's sub-folders and (unless foldersOnly) its files that pass
  // the filter. False, with no lines, when it cannot be read.
  bool Folder(const std::string& folder, std::vector<std::string>& lines, bool foldersOnly,
              const ExtensionFilter& filter) const;
  // One line per share path, in natural order without case, the name being the path too.
  void Shares(std::vector<std::string> paths, std::vector<std::string>& lines) const;

  // Whether a file of that name passes: the text after its last dot (the
  // whole name without one), compared without ASCII case.
  static bool PassesFilter(const std::string& name, const ExtensionFilter& filter);

 private:
  std::string FolderLine(const std::string& path, const std::string& name) const;

  ShareAttributes m_attributes;
  bool m_bShowHidden;
};
