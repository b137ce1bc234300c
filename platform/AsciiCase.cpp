/*
 * Folds a copy byte by byte, leaving UTF-8 multibyte sequences intact.
 */
#include "platform/AsciiCase.h"

namespace platform {

std::string AsciiLower(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = AsciiLower(c);
  return folded;
}

}  // namespace platform
