/*
 * Builds display text one decoded sequence at a time. Each sequence is classed as plain text, a
 * direction control or something unshowable, and the bytes chosen for it are measured against the
 * limit before AppendEscaped adds them. Measuring whole pieces keeps a cut from splitting a
 * character, a marker or an entity.
 */
#include "platform/DisplayText.h"

#include "platform/BidiControls.h"
#include "platform/Utf8.h"

namespace platform {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

void AppendEscaped(std::string& out, std::string_view piece, bool markup) {
  if (!markup) {
    out.append(piece);
    return;
  }
  for (char c : piece) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

}  // namespace

std::string DisplayText(std::string_view text, std::size_t maxBytes, bool markup) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = DecodeUtf8At(s, text.size(), i);
    const bool plain = sequence.valid && (sequence.cp >= 0x20 || sequence.cp == '\n') && sequence.cp != 0x7F;
    // A direction control would show a friend's "txt.exe" as "exe.txt": it is shown as a marker.
    const std::string marker = plain && IsBidiControl(sequence.cp) ? BidiControlMarker(sequence.cp) : std::string();
    const std::string_view piece = !marker.empty() ? std::string_view(marker)
                                   : plain         ? text.substr(i, sequence.length)
                                                   : std::string_view(kReplacement);
    // The limit counts unescaped bytes and leaves out the dots: "abcdef" with maxBytes 4 gives
    // "abcd...". An '&' counts as 1 even when markup writes 5.
    if (kept + piece.size() > maxBytes) {
      out += "...";
      break;
    }
    AppendEscaped(out, piece, markup);
    kept += piece.size();
    // The loop relies on a length of at least 1, for invalid sequences too.
    i += sequence.length;
  }
  return out;
}

}  // namespace platform
