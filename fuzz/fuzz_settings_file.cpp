// The settings file and the earlier release's per-user file: any bytes are
// read without a crash, and what a read keeps survives a write and a re-read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  SettingsFile::Fields fields;
  if (SettingsFile::Decode(bytes, fields) == SettingsFile::ReadResult::kRead) {
    SettingsFile::Fields again;
    if (SettingsFile::Decode(SettingsFile::Encode(fields), again) != SettingsFile::ReadResult::kRead) __builtin_trap();
    if (again.webPort != fields.webPort || again.directPort != fields.directPort ||
        again.serverPortIndex != fields.serverPortIndex || again.noExitQuestion != fields.noExitQuestion) {
      __builtin_trap();
    }
  }
  SettingsFile::DecodeLegacyUserSettings(bytes);
  return 0;
}
