#pragma once
// The names the queue and the history give what they transfer. A file is
// its path below the friend's share root, folders joined with backslashes;
// an album item is "::A" + album + "::N" + item, followed by "::TH" when
// the item's thumbnail is wanted rather than the item.
#include <string>
#include <string_view>

struct AlbumTransferName {
  std::string album;
  std::string item;
  bool thumbnail = false;
};

// An album item's name.
std::string MakeAlbumTransferName(const std::string& album, const std::string& item, bool thumbnail);
// False unless the name holds both "::A" and "::N" (in that order).
bool ParseAlbumTransferName(std::string_view name, AlbumTransferName& out);
// A name holding "::A" is an album item; any other a file.
bool IsAlbumTransferName(std::string_view name);
bool IsThumbnailTransferName(std::string_view name);
// kTransferKindAlbumItem or kTransferKindFile.
int TransferKindOfName(std::string_view name);
// The name of a file's partial download: name + ".!qv".
std::string PartialFileName(const std::string& name);
