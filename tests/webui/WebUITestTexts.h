#pragma once
// What the web interface's tests share: the page session they present, the
// time their fake clock starts at, and the answers they expect.
#include <cstdint>
#include <string>

inline constexpr const char* kSession = "S3SS10N";
inline const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
inline constexpr std::int64_t kNow = 1700000000;

// The answer that only reports a status.
inline std::string StatusAnswer(const std::string& status) {
  return kDeclaration + "<response status=\"" + status + "\" />";
}
