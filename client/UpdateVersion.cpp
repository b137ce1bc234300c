/*
 * Decides whether an offered version and build are newer than the running ones. Fields splits a
 * version into numbers and Number parses each part, or a build, giving nothing for malformed text.
 */
#include "client/UpdateVersion.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace {

// Nine digits reach at most 999999999, which fits a uint32 without overflow.
constexpr std::size_t kMaxFieldDigits = 9;
constexpr std::size_t kMaxFields = 8;

std::optional<std::uint32_t> Number(std::string_view text) {
  if (text.empty() || text.size() > kMaxFieldDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

std::optional<std::vector<std::uint32_t>> Fields(std::string_view version) {
  std::vector<std::uint32_t> fields;
  for (;;) {
    const std::size_t dot = version.find('.');
    const auto field = Number(version.substr(0, dot));
    if (!field || fields.size() == kMaxFields) return std::nullopt;
    fields.push_back(*field);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  // Trailing zero fields say nothing: "1.0" is "1".
  while (fields.size() > 1 && fields.back() == 0) fields.pop_back();
  return fields;
}

}  // namespace

bool IsNewerVersion(std::string_view version, std::string_view build, std::string_view runningVersion,
                    std::string_view runningBuild) {
  const auto offered = Fields(version);
  const auto running = Fields(runningVersion);
  if (!offered || !running) return false;
  // Vectors compare from the first field on, so {0, 100} is above {0, 87} and {1, 0, 1} above {1}.
  // The builds matter only when the versions are equal, and an equal build is not newer.
  if (*offered != *running) return *offered > *running;
  const auto offeredBuild = Number(build);
  const auto runningBuildNumber = Number(runningBuild);
  return offeredBuild && runningBuildNumber && *offeredBuild > *runningBuildNumber;
}
