/*
 * Turns numbers, encodings and names into text and back, compares names in natural order and
 * escapes text for URLs, scripts, markup, logs and SQL. The public functions are mostly thin
 * layers over the helpers in the unnamed namespace: number parsing runs through ParseWhole,
 * Windows-1252 conversion through IconvConvert, and table-driven escaping through
 * ApplyReplacements. Functions that walk UTF-8 move on by the length DecodeUtf8At reports and
 * decide themselves what stands in for an invalid sequence. No state is kept between calls, so the
 * order that matters lies within a function, above all in the sequence of replacement passes.
 */
#include "base/Text.h"

#include <iconv.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <limits>
#include <locale>
#include <sstream>

#include "platform/Utf8.h"

namespace {

using platform::DecodeUtf8At;
using platform::Utf8Sequence;

// The classic locale keeps a global locale from adding digit grouping, so 1234567 never becomes
// "1,234,567" and ParseWhole can read the result back.
template <typename T>
std::string ToText(T value) {
  try {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
  } catch (...) {
    return {};
  }
}

// A whole-text parse in the classic locale: digits (and a sign for signed
// types) and nothing else; the value must fit the type.
template <typename T>
bool ParseWhole(std::string_view text, T& value) {
  // Set before any check, so each early return leaves 0; the parsed number is stored only once the
  // whole text has passed.
  value = 0;
  if (text.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    if (text[0] == '-') {
      if constexpr (!std::numeric_limits<T>::is_signed) return false;
      negative = true;
    }
    i = 1;
  }
  if (i == text.size()) return false;
  using Wide = unsigned long long;
  // The largest magnitude allowed. A negative number may go one further than a positive one: for
  // 32 bits 2147483648 against 2147483647.
  const Wide limit = negative ? static_cast<Wide>(std::numeric_limits<T>::max()) + 1
                              : static_cast<Wide>(std::numeric_limits<T>::max());
  Wide accumulated = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const Wide digit = static_cast<Wide>(c - '0');
    // Tests before multiplying, so accumulated never passes limit or wraps. With limit 2147483647
    // and 214748364 read so far, a next digit 7 gives (limit - 7) / 10 = 214748364 and passes; 8
    // gives 214748363 and fails.
    if (accumulated > (limit - digit) / 10) return false;
    accumulated = accumulated * 10 + digit;
  }
  if (negative) {
    // The minimum is chosen directly because its magnitude does not fit T: 2147483648 cannot be
    // held in a 32-bit int and then negated.
    value = accumulated == limit ? std::numeric_limits<T>::min() : static_cast<T>(-static_cast<T>(accumulated));
  } else {
    value = static_cast<T>(accumulated);
  }
  return true;
}

constexpr char16_t kReplacement = 0xFFFD;

// Expects a code point up to 0x10FFFF that is no surrogate and does not check it; WideToUtf8
// replaces lone surrogates before calling. U+20AC takes the three-byte branch and becomes E2 82
// AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Converts between Windows-1252 and UTF-8 with iconv; false when a character
// has no form in the target or the input is not valid in the source.
bool IconvConvert(const char* to, const char* from, std::string_view in, std::string& out) {
  out.clear();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Large enough for a single iconv call: a UTF-8 character takes at most four bytes and each
  // Windows-1252 byte is one character, while the other direction never grows. That is why there
  // is no loop to enlarge the buffer.
  std::string buffer(in.size() * 4 + 16, '\0');
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = buffer.data();
  size_t outLeft = buffer.size();
  const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  // Closed before the result is looked at, so the failure path does not leak the descriptor.
  iconv_close(cd);
  if (result == static_cast<size_t>(-1)) return false;
  buffer.resize(buffer.size() - outLeft);
  out = std::move(buffer);
  return true;
}

// Searches the original text and builds a separate result, so inserted text is not matched again
// within the pass; doubling a backslash in place could otherwise go on forever. An empty search
// text is refused because it would match without moving forward.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string result;
  result.reserve(text.size());
  size_t start = 0;
  for (size_t found; (found = text.find(from, start)) != std::string::npos; start = found + from.size()) {
    result.append(text, start, found - start);
    result.append(to);
  }
  result.append(text, start, std::string::npos);
  text = std::move(result);
}

// Replace-all passes in the given order; the order matters.
std::string ApplyReplacements(std::string text,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> passes) {
  for (const auto& [from, to] : passes) ReplaceAll(text, from, to);
  return text;
}

