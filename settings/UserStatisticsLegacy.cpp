/*
 * Decodes an older statistics file in one forward pass over a ByteReader: header, counters, two
 * lists and, for version 2, the share figures. Nothing seeks, so each stage depends on the one
 * before having consumed exactly its own bytes. The first short read or implausible value ends the
 * parse with a reason in problem, and kOk means that every field the version calls for was read.
 */
#include "settings/UserStatisticsLegacy.h"

#include <charconv>
#include <cmath>

#include "base/ByteReader.h"

namespace {

// "<magic>_<version>"; what follows the version (a terminator) is ignored.
bool ParseHeader(std::string_view header, int& magic, int& version) {
  const char* begin = header.data();
  const char* end = begin + header.size();
  auto first = std::from_chars(begin, end, magic);
  // first.ptr == end is tested before the dereference, as a string_view need not have a readable
  // byte after it. "65244_2" gives magic 65244 and version 2.
  if (first.ec != std::errc() || first.ptr == end || *first.ptr != '_') return false;
  auto second = std::from_chars(first.ptr + 1, end, version);
  return second.ec == std::errc();
}

// A count followed by that many (length, text, number) entries; only checked and skipped.
bool SkipList(ByteReader& reader) {
  // With 20 bytes left, 20 / 8 = 2, so a count of 3 is refused before the loop.
  std::uint32_t count = 0;
  if (!reader.U32(count)) return false;
  // Each entry takes at least 8 bytes: reject lying counts before looping over them.
  if (count > reader.Left() / 8) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    std::uint32_t number = 0;
    std::string_view text;
    if (!reader.U32(length) || !reader.Bytes(length, text) || !reader.U32(number)) return false;
  }
  return true;
}

}  // namespace

UserStatisticsLegacy::ParseResult UserStatisticsLegacy::Parse(std::string_view bytes, UserStatisticsLegacy& out,
                                                              std::string& problem) {
  // Starts from defaults, so a version 1 file leaves the version 2 fields at zero.
  out = UserStatisticsLegacy{};
  ByteReader reader(bytes);
  auto damaged = [&](const char* what) {
    problem = what;
    return ParseResult::kDamaged;
  };

  std::uint32_t headerLength = 0;
  std::string_view header;
  if (!reader.U32(headerLength)) return damaged("no header");
  if (!reader.Bytes(headerLength, header)) return damaged("header longer than the file");
  int magic = 0;
  if (!ParseHeader(header, magic, out.version) || magic != kMagic || (out.version != 1 && out.version != 2)) {
    problem = "unknown header";
    return ParseResult::kWrongFormat;
  }

  // && reads left to right and stops at the first failure, so the order here is the file's layout;
  // swapping two reads would misplace their values.
  bool ok = reader.I32(out.lastReset) && reader.U64(out.bytesDownloaded) && reader.U64(out.bytesUploaded) &&
            reader.U32(out.filesDownloaded) && reader.U32(out.filesUploaded) && reader.U32(out.timesBrowsed) &&
            reader.U32(out.timesStarted) && reader.U32(out.loginCount) && reader.I32(out.loginTime) &&
            reader.I32(out.lastLogout) && reader.Double(out.totalOnline) && reader.I32(out.sessionStart) &&
            reader.I32(out.lastSessionEnd) && reader.U32(out.imSent) && reader.U32(out.imReceived) &&
            reader.U32(out.photosVideosViewed);
  if (!ok) return damaged("counters cut short");
  // isfinite is needed as well as the sign test, because NaN < 0 is false.
  if (!std::isfinite(out.totalOnline) || out.totalOnline < 0) return damaged("time on line is not a duration");
  // The lists are walked although their contents are dropped: the version 2 figures begin where
  // the second one ends.
  if (!SkipList(reader) || !SkipList(reader)) return damaged("a list does not fit the file");

  if (out.version == 2) {
    ok = reader.U32(out.sharedFolders) && reader.U32(out.sharedFiles) && reader.U32(out.shareStatsWithPublic) &&
         reader.U32(out.searchCount);
    for (auto& count : out.downloadMethod) ok = ok && reader.U32(count);
    for (auto& count : out.uploadMethod) ok = ok && reader.U32(count);
    if (!ok) return damaged("share figures cut short");
  }
  return ParseResult::kOk;
}
