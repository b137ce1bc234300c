// URL decoding and the text conversions take request parameters, file names
// and friends' texts; none may crash or lose the round trip on any input.
// A log line's text escaped for the log holds no control character and is
// valid UTF-8, whatever came in; so is a text for the desktop's displays,
// which is also held to its length and, as markup, has no tag left. The
// escapes for pages and XML answers leave no markup or quote of the input
// standing and give the text back when undone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "base/Text.h"
#include "platform/DisplayText.h"
#include "platform/Utf8.h"

namespace {

constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";

// Every '&' of escaped text starts one of the given references.
void CheckReferences(const std::string& escaped, std::initializer_list<std::string_view> references) {
  for (std::size_t at = escaped.find('&'); at != std::string::npos; at = escaped.find('&', at + 1)) {
    bool known = false;
    for (std::string_view reference : references) {
      known = known || escaped.compare(at, reference.size(), reference) == 0;
    }
    if (!known) std::abort();
  }
}

// Reads JsEscape's output back as a script would read the literal; aborts
// on anything that could end the literal, the line or the script element.
std::string ReadJsLiteral(const std::string& escaped) {
  static const std::pair<std::string_view, std::string_view> kEscapes[] = {
      {"\\\\", "\\"}, {"\\'", "'"},      {"\\n", "\n"},     {"\\r", "\r"},
      {"\\\"", "\""},   {"\\x3C", "<"},    {"\\x3E", ">"},     {"\\x26", "&"},
      {"\\u2028", kLineSeparator}, {"\\u2029", kParagraphSeparator}};
  std::string text;
  for (std::size_t at = 0; at < escaped.size();) {
    const std::string_view rest = std::string_view(escaped).substr(at);
    if (rest.substr(0, 3) == kLineSeparator || rest.substr(0, 3) == kParagraphSeparator) std::abort();
    if (std::string_view("'\"<>&\n\r").find(rest[0]) != std::string_view::npos) std::abort();
    if (rest[0] != '\\') {
      text += rest[0];
      ++at;
      continue;
    }
    bool known = false;
    for (const auto& [from, to] : kEscapes) {
      if (rest.substr(0, from.size()) == from) {
        text += to;
        at += from.size();
        known = true;
        break;
      }
    }
    if (!known) std::abort();
  }
  return text;
}

// Valid UTF-8 without the control characters XML cannot hold.
bool XmlCarries(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    const platform::Utf8Sequence sequence = platform::DecodeUtf8At(bytes, text.size(), at);
    const char32_t cp = sequence.cp;
    if (!sequence.valid || (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0x7F) return false;
    at += sequence.length;
  }
  return true;
}

void CheckEscapes(const std::string& input) {
  if (ReadJsLiteral(JsEscape(input)) != input) std::abort();

  // Attributes are written in double quotes, so a single quote may stay.
  const std::string html = HtmlEscape(input);
  if (html.find_first_of("<>\"") != std::string::npos) std::abort();
  CheckReferences(html, {"&amp;", "&lt;", "&gt;", "&quot;"});
  if (HtmlUnescape(html) != input) std::abort();

  const std::string xml = XmlEscape(input);
  if (xml.find_first_of("<>\"'") != std::string::npos || xml.find(kLineSeparator) != std::string::npos ||
      xml.find(kParagraphSeparator) != std::string::npos) {
    std::abort();
  }
  CheckReferences(xml, {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;", "&#x2028;", "&#x2029;"});
  for (unsigned char c : xml) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) std::abort();
  }
  const std::string back = XmlUnescape(xml);
  if (WideToUtf8(Utf8ToWide(xml)) != xml) std::abort();  // what XML can carry
  // Text XML can carry comes back as it was; the rest as its replacement would.
  if (XmlCarries(input) && back != input) std::abort();
  if (XmlEscape(back) != xml) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string decoded;
  if (UrlDecode(input, decoded)) {
    std::string again;
    if (!UrlDecode(UrlEncodeString(decoded), again) || again != decoded) std::abort();
  }

  const std::u16string wide = Utf8ToWide(input);
  const std::string utf8 = WideToUtf8(wide);
  if (Utf8ToWide(utf8) != wide) std::abort();  // once valid, conversions are lossless

  const std::string ansi = Utf8ToAnsi(utf8);
  AnsiToUtf8(input);
  WideToAnsi(wide);
  if (!ansi.empty() && AnsiToUtf8(ansi) != utf8) std::abort();

  const std::string logText = EscapeControlCharacters(input);
  for (unsigned char c : logText) {
    if (c < 0x20 || c == 0x7F) std::abort();
  }
  if (WideToUtf8(Utf8ToWide(logText)) != logText) std::abort();
  if (platform::IsPlainUtf8Text(input) != (logText == input)) std::abort();

  for (const std::size_t max : {std::size_t(0), std::size_t(7), size}) {
    const std::string plain = platform::DisplayText(input, max, false);
    if (plain.size() > max + 3) std::abort();
    std::string lines = plain;
    for (char& c : lines) {
      if (c == '\n') c = ' ';
    }
    if (!platform::IsPlainUtf8Text(lines)) std::abort();
    const std::string markup = platform::DisplayText(input, max, true);
    if (markup.find_first_of("<>\"'") != std::string::npos) std::abort();
  }

  NaturalCompare(wide, Utf8ToWide(decoded), true);
  CheckEscapes(input);
  return 0;
}
