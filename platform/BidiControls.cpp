#include "platform/BidiControls.h"

#include <cstdio>

#include "platform/Utf8.h"

namespace platform {

bool IsBidiControl(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
         cp == 0x061C;
}

std::string BidiControlMarker(char32_t cp) {
  char text[16];
  std::snprintf(text, sizeof text, "[U+%04X]", static_cast<unsigned>(cp));
  return text;
}

std::string ShowBidiControls(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = DecodeUtf8At(s, text.size(), i);
    if (sequence.valid && IsBidiControl(sequence.cp)) {
      out += BidiControlMarker(sequence.cp);
    } else {
      out.append(text.substr(i, sequence.length));
    }
    i += sequence.length;
  }
  return out;
}

}  // namespace platform
