#pragma once
// The updater's state file "update.dat": little-endian int32 values and
// strings (an int32 byte count, then the bytes, no terminator), in this
// order: last check, mode, scheduled weekday, installer file, latest
// version, latest build, installer waiting. The mode is written and
// ignored when read.
#include <cstdint>
#include <string>

struct UpdateState {
  std::int32_t lastCheck = 0;
  std::int32_t mode = 2;  // download without asking, ask before installing
  std::int32_t scheduledWeekday = 0;  // 1 (Sunday) to 7; 0 until set
  std::string installerFile;          // one safe file name, or empty
  std::string latestVersion = "0";
  std::string latestBuild = "0";
  bool installerWaiting = false;

  std::string Serialize() const;
  // Reads what the bytes hold on top of the current values; false (the
  // fields read so far kept) when they end early or hold a bad length. An
  // installer file name that is not one safe path component is dropped.
  bool Parse(const std::string& bytes);
};