bool IsDigit16(char16_t c) { return c >= u'0' && c <= u'9'; }
// The split at 0x80 keeps the argument of isspace within the range it accepts. NUL is not white
// space, so a skipping loop that reads through At stops at the end of the text.
bool IsSpace16(char16_t c) {
  return c < 0x80 ? std::isspace(static_cast<unsigned char>(c)) != 0 : std::iswspace(c) != 0;
}
// Reading past the end yields NUL, which is neither digit nor space, so the comparison loops need
// no bounds checks of their own.
char16_t At(std::u16string_view s, size_t i) { return i < s.size() ? s[i] : u'\0'; }

// Digit runs without a leading zero: the longer run is greater; equal lengths
// compare by the first differing digit.
int CompareRight(std::u16string_view a, size_t i, std::u16string_view b, size_t j) {
  // Remembers the first difference but lets run length overrule it. "12" against "9" sets -1 at
  // the first digit, then returns 1 because only the first run goes on; "123" against "124" ends
  // together and returns the remembered -1.
  int bias = 0;
  for (;; ++i, ++j) {
    const char16_t ca = At(a, i), cb = At(b, j);
    const bool da = IsDigit16(ca), db = IsDigit16(cb);
    if (!da && !db) return bias;
    if (!da) return -1;
    if (!db) return 1;
    if (ca < cb) {
      if (!bias) bias = -1;
    } else if (ca > cb) {
      if (!bias) bias = 1;
    } else if (!ca && !cb) {
      return bias;
    }
  }
}

// Digit runs with a leading zero compare digit by digit, like fractions.
int CompareLeft(std::u16string_view a, size_t i, std::u16string_view b, size_t j) {
  // The first difference decides at once, with no regard to length: "05" sorts before "5", and
  // "007" before "01". If one run is a prefix of the other, the shorter is less.
  for (;; ++i, ++j) {
    const char16_t ca = At(a, i), cb = At(b, j);
    const bool da = IsDigit16(ca), db = IsDigit16(cb);
    if (!da && !db) return 0;
    if (!da) return -1;
    if (!db) return 1;
    if (ca < cb) return -1;
    if (ca > cb) return 1;
  }
}

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

