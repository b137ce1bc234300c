// Paths below the download folder built from what friends send: a file's
// path in a friend's listing, the friend's nick, and the album item named in
// a friend's transfer ("::A" album "::N" picture ["::TH"]), joined as the
// client joins them for a picture of a friend's album. Whatever the names,
// every path given lies below the download folder, every folder made is made
// there (not through the link in it that leads out, nor in the folder beside
// it), and an accepted relative path joins back from its components. An
// album item's name reads back as it was made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/DownloadPaths.h"
#include "fuzz/FuzzWorkFolder.h"
#include "platform/NameRules.h"
#include "transfer/TransferNames.h"

namespace {

struct Folders {
  std::string toMe;
  std::string beside;
};

// work/to-me (the download folder, with "out" -> work/beside in it) and work/beside.
Folders MakeFolders() {
  const std::string work = FuzzWorkFolder();
  Folders folders{work + "/to-me", work + "/beside"};
  std::filesystem::remove_all(folders.toMe);
  std::filesystem::remove_all(folders.beside);
  std::filesystem::create_directories(folders.toMe);
  std::filesystem::create_directories(folders.beside);
  std::filesystem::create_directory_symlink(folders.beside, folders.toMe + "/out");
  return folders;
}

bool Below(const std::string& path, const std::string& root) {
  return path.size() > root.size() + 1 && path.compare(0, root.size() + 1, root + "/") == 0;
}

void CheckMade(const Folders& folders, const std::vector<std::string>& components) {
  const std::optional<std::string> joined = JoinDownloadPath(folders.toMe, components);
  const std::optional<std::string> made = MakeDownloadFolders(folders.toMe, components);
  // A level may fail to be made (a name too long for the disk); a path given is the joined one.
  if (!made) return;
  if (made != joined) std::abort();
  if (!Below(*made, folders.toMe)) std::abort();
  std::string expected = folders.toMe;
  for (const std::string& component : components) expected += "/" + component;
  if (*made != expected) std::abort();
  // Only the folders of the path's own levels: nothing beside, nothing through the link.
  if (!std::filesystem::is_empty(folders.beside)) std::abort();
  if (!std::filesystem::is_directory(std::filesystem::path(*made).parent_path())) std::abort();
}

// The components the client makes a friend's album picture's path of.
std::vector<std::string> AlbumPictureComponents(const std::string& nick, const AlbumTransferName& parts) {
  const std::size_t separator = parts.item.rfind('\\');
  const std::string name = separator == std::string::npos ? parts.item : parts.item.substr(separator + 1);
  return {"Albums", nick, parts.album, parts.thumbnail ? "thumb_" + name + ".jpg" : name};
}

bool HasMark(const std::string& text) {
  for (const char* mark : {"::A", "::N", "::TH"}) {
    if (text.find(mark) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The friend's file path, its nick and an album item's transfer name, separated by NUL.
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() < 2) {
    const std::size_t end = input.find('\0', start);
    if (end == std::string::npos) break;
    parts.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  parts.push_back(input.substr(std::min(start, input.size())));
  while (parts.size() < 3) parts.emplace_back();
  const std::string& relative = parts[0];
  const std::string& nick = parts[1];
  const std::string& transferName = parts[2];

  const Folders folders = MakeFolders();
  if (const auto components = SplitDownloadPath(relative)) {
    std::string joined;
    for (const std::string& component : *components) {
      if (!platform::IsSafeDownloadName(component)) std::abort();
      joined += (joined.empty() ? "" : "\\") + component;
    }
    std::string backslashed = relative;
    for (char& c : backslashed) {
      if (c == '/') c = '\\';
    }
    if (joined != backslashed) std::abort();
    CheckMade(folders, *components);
  }

  AlbumTransferName item;
  if (ParseAlbumTransferName(transferName, item)) {
    if (!HasMark(item.album) && !HasMark(item.item)) {
      AlbumTransferName again;
      if (!ParseAlbumTransferName(MakeAlbumTransferName(item.album, item.item, item.thumbnail), again) ||
          again.album != item.album || again.item != item.item || again.thumbnail != item.thumbnail) {
        std::abort();
      }
    }
    CheckMade(folders, AlbumPictureComponents(nick, item));
  }
  return 0;
}
