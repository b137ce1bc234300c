// The statistics file of earlier releases lies in the user folder and may be
// damaged or forged; parsing it must stay inside the bytes whatever they claim.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/UserStatisticsLegacy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UserStatisticsLegacy out;
  std::string problem;
  auto result = UserStatisticsLegacy::Parse(std::string_view(reinterpret_cast<const char*>(data), size), out, problem);
  if (result == UserStatisticsLegacy::ParseResult::kOk && (out.version < 1 || out.version > 2)) std::abort();
  if (result != UserStatisticsLegacy::ParseResult::kOk && problem.empty()) std::abort();
  return 0;
}