int CompareIgnoringCase(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    const char16_t ca = UpperAscii(a[k]), cb = UpperAscii(b[k]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Returns -1 for anything but a hexadecimal digit; UrlDecode uses that as its stop condition, so
// -1 never enters the sum.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string IntToStdString(std::int32_t value) { return ToText(value); }
std::string UIntToStdString(std::uint32_t value) { return ToText(value); }
std::string Int64ToStdString(std::int64_t value) { return ToText(value); }
std::string UInt64ToStdString(std::uint64_t value) { return ToText(value); }
std::string CharToStdString(char value) { return std::string(1, value); }

bool StringToUInt(const std::string& text, std::uint32_t& value) { return ParseWhole(text, value); }
bool StringToUInt64(const std::string& text, std::uint64_t& value) { return ParseWhole(text, value); }
bool StringToLong(const std::string& text, std::int32_t& value) { return ParseWhole(text, value); }
bool StringToInt(const std::string& text, int& value) { return ParseWhole(text, value); }
// A null pointer gives false and 0, which is why value is cleared here as well as in ParseWhole.
// Other text must end in NUL.
bool CharsToInt64(const char* text, std::int64_t& value) {
  value = 0;
  return text && ParseWhole(std::string_view(text), value);
}
bool CharsToUInt64(const char* text, std::uint64_t& value) {
  value = 0;
  return text && ParseWhole(std::string_view(text), value);
}

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    const Utf8Sequence sequence = DecodeUtf8At(s, utf8.size(), i);
    // The only step forward, also for bad bytes, so the loop relies on DecodeUtf8At reporting a
    // length of at least 1.
    i += sequence.length;
    if (!sequence.valid) {
      out += kReplacement;
      continue;
    }
    char32_t cp = sequence.cp;
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
      // D83D and lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size() * 3);
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = wide[i];
    // Complete pairs must be tested first, since the next branch treats any surrogate as a lone
    // one. The bounds test comes before wide[i + 1] is read, so a high surrogate at the end is
    // replaced.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  if (IconvConvert("UTF-8", "WINDOWS-1252", ansi, out)) return out;
  // Five bytes have no character in Windows-1252; like Windows, keep them as
  // the code point of the same number instead of losing the whole text.
  out.clear();
  // Bytes can be converted one at a time because Windows-1252 uses one byte per character. Where
  // iconv refuses, byte 0x81 becomes U+0081, written C2 81; the cast to unsigned char stops a
  // negative char from turning into a huge code point.
  for (char c : ansi) {
    std::string one;
    if (IconvConvert("UTF-8", "WINDOWS-1252", std::string_view(&c, 1), one)) {
      out += one;
    } else {
      AppendUtf8(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string WideToAnsi(std::u16string_view wide) { return Utf8ToAnsi(WideToUtf8(wide)); }

// All or nothing: one character without a Windows-1252 form empties the whole result. Empty input
// gives "" too, so the caller cannot tell the two apart.
std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  return IconvConvert("WINDOWS-1252", "UTF-8", utf8, out) ? out : std::string();
}

// White space is skipped on both sides before each step, so "a b" and "ab" compare equal here. A
// zero at the start of either digit run selects CompareLeft, otherwise CompareRight. Equal runs
// are identical digit for digit, so stepping on one character at a time is harmless.
int NaturalCompare(std::u16string_view a, std::u16string_view b, bool foldCase) {
  size_t i = 0, j = 0;
  for (;;) {
    while (IsSpace16(At(a, i))) ++i;
    while (IsSpace16(At(b, j))) ++j;
    char16_t ca = At(a, i), cb = At(b, j);
    if (IsDigit16(ca) && IsDigit16(cb)) {
      const int result = (ca == u'0' || cb == u'0') ? CompareLeft(a, i, b, j) : CompareRight(a, i, b, j);
      if (result != 0) return result;
    }
    if (!ca && !cb) return 0;
    if (foldCase) {
      ca = UpperAscii(ca);
      cb = UpperAscii(cb);
    }
    if (ca < cb) return -1;
    if (ca > cb) return 1;
    ++i;
    ++j;
  }
}

// Breaks natural ties by plain comparison, where spaces count: "a b" comes before "ab". Names that
// differ only in ASCII case remain equivalent, so an ordered set using this would hold just one of
// them.
bool NaturalLess(std::u16string_view a, std::u16string_view b) {
  const int natural = NaturalCompare(a, b, true);
  if (natural != 0) return natural < 0;
  return CompareIgnoringCase(a, b) < 0;
}

bool NaturalLessUtf8(std::string_view a, std::string_view b) { return NaturalLess(Utf8ToWide(a), Utf8ToWide(b)); }

// Always succeeds, so UrlEncodeString ignores the result. A space becomes "%20", not "+". Since
// out is cleared first, it must not be the same string as in; the same holds for UrlDecode.
bool UrlEncode(const std::string& in, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.clear();
  out.reserve(in.size() * 3);
  for (unsigned char c : in) {
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return true;
}

std::string UrlEncodeString(const std::string& in) {
  std::string out;
  UrlEncode(in, out);
  return out;
}

// "%" takes up to two hexadecimal digits, after optional white space, the
// way a formatted stream read of them does; "%" with no digit fails.
bool UrlDecode(const std::string& in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%') {
      // Two characters must follow "%", even though one digit is enough: "%4" at the end of the
      // text fails.
      if (i + 3 > in.size()) return false;
      const char pair[2] = {in[i + 1], in[i + 2]};
      size_t k = 0;
      while (k < 2 && std::isspace(static_cast<unsigned char>(pair[k]))) ++k;
      int value = 0, digits = 0;
      for (; k < 2 && HexValue(pair[k]) >= 0; ++k, ++digits) value = value * 16 + HexValue(pair[k]);
      if (digits == 0) return false;
      out += static_cast<char>(value & 0xFF);
      // Both characters are consumed even if only one was a digit, so "%4G" yields the single byte
      // 0x04.
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

// UrlDecode may leave a partly decoded text behind when it fails, so the input is returned
// instead: "a+b%" stays as it is, plus sign included.
std::string UrlDecodeString(const std::string& in) {
  std::string out;
  return UrlDecode(in, out) ? out : in;
}

// The backslash pass must come first. Later passes add backslashes of their own, and doubling
// those would turn an escaped quote into an escaped backslash followed by a quote that ends the
// literal.
std::string JsEscape(const std::string& text) {
  // The last five keep a value from closing its <script> element or starting
  // markup, and from ending a line inside a literal; the script still sees
  // the same text.
  return ApplyReplacements(text, {{"\\", "\\\\"},
                                  {"'", "\\'"},
                                  {"\n", "\\n"},
                                  {"\r", "\\r"},
                                  {"\"", "\\\""},
                                  {"<", "\\x3C"},
                                  {">", "\\x3E"},
                                  {"&", "\\x26"},
                                  {"\xE2\x80\xA8", "\\u2028"},
                                  {"\xE2\x80\xA9", "\\u2029"}});
}

// "&" goes first, or the "&lt;" made from "<" would become "&amp;lt;".
std::string HtmlEscape(const std::string& text) {
  return ApplyReplacements(text, {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"", "&quot;"}});
}

// The reverse order of HtmlEscape, with "&amp;" last: "&amp;lt;" becomes "&lt;" and stops there.
// Decoded first, it would go on to become "<". XmlUnescape keeps "&amp;" last for the same reason.
std::string HtmlUnescape(const std::string& text) {
  return ApplyReplacements(text, {{"&quot;", "\""}, {"&gt;", ">"}, {"&lt;", "<"}, {"&amp;", "&"}});
}

std::string XmlUnescape(const std::string& text) {
  return ApplyReplacements(text, {{"&quot;", "\""},
                                  {"&gt;", ">"},
                                  {"&lt;", "<"},
                                  {"&#39;", "'"},
                                  {"&#x2028;", "\xE2\x80\xA8"},
                                  {"&#x2029;", "\xE2\x80\xA9"},
                                  {"&amp;", "&"}});
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = DecodeUtf8At(s, text.size(), i);
    const size_t start = i;
    i += sequence.length;
    const char32_t cp = sequence.cp;
    // Runs before the switch, so cp is only matched once the sequence is known to be valid. A
    // whole invalid sequence, as measured by DecodeUtf8At, gives one U+FFFD.
    if (!sequence.valid || (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0x7F) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case 0x2028: out += "&#x2028;"; break;
      case 0x2029: out += "&#x2029;"; break;
      default: out.append(text, start, sequence.length);
    }
  }
  return out;
}

// Meant for reading, not for converting back: a backslash in the input is copied unchanged, so a
// typed "\n" and an escaped line feed look alike.
std::string EscapeControlCharacters(std::string_view text) {
  struct NamedEscape {
    char32_t cp;
    const char* text;
  };
  static constexpr NamedEscape kNamed[] = {{'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = DecodeUtf8At(s, text.size(), i);
    const size_t start = i;
    i += sequence.length;
    if (sequence.valid && sequence.cp >= 0x20 && sequence.cp != 0x7F) {
      out.append(text.substr(start, sequence.length));
      continue;
    }
    // The valid test keeps the code point of a malformed sequence from picking a named escape; its
    // bytes are written in hexadecimal below.
    const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                    [&](const NamedEscape& e) { return sequence.valid && e.cp == sequence.cp; });
    if (named != std::end(kNamed)) {
      out += named->text;
      continue;
    }
    for (size_t k = start; k < i; ++k) {
      out += "\\x";
      out += kHex[s[k] >> 4];
      out += kHex[s[k] & 0x0F];
    }
  }
  return out;
}

std::string SqlQuoteIdentifier(const std::string& name) {
  return "\"" + ApplyReplacements(name, {{"\"", "\"\""}}) + "\"";
}

std::string JoinStrings(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (const std::string& item : items) {
    out += item;
    out += separator;
  }
  return out;
}

// Works on bytes, so characters should be ASCII; a multi-byte character in it would strip matching
// bytes out of other characters.
std::string RemoveCharacters(const std::string& text, const std::string& characters) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (characters.find(c) == std::string::npos) out += c;
  }
  return out;
}

// LF is tested before CR so that "a\r\n" loses both, while "a\n\n" loses only the last LF.
void TrimLineEnd(std::string& text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
}

std::string TrimWhiteSpace(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// uuidOut receives the 16 raw bytes only on success and is otherwise left untouched. The text
// buffer holds 36 characters and the closing NUL.
std::string CreateUuidString(unsigned char (*uuidOut)[16]) {
  uuid_t id;
  // Time-based and sequential like the id it replaces. Whether the clock
  // sequence came from uuidd does not matter for a per-installation id.
  uuid_generate_time(id);
  if (uuid_is_null(id)) return {};
  char text[37] = {};
  uuid_unparse_upper(id, text);
  if (uuidOut) std::copy(id, id + 16, *uuidOut);
  return text;
}

std::string AsciiUpper(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

// Folding ASCII case never changes the length, so unequal sizes settle the answer before any
// folded copy is made.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}
