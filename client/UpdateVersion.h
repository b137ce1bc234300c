#pragma once
// Versions ("0.87") compare as numbers field by dotted field, so "0.100" is
// newer than "0.87"; builds ("5016") compare as numbers. A version or build
// that is not made of decimal fields is never newer.
#include <string_view>

// True when (version, build) is newer than (runningVersion, runningBuild).
bool IsNewerVersion(std::string_view version, std::string_view build, std::string_view runningVersion,
                    std::string_view runningBuild);
