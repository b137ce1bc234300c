/*
 * Builds transfer names from marks and reads them back by searching for those marks.
 * TransferKindOfName and the two tests look for a mark anywhere in the name, while
 * ParseAlbumTransferName also needs the marks in order.
 */
#include "transfer/TransferNames.h"

#include "transfer/TransferTypes.h"

namespace {

constexpr std::string_view kAlbumMark = "::A";
constexpr std::string_view kItemMark = "::N";
constexpr std::string_view kThumbnailMark = "::TH";

}  // namespace

std::string MakeAlbumTransferName(const std::string& album, const std::string& item, bool thumbnail) {
  std::string name = std::string(kAlbumMark) + album + std::string(kItemMark) + item;
  if (thumbnail) name += kThumbnailMark;
  return name;
}

bool ParseAlbumTransferName(std::string_view name, AlbumTransferName& out) {
  const std::size_t album = name.find(kAlbumMark);
  if (album == std::string_view::npos) return false;
  const std::size_t item = name.find(kItemMark, album + kAlbumMark.size());
  if (item == std::string_view::npos) return false;
  const std::string_view rest = name.substr(item + kItemMark.size());
  const std::size_t thumbnail = rest.find(kThumbnailMark);
  // For "::Atrip::Nsea.jpg::TH" album is 0 and item is 7: the album is the 7 - 0 - 3 = 4
  // characters "trip", the item "sea.jpg", and thumbnail is true. Without "::TH" the find gives
  // npos and substr takes the whole rest.
  out.album = std::string(name.substr(album + kAlbumMark.size(), item - album - kAlbumMark.size()));
  out.item = std::string(rest.substr(0, thumbnail));
  out.thumbnail = thumbnail != std::string_view::npos;
  return true;
}

bool IsAlbumTransferName(std::string_view name) { return name.find(kAlbumMark) != std::string_view::npos; }

bool IsThumbnailTransferName(std::string_view name) { return name.find(kThumbnailMark) != std::string_view::npos; }

int TransferKindOfName(std::string_view name) {
  return IsAlbumTransferName(name) ? kTransferKindAlbumItem : kTransferKindFile;
}

std::string PartialFileName(const std::string& name) { return name + kPartialFileSuffix; }
