// The folder pickers' lists (LocalFolderListing) with what the user's
// database knows of each folder: whether it is shared, has grants, or is
// the download folder. The shares and the download folder are read once per
// list, so a folder of thousands of sub-folders costs no query per line.
#include <set>
#include <utility>

#include "base/Logger.h"
#include "client/KyCore.h"
#include "platform/Env.h"
#include "platform/MountTable.h"
#include "platform/PathJoin.h"
#include "shares/SharesDb.h"
#include "storage/Database.h"
#include "webui/SharingView.h"

namespace {

// The place's folder by its own name when it exists, so that what the
// pickers list below it has clean names too; "" otherwise.
std::string PlaceFolder(platform::Folder which) {
  return platform::CanonicalFolder(platform::GetEnv().GetFolder(which)).value_or("");
}

}  // namespace

LocalFolderListing KyCore::FolderListing() {
  SharesDb* shares = OpenTable<SharesDb>();
  if (!shares) return LocalFolderListing({}, false);
  std::vector<std::string> shared;
  if (!shares->GetSharedFolders(&shared)) Log("LOCAL: the shares could not be read; folders show no share marks");
  std::set<std::string> marked(shared.begin(), shared.end());
  const std::string toMe = ToMeFolder();
  if (!toMe.empty()) marked.insert(toMe);
  return LocalFolderListing(
      [shares, marked = std::move(marked)](const std::string& path) {
        return marked.count(path) != 0 ? shares->IsFolderSharedOrDestination(path) : std::string();
      },
      GetShowHidden() != 0);
}

void KyCore::GetLocalRootsXml(std::vector<std::string>& lines, bool foldersOnly, const ExtensionFilter& filter) {
  LocalFolderListing::Places places;
  places.desktop = PlaceFolder(platform::Folder::Desktop);
  places.documents = PlaceFolder(platform::Folder::Documents);
  static constexpr std::pair<platform::Folder, const char*> kOthers[] = {
      {platform::Folder::Home, "home"},         {platform::Folder::Downloads, "downloads"},
      {platform::Folder::Music, "music"},       {platform::Folder::Pictures, "pictures"},
      {platform::Folder::Videos, "videos"}};
  // Each folder once: xdg-user-dirs points the folders a user does without at the home folder.
  std::set<std::string> listed{places.desktop, places.documents};
  for (const auto& [which, kind] : kOthers) {
    std::string path = PlaceFolder(which);
    if (!path.empty() && listed.insert(path).second) places.others.push_back({kind, std::move(path)});
  }
  FolderListing().Roots(places, lines, foldersOnly, filter);
}

bool KyCore::GetLocalFoldersXml(const std::string& folder, std::vector<std::string>& lines, bool foldersOnly,
                                const ExtensionFilter& filter) {
  if (folder == SharingView::kComputerId) {
    FolderListing().Drives(platform::ReadMountTable(), lines);
    return true;
  }
  if (!platform::IsCanonicalFolder(folder)) {
    Log("LOCAL: " + LogExcerpt(folder) + " is no folder by its own name; not listed");
    return false;
  }
  return FolderListing().Folder(folder, lines, foldersOnly, filter);
}

bool KyCore::GetSharesXml(const std::string& name, std::vector<std::string>& lines, bool byUser) {
  SharesDb* shares = OpenTable<SharesDb>();
  if (!shares) return false;
  std::vector<std::string> paths;
  const bool read =
      name.empty() ? shares->GetSharedFolders(&paths) : shares->GetSharedFoldersForUser(&paths, name, byUser);
  if (!read) {
    Log("LOCAL: the shares could not be read for the share list");
    return false;
  }
  FolderListing().Shares(std::move(paths), lines);
  return true;
}
