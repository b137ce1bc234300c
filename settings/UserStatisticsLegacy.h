#pragma once
// The statistics file of earlier releases ("statistics.dat" in the user
// folder), read once when a user's statistics have no schema version yet.
// Little-endian: a length-prefixed header "<magic>_<version>", the counters,
// two lists that are skipped, and for version 2 the share figures and the
// counts per way of transfer.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct UserStatisticsLegacy {
  static constexpr int kMagic = 65244;

  enum class ParseResult {
    kOk,
    kWrongFormat,  // not a statistics file of a known version
    kDamaged,      // a length, count or value does not fit the file
  };

  int version = 0;
  std::int64_t lastReset = 0;
  std::uint64_t bytesDownloaded = 0;
  std::uint64_t bytesUploaded = 0;
  std::uint32_t filesDownloaded = 0;
  std::uint32_t filesUploaded = 0;
  std::uint32_t timesBrowsed = 0;
  std::uint32_t timesStarted = 0;
  std::uint32_t loginCount = 0;
  std::int64_t loginTime = 0;
  std::int64_t lastLogout = 0;
  double totalOnline = 0.0;
  std::int64_t sessionStart = 0;
  std::int64_t lastSessionEnd = 0;
  std::uint32_t imSent = 0;
  std::uint32_t imReceived = 0;
  std::uint32_t photosVideosViewed = 0;
  // Version 2 only.
  std::uint32_t sharedFolders = 0;
  std::uint32_t sharedFiles = 0;
  std::uint32_t shareStatsWithPublic = 0;
  std::uint32_t searchCount = 0;
  std::array<std::uint32_t, 3> downloadMethod{};
  std::array<std::uint32_t, 4> uploadMethod{};

  // Reads only within `bytes`; on failure `problem` says what was wrong and
  // the fields are not to be used.
  static ParseResult Parse(std::string_view bytes, UserStatisticsLegacy& out, std::string& problem);
};
