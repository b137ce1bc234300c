/*
 * Tests code points against fixed ranges and spells them as visible ASCII.
 */
#include "platform/BidiControls.h"

#include <cstdio>

namespace platform {

bool IsBidiControl(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F ||
         cp == 0x061C;
}

std::string BidiControlMarker(char32_t cp) {
  // Eight hex digits make 12 characters, so 16 bytes suffice.
  char text[16];
  std::snprintf(text, sizeof text, "[U+%04X]", static_cast<unsigned>(cp));
  return text;
}

}  // namespace platform
