#pragma once
// ASCII case folding at the bottom of the tree, so that the platform layer
// (MIME globs, launcher extensions) and the text utilities above
// (base/Text.h, which hands it on) fold names the same way.
#include <string>
#include <string_view>

namespace platform {

// ASCII letters folded to lower case; every other byte as it is.
std::string AsciiLower(std::string_view text);
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace platform
