#pragma once
// An album's contents as friends send them to each other: one element a
// picture between "<stub>" and "</stub>",
//   <file imageid="I" name="I" size="S" th_size="T" order="O" width="W"
//         height="H" mod_time="M" thumb_mod_time="U" ><![CDATA[caption]]></file>\r\n
// with the names escaped for HTML, the sizes 64-bit decimals and the two
// times 13-digit local-time stamps ("%Y%j%H%M%S", which order as numbers).
// The caption stands raw in its CDATA section; a "]]>" inside it is split
// over two sections so it cannot end the first. The text travels in pieces
// of kPieceBytes. The receiver scans the text (not as XML, so any input
// ends) for what it needs to fetch the thumbnails.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MediaItem;
struct AlbumInfo;

namespace album_contents {

inline constexpr std::size_t kPieceBytes = 32256;
// A received album's contents are never longer than this, unpacked.
inline constexpr std::uint64_t kMaxBytes = 16 * 1024 * 1024;

// The 13-digit stamp of a time (seconds since 1970) in local time; 13
// zeros for a time the calendar cannot show.
std::string Stamp(std::int64_t time);
// The instant a stamp names, read as local time; nothing for anything but
// 13 digits naming a real day of a year.
std::optional<std::int64_t> StampTime(std::string_view stamp);
// "<![CDATA[" text "]]>", with every "]]>" of the text written "]]]]><![CDATA[>".
std::string Cdata(std::string_view text);

// The album list a browse answer carries: one element an album, no line
// breaks, "<file fid= caption= num= imageid= th_size= added= />" with the
// texts HTML-escaped.
std::string ListText(const std::vector<AlbumInfo>& albums);

// The whole text for the items, in their order.
std::string Text(const std::vector<std::shared_ptr<MediaItem>>& items);
// The text cut into pieces of kPieceBytes (the last shorter); one piece at least.
std::vector<std::string> Pieces(const std::string& text);

// What the receiver reads of one picture.
struct Entry {
  std::string imageId;  // unescaped
  std::uint64_t size = 0;
  std::uint64_t thumbnailSize = 0;
  std::string thumbnailStamp;
};
// The pictures the text names, in order; the scan ends at the first one
// that lacks an attribute or its closing quote.
std::vector<Entry> ReadEntries(std::string_view text);

}  // namespace album_contents
