/*
 * Runs a table of texts through DisplayText and compares the results byte for byte. The cases
 * cover the byte limit, the escaping of markup, the repair of broken UTF-8 and the visible markers
 * for direction controls.
 */
#include "platform/DisplayText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::DisplayText;

// A friend's words reach the desktop's notifications: D-Bus takes only valid
// UTF-8, and the body is read as markup.
TEST(DisplayText, KeepsValidTextWithinItsBytesAndEscapesMarkup) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const std::string bad = "\xEF\xBF\xBD";   // U+FFFD
  struct Case {
    const char* name;
    std::string text;
    // Counts bytes, without the dots added after a cut. With 4, "ab" and the three-byte euro sign
    // would need 5, so "ab..." is left. A direction control counts as its marker: "ab" and
    // [U+202E] make 10 bytes, too many for 6, although the raw text has just 6.
    std::size_t max;
    bool markup;
    std::string shown;
  };
  // Some literals are split in two because a hex escape takes in every hex digit that follows, so
  // the f of "fdp.exe" would become part of it.
  const Case cases[] = {
      {"plain text stays", "hello", 100, true, "hello"},
      {"markup is escaped", "<b>a & b</b> \"q\" 'x'", 100, true,
       "&lt;b&gt;a &amp; b&lt;/b&gt; &quot;q&quot; &#39;x&#39;"},
      {"plain mode leaves markup", "<b>", 100, false, "<b>"},
      {"the cut is counted before escaping", "a<b", 3, true, "a&lt;b"},
      {"a character across the cut is left out", "ab" + euro + "c", 4, false, "ab..."},
      {"a character ending at the cut stays", "a" + euro + "c", 4, false, "a" + euro + "..."},
      {"a stray byte becomes U+FFFD", "a\x80z", 100, false, "a" + bad + "z"},
      {"a cut-off sequence at the end becomes U+FFFD", "a\xE2\x82", 100, false, "a" + bad},
      {"an overlong form becomes U+FFFD", "\xC0\xAF", 100, false, bad + bad},
      {"control characters but the line break", std::string("a\nb\x01\x7F", 5), 100, false, "a\nb" + bad + bad},
      {"nothing fits", "abc", 0, false, "..."},
      // A friend's "report<U+202E>fdp.exe" must not read "reportexe.pdf".
      {"an override shows as its marker", "report\xE2\x80\xAE" "fdp.exe", 100, true, "report[U+202E]fdp.exe"},
      {"every direction control does", "\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C", 100, false,
       "[U+202A][U+2066][U+2069][U+200F][U+061C]"},
      {"a marker is cut whole", "ab\xE2\x80\xAE" "c", 6, false, "ab..."},
      {"their neighbours stay", "\xE2\x80\x8D\xE2\x81\xAA", 100, false, "\xE2\x80\x8D\xE2\x81\xAA"},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayText(c.text, c.max, c.markup), c.shown) << c.name;
}

}  // namespace
