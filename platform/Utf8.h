#pragma once
// The one UTF-8 decoder of the tree, at the bottom so that the name rules
// (platform/NameRules.h) and the text utilities above (base/Text.h) read
// bytes the same way.
#include <cstddef>
#include <string_view>

namespace platform {

// The UTF-8 sequence that starts at s[i] (i < n). A bad one (a stray or
// missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF)
// is not valid and its length is that of its maximal bad prefix, so that
// decoding resynchronises on the next byte that may start a sequence.
struct Utf8Sequence {
  char32_t cp = 0;
  std::size_t length = 1;
  bool valid = false;
};
Utf8Sequence DecodeUtf8At(const unsigned char* s, std::size_t n, std::size_t i);

// Valid UTF-8 without control characters (C0 and DEL): text that
// EscapeControlCharacters (base/Text.h) would leave as it is.
bool IsPlainUtf8Text(std::string_view text);

}  // namespace platform
