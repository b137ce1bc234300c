/*
 * Defines the version and build texts from macros the build supplies.
 */
#include "base/Version.h"

const char* const kClientVersion = QUORVEL_VERSION_TEXT;
const char* const kBuildNumber = QUORVEL_BUILD_TEXT;
