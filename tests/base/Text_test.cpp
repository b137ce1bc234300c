#include "base/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(TextNumbers, WholeTextParsesOnly) {
  struct Case {
    std::string text;
    bool ok;
    std::uint32_t value;
  };
  const std::vector<Case> cases = {
      {"42", true, 42},        {" 42", false, 0},       {"42a", false, 0},    {"42 ", false, 0},
      {"", false, 0},          {"-1", false, 0},        {"4294967295", true, 4294967295u},
      {"4294967296", false, 0}, {"+7", true, 7},
  };
  for (const Case& c : cases) {
    std::uint32_t value = 99;
    EXPECT_EQ(StringToUInt(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  std::int32_t signedValue = 1;
  EXPECT_TRUE(StringToLong("-2147483648", signedValue));
  EXPECT_EQ(signedValue, INT32_MIN);
  EXPECT_FALSE(StringToLong("2147483648", signedValue));
  EXPECT_EQ(signedValue, 0);

  std::int64_t big = 0;
  EXPECT_TRUE(CharsToInt64("-9223372036854775808", big));
  EXPECT_EQ(big, INT64_MIN);
  EXPECT_FALSE(CharsToInt64(nullptr, big));
  std::uint64_t ubig = 0;
  EXPECT_TRUE(StringToUInt64("18446744073709551615", ubig));
  EXPECT_FALSE(CharsToUInt64("18446744073709551616", ubig));
}

TEST(TextNumbers, ToTextRoundTrips) {
  for (std::int64_t v : {INT64_MIN, std::int64_t{-1}, std::int64_t{0}, INT64_MAX}) {
    std::int64_t back = 1;
    ASSERT_TRUE(CharsToInt64(Int64ToStdString(v).c_str(), back));
    EXPECT_EQ(back, v);
  }
  EXPECT_EQ(UInt64ToStdString(UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(IntToStdString(1234567), "1234567");  // no digit grouping whatever the locale
}

TEST(TextEncodings, RoundTripsAllPlanes) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  const std::u16string wide = Utf8ToWide(text);
  EXPECT_EQ(wide, u"a\u00E9\u20AC\U0001F600z");
  EXPECT_EQ(WideToUtf8(wide), text);
}

TEST(TextEncodings, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  const std::vector<Case> cases = {
      {"\xC3", u"\uFFFD"},                    // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong
      {"\xED\xA0\x80x", u"\uFFFDx"},          // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // above U+10FFFF
      {"a\xFF" "b", u"a\uFFFDb"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToWide(c.in), c.out);
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");  // lone surrogate
}

TEST(TextEncodings, Windows1252) {
  EXPECT_EQ(AnsiToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
  EXPECT_EQ(WideToAnsi(u"\u0416"), "");           // Cyrillic has no Windows-1252 form
  EXPECT_EQ(AnsiToUtf8("a\x81" "b"), "a\xC2\x81" "b");  // unassigned byte kept, not the whole text lost
}

TEST(TextNaturalOrder, Examples) {
  EXPECT_TRUE(NaturalLess(u"file2", u"file10"));
  EXPECT_FALSE(NaturalLess(u"file10", u"file2"));
  EXPECT_TRUE(NaturalLess(u"File10", u"file11"));
  EXPECT_TRUE(NaturalLess(u"x01", u"x1"));
  EXPECT_EQ(NaturalCompare(u"a 1", u"a1", true), 0);
  EXPECT_TRUE(NaturalLess(u"a 1", u"a1"));
  EXPECT_TRUE(NaturalLessUtf8("img9.jpg", "img12.jpg"));

  std::vector<std::u16string> names = {u"z10", u"z9", u"Z1", u"z010", u"a"};
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return NaturalLess(a, b); });
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"z010", u"Z1", u"z9", u"z10"}));
}

