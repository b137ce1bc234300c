#pragma once
// Text conventions of the whole client. Narrow strings are UTF-8 unless named
// ANSI (Windows-1252); wide strings are UTF-16 (char16_t). All functions are
// stateless and safe on any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AsciiCase.h"

// Numbers to decimal text; "" if formatting fails.
std::string IntToStdString(std::int32_t value);
std::string UIntToStdString(std::uint32_t value);
std::string Int64ToStdString(std::int64_t value);
std::string UInt64ToStdString(std::uint64_t value);
std::string CharToStdString(char value);
// The narrow string of this platform is the standard string.
inline std::string IntToCString(std::int32_t value) { return IntToStdString(value); }
inline std::string UIntToCString(std::uint32_t value) { return UIntToStdString(value); }
inline std::string UInt64ToCString(std::uint64_t value) { return UInt64ToStdString(value); }

// Whole-text parses: true only for a number of the type with nothing before or
// after it (no white space); otherwise false and value = 0.
bool StringToUInt(const std::string& text, std::uint32_t& value);
bool StringToUInt64(const std::string& text, std::uint64_t& value);
bool StringToLong(const std::string& text, std::int32_t& value);
// The whole text as a decimal int; false with 0 when it does not convert.
bool StringToInt(const std::string& text, int& value);
bool CharsToInt64(const char* text, std::int64_t& value);
bool CharsToUInt64(const char* text, std::uint64_t& value);

// Encodings. Malformed input never fails: each bad UTF-8 sequence or lone
// surrogate becomes U+FFFD.
std::u16string Utf8ToWide(std::string_view utf8);
inline std::u16string Utf8StdToWide(const std::string& utf8) { return Utf8ToWide(utf8); }
std::string WideToUtf8(std::u16string_view wide);
std::string AnsiToUtf8(std::string_view ansi);
// "" when a character has no Windows-1252 form.
std::string WideToAnsi(std::u16string_view wide);
std::string Utf8ToAnsi(std::string_view utf8);

// Natural order (digit runs compare by value); negative, zero or positive.
int NaturalCompare(std::u16string_view a, std::u16string_view b, bool foldCase);
bool NaturalLess(std::u16string_view a, std::u16string_view b);
bool NaturalLessUtf8(std::string_view a, std::string_view b);

// URL coding of UTF-8 bytes: only ASCII letters and digits stay as they are.
bool UrlEncode(const std::string& in, std::string& out);
std::string UrlEncodeString(const std::string& in);
// False on a malformed escape.
bool UrlDecode(const std::string& in, std::string& out);
// The decoded text, or the input unchanged when it cannot be decoded.
std::string UrlDecodeString(const std::string& in);
inline std::string UrlDecodeCString(const std::string& in) { return UrlDecodeString(in); }

// For a JavaScript string literal in single or double quotes inside an HTML page.
std::string JsEscape(const std::string& text);
std::string HtmlEscape(const std::string& text);
std::string HtmlUnescape(const std::string& text);
inline std::string HtmlEscapeStd(const std::string& text) { return HtmlEscape(text); }
inline std::string HtmlEscapeCString(const std::string& text) { return HtmlEscape(text); }
inline std::string HtmlUnescapeCString(const std::string& text) { return HtmlUnescape(text); }
// For a value in a double-quoted attribute of XML that a page parses and may
// hand to a script: HtmlEscape, and "'", U+2028 and U+2029 as character
// references. What XML cannot carry at all (control characters other than
// tab, line feed and carriage return, and bytes that are not UTF-8) becomes
// U+FFFD, so one bad name cannot make a whole answer unreadable.
std::string XmlEscape(const std::string& text);
// The text XmlEscape wrote, as it was (what XmlEscape replaced by U+FFFD stays so).
std::string XmlUnescape(const std::string& text);
// For a log line: control characters (C0 and DEL) become visible escapes
// ("\n", "\r", "\t", else "\x1B" and the like) and so does each byte that is
// not part of valid UTF-8; valid UTF-8 text stays as it is. The result never
// holds a line break, so text from peers cannot forge log lines.
std::string EscapeControlCharacters(std::string_view text);
// A complete SQL identifier: the name in double quotes, inner quotes doubled.
std::string SqlQuoteIdentifier(const std::string& name);

// Each item followed by the separator, the last one included.
std::string JoinStrings(const std::vector<std::string>& items, const std::string& separator);
std::string RemoveCharacters(const std::string& text, const std::string& characters);
// Removes one trailing LF, then one trailing CR.
void TrimLineEnd(std::string& text);
// The text without ASCII white space at either end.
std::string TrimWhiteSpace(std::string_view text);
// ASCII letters folded to lower case; user ids compare this way.
using platform::AsciiLower;
std::string AsciiUpper(std::string_view text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// A time-based UUID, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper case; "" on failure.
std::string CreateUuidString(unsigned char (*uuidOut)[16] = nullptr);
