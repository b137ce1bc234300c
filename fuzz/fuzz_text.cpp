// URL decoding and the text conversions take request parameters, file names
// and friends' texts; none may crash or lose the round trip on any input.
// A log line's text escaped for the log holds no control character and is
// valid UTF-8, whatever came in; so is a text for the desktop's displays,
// which is also held to its length and, as markup, has no tag left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/Text.h"
#include "platform/DisplayText.h"
#include "platform/Utf8.h"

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
  JsEscape(input);
  HtmlUnescape(HtmlEscape(input));
  return 0;
}