TEST(TextUrl, EncodeAndDecode) {
  EXPECT_EQ(UrlEncodeString("a b/\xC3\xA9"), "a%20b%2f%c3%a9");
  EXPECT_EQ(UrlEncodeString("-_.~"), "%2d%5f%2e%7e");

  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a+b%41", true, "a bA"},  {"%4", false, ""},     {"%", false, ""},        {"%zz", false, ""},
      {"%4g", true, "\x04"},    {"%c3%a9", true, "\xC3\xA9"}, {"100%25", true, "100%"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(UrlDecode(c.in, out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
  EXPECT_EQ(UrlDecodeString("%4"), "%4");
  const std::string binary("\x00\x01\xFF text", 8);
  EXPECT_EQ(UrlDecodeString(UrlEncodeString(binary)), binary);
}

TEST(TextEscapes, Table) {
  struct Case {
    std::string (*escape)(const std::string&);
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {HtmlEscape, "it's <b>&amp;\"", "it's &lt;b&gt;&amp;amp;&quot;"},
      {HtmlUnescape, "&amp;lt;", "&lt;"},
      {HtmlUnescape, "&lt;&quot;&gt;", "<\">"},
      {JsEscape, "\\'", "\\\\\\'"},
      {JsEscape, "a\nb\r\"c\"", "a\\nb\\r\\\"c\\\""},
      {JsEscape, "</script><b>&", "\\x3C/script\\x3E\\x3Cb\\x3E\\x26"},
      {JsEscape, "x\xE2\x80\xA8y\xE2\x80\xA9z", "x\\u2028y\\u2029z"},
      {XmlEscape, "a]]>'<\"&b", "a]]&gt;&#39;&lt;&quot;&amp;b"},
      {XmlEscape, "x\xE2\x80\xA8y\xE2\x80\xA9\tz\xC3\xAB", "x&#x2028;y&#x2029;\tz\xC3\xAB"},
      {XmlEscape, std::string("a\x01\0" "b\x7F\xFF" "c", 7),
       "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c"},
      {XmlUnescape, "a]]&gt;&#39;&lt;&quot;&amp;b", "a]]>'<\"&b"},
      {XmlUnescape, "x&#x2028;y&#x2029;&amp;#39;&amp;amp;", "x\xE2\x80\xA8y\xE2\x80\xA9&#39;&amp;"},
      {SqlQuoteIdentifier, "C:\\my \"docs\"", "\"C:\\my \"\"docs\"\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.escape(c.in), c.out) << c.in;
}

TEST(TextEscapes, ControlCharactersForLogLines) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"forged line", "bob\nThu, 01 Jan 00:00:00 : DB: dropped", "bob\\nThu, 01 Jan 00:00:00 : DB: dropped"},
      {"named escapes", "a\r\n\tb", "a\\r\\n\\tb"},
      {"other C0, NUL and DEL", std::string("\x1B[31m\0\x7F\x1F", 8), "\\x1B[31m\\x00\\x7F\\x1F"},
      {"valid UTF-8 stays", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80 \\n",
       "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80 \\n"},
      {"C1 controls are UTF-8 text", "\xC2\x85", "\xC2\x85"},
      {"overlong line feed", "\xC0\x8A", "\\xC0\\x8A"},
      {"truncated at the end", "ok\xE2\x82", "ok\\xE2\\x82"},
      {"stray continuation", "\x80" "a", "\\x80a"},
      {"encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControlCharacters(c.in), c.out) << c.what;
}

TEST(TextStrings, JoinRemoveTrim) {
  EXPECT_EQ(JoinStrings({"a", "b"}, ","), "a,b,");
  EXPECT_EQ(JoinStrings({}, ","), "");
  EXPECT_EQ(RemoveCharacters("a/b\\c:d", "/\\:"), "abcd");

  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{{"x\r\n", "x"}, {"x\n\r", "x\n"}, {"x\n", "x"}, {"x", "x"}, {"", ""}}) {
    std::string text = c.in;
    TrimLineEnd(text);
    EXPECT_EQ(text, c.out);
  }
}

TEST(TextUuid, UpperCaseAndUnique) {
  unsigned char raw[16] = {};
  const std::string a = CreateUuidString(&raw);
  const std::string b = CreateUuidString();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[8], '-');
  EXPECT_EQ(a.find_first_of("abcdef"), std::string::npos);
  EXPECT_NE(std::count(raw, raw + 16, 0), 16);
}

}  // namespace
