/*
 * Turns albums and their pictures into the text friends exchange, and reads such text back. A
 * sender builds the contents with Text and cuts them with Pieces; a receiver passes the joined
 * text to ReadEntries. The functions keep no state between calls, but writer and reader depend on
 * each other: ReadEntries finds attributes by scanning forward, so it needs the order in which
 * Text writes them.
 */
#include "client/AlbumContents.h"

#include <ctime>

#include "base/Text.h"
#include "shares/AlbumInfo.h"
#include "shares/MediaItem.h"

namespace album_contents {

namespace {

constexpr std::string_view kCdataEnd = "]]>";
// Four digits of year, three of the day of the year, and two each of hour, minute and second.
constexpr std::size_t kStampDigits = 13;

// The value of the attribute whose name (with its "=" and opening quote)
// is found from pos, up to the next quote; pos then stands on that closing
// quote. Nothing when either is missing. A value holds no raw quote, so a
// name found is never inside another attribute's value.
std::optional<std::string_view> NextValue(std::string_view text, std::string_view name, std::size_t& pos) {
  const std::size_t at = text.find(name, pos);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + name.size();
  const std::size_t close = text.find('"', start);
  if (close == std::string_view::npos) return std::nullopt;
  pos = close;
  return text.substr(start, close - start);
}

std::uint64_t Size(std::string_view text) {
  std::uint64_t value = 0;
  // A size that does not parse counts as 0, so it does not end the scan of the other pictures.
  return StringToUInt64(std::string(text), value) ? value : 0;
}

}  // namespace

std::string Stamp(std::int64_t time) {
  const std::time_t seconds = static_cast<std::time_t>(time);
  std::tm local{};
  char text[32];
  // A five-digit year would break the fixed width, so it is refused before formatting. 1 February
  // 2024, 03:04:05 gives "2024032030405", since that day is the 32nd of its year.
  if (time < 0 || !localtime_r(&seconds, &local) || local.tm_year + 1900 > 9999 ||
      std::strftime(text, sizeof text, "%Y%j%H%M%S", &local) != kStampDigits) {
    return std::string(kStampDigits, '0');
  }
  return text;
}

std::optional<std::int64_t> StampTime(std::string_view stamp) {
  if (stamp.size() != kStampDigits) return std::nullopt;
  for (char c : stamp) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t digits) {
    // The digits were checked above and at most four are read at a time, so stoi can neither throw
    // nor overflow.
    return std::stoi(std::string(stamp.substr(at, digits)));
  };
  const int year = number(0, 4);
  const int day = number(4, 3);
  const int hour = number(7, 2);
  const int minute = number(9, 2);
  const int second = number(11, 2);
  // The 13 zeros Stamp writes for a time it cannot show end here, as year 0. Second 60 is let
  // through for a leap second.
  if (year < 1970 || day < 1 || day > 366 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = 0;
  local.tm_mday = day;  // mktime carries the day of the year into the month
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // Lets mktime find out whether summer time applied; a fixed 0 would move summer stamps by an
  // hour.
  local.tm_isdst = -1;
  const std::time_t time = std::mktime(&local);
  if (time == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(time);
}

std::string Cdata(std::string_view text) {
  std::string out = "<![CDATA[";
  std::size_t pos = 0;
  // For "a]]>b" the loop writes "a]]" and the section break, and the rest, ">b", follows after it.
  for (std::size_t at; (at = text.find(kCdataEnd, pos)) != std::string_view::npos; pos = at + 2) {
    // "]]" ends this section, and ">" starts the next one.
    out.append(text.substr(pos, at + 2 - pos));
    out += "]]><![CDATA[";
  }
  out.append(text.substr(pos));
  return out + "]]>";
}

std::string ListText(const std::vector<AlbumInfo>& albums) {
  std::string xml = "<stub>";
  for (const AlbumInfo& album : albums) {
    // The added time goes out as a plain number, not as a stamp like the times in Text.
    xml += "<file fid=\"" + HtmlEscape(album.name) + "\" caption=\"" + HtmlEscape(album.caption) + "\" num=\"" +
           std::to_string(static_cast<unsigned>(album.count)) + "\" imageid=\"" + HtmlEscape(album.thumbnailItem) +
           "\" th_size=\"" + std::to_string(static_cast<std::uint64_t>(album.thumbnailSize)) + "\" added=\"" +
           std::to_string(album.added) + "\" />";
  }
  return xml + "</stub>";
}

std::string Text(const std::vector<std::shared_ptr<MediaItem>>& items) {
  std::string text = "<stub>";
  for (const auto& item : items) {
    const std::string name = HtmlEscape(item->GetName());
    // Keep size before th_size and mod_time before thumb_mod_time: the shorter names also match
    // the ends of the longer ones, and the reader takes the first match.
    text += "<file imageid=\"" + name + "\" name=\"" + name + "\" size=\"" + Int64ToStdString(item->GetSize()) +
            "\" th_size=\"" + Int64ToStdString(item->GetThumbnailSize()) + "\" order=\"" +
            std::to_string(item->GetPosition()) + "\" width=\"" + std::to_string(item->GetWidth()) +
            "\" height=\"" + std::to_string(item->GetHeight()) + "\" mod_time=\"" +
            Stamp(item->GetModifiedTime()) + "\" thumb_mod_time=\"" + Stamp(item->GetThumbnailTime()) + "\" >" +
            Cdata(item->GetCaption()) + "</file>\r\n";
  }
  return text + "</stub>";
}

std::vector<std::string> Pieces(const std::string& text) {
  std::vector<std::string> pieces;
  // Cuts by bytes, wherever they fall: 70,000 bytes give pieces of 32,256, 32,256 and 5,488. A
  // piece can end inside an element, so they must be joined before reading.
  for (std::size_t pos = 0; pos < text.size(); pos += kPieceBytes) pieces.push_back(text.substr(pos, kPieceBytes));
  if (pieces.empty()) pieces.emplace_back();
  return pieces;
}

std::vector<Entry> ReadEntries(std::string_view text) {
  std::vector<Entry> entries;
  std::size_t pos = 0;
  for (;;) {
    const auto id = NextValue(text, "imageid=\"", pos);
    const auto size = id ? NextValue(text, "size=\"", pos) : std::nullopt;
    const auto thumbnailSize = size ? NextValue(text, "th_size=\"", pos) : std::nullopt;
    const auto modified = thumbnailSize ? NextValue(text, "mod_time=\"", pos) : std::nullopt;
    const auto thumbnailStamp = modified ? NextValue(text, "thumb_mod_time=\"", pos) : std::nullopt;
    // An incomplete picture is dropped and those before it are kept. Each full round moves pos
    // forward, so the loop ends.
    if (!thumbnailStamp) return entries;
    entries.push_back(
        {HtmlUnescape(std::string(*id)), Size(*size), Size(*thumbnailSize), std::string(*thumbnailStamp)});
  }
}

}  // namespace album_contents
