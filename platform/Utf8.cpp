/*
 * Decodes one sequence at a time and checks whole texts with the same decoder, whose length is at
 * least 1 even for bad bytes, so a scan always moves on.
 */
#include "platform/Utf8.h"

namespace platform {

Utf8Sequence DecodeUtf8At(const unsigned char* s, std::size_t n, std::size_t i) {
  const unsigned char lead = s[i];
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t cp = 0, minimum = 0;
  // C0 and C1 could only begin overlong forms, so they are refused as leads.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  }
  if (!length) return {};
  std::size_t k = 1;
  // E2 82 AC gives 2, then 0x82, then 0x20AC; E2 82 41 stops at k = 2, so decoding resumes at 41.
  for (; k < length && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
  if (k < length || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, k, false};
  return {cp, length, true};
}

bool IsPlainUtf8Text(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = DecodeUtf8At(s, text.size(), i);
    if (!sequence.valid || sequence.cp < 0x20 || sequence.cp == 0x7F) return false;
    i += sequence.length;
  }
  return true;
}

}  // namespace platform
