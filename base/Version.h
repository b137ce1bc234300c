#pragma once
// The client's version texts. CMakeLists.txt sets them once
// (QUORVEL_VERSION_TEXT, QUORVEL_BUILD_TEXT); this is how the code reads
// them: at sign-in, in the web server's "Server" and the relay's
// "User-Agent" headers, in the pages' template paths ("/<version>/...") and
// in the log's first lines.

// "0.87": what the service and friends see as the version.
extern const char* const kClientVersion;
// "5016": the build of that version.
extern const char* const kBuildNumber;
