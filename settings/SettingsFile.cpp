/*
 * Turns the settings fields into file bytes and back, and reads the version-1 per-user file.
 * Encode builds the plain stream and passes it through ToTextMode last; both decoders undo that
 * with FromTextMode first and then walk the result with one Reader, whose position only moves
 * forward. The formats carry no field names or lengths, so reads must follow the exact order of
 * the writes, and a field added or left out shifts those behind it.
 */
#include "settings/SettingsFile.h"

#include <cstring>

#include "base/Text.h"

namespace SettingsFile {
namespace {

// Treats binary fields like text: a port of 10 is 0A 00 00 00 and becomes the five bytes 0D 0A 00
// 00 00. A CR already in front of an LF gets a second one, so CR LF is stored as CR CR LF and
// FromTextMode gives CR LF back.
std::string ToTextMode(const std::string& raw) {
  std::string out;
  out.reserve(raw.size() + 16);
  for (char c : raw) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string FromTextMode(const std::string& stored) {
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n') continue;
    out += stored[i];
  }
  return out;
}

void PutInt(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads the translated stream the way the C runtime's line and block reads do.
class Reader {
 public:
  explicit Reader(std::string data) : m_data(std::move(data)) {}

  // Up to and including the next LF; false at the end of the data.
  // hadLineEnd tells whether the LF was there. At most maxBytes bytes when given.
  bool ReadLine(std::string& line, bool* hadLineEnd = nullptr, size_t maxBytes = std::string::npos) {
    line.clear();
    if (hadLineEnd) *hadLineEnd = false;
    if (m_pos >= m_data.size()) return false;
    // Stopping at maxBytes leaves the rest of the line, its LF included, for the next read;
    // hadLineEnd then stays false, as it does when the data ends first.
    while (m_pos < m_data.size() && line.size() < maxBytes) {
      char c = m_data[m_pos++];
      if (c == '\n') {
        if (hadLineEnd) *hadLineEnd = true;
        return true;
      }
      line += c;
    }
    return true;
  }

  // A line's text without its end; "" when missing.
  std::string TextLine() {
    std::string line;
    ReadLine(line);
    return line;
  }

  // False (value untouched, the rest consumed) when fewer than 4 bytes are left.
  template <class T>
  bool ReadInt(T& value) {
    // m_pos never passes the size, so the subtraction cannot wrap. Consuming the stray bytes makes
    // later reads come up empty too, instead of taking them for another field.
    if (m_data.size() - m_pos < 4) {
      m_pos = m_data.size();
      return false;
    }
    std::uint32_t raw = 0;
    for (int i = 0; i < 4; ++i) {
      raw |= static_cast<std::uint32_t>(static_cast<unsigned char>(m_data[m_pos + i])) << (8 * i);
    }
    m_pos += 4;
    value = static_cast<T>(raw);
    return true;
  }

 private:
  std::string m_data;
  size_t m_pos = 0;
};

// "%d" semantics: leading blanks, a sign, digits; anything else (or overflow) ends the number.
bool ParseDecimal(const std::string& text, size_t& pos, std::int32_t& value) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  size_t start = pos;
  std::int64_t number = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    number = number * 10 + (text[pos++] - '0');
    // 2147483648 is let through because it is valid after a minus sign; stopping beyond it keeps
    // the 64-bit sum from overflowing on long runs of digits.
    if (number > 2147483648LL) return false;
  }
  if (pos == start) return false;
  number = negative ? -number : number;
  if (number > INT32_MAX || number < INT32_MIN) return false;
  value = static_cast<std::int32_t>(number);
  return true;
}

bool ParseHeader(const std::string& line, std::int32_t& magic, std::int32_t& version) {
  size_t pos = 0;
  if (!ParseDecimal(line, pos, magic) || pos >= line.size() || line[pos] != '_') return false;
  ++pos;
  return ParseDecimal(line, pos, version);
}

// A first line cut short by a writer: a leading part of a header we accept.
bool CouldBeHeaderStart(const std::string& line) {
  for (int version = 1; version <= kCurrentVersion; ++version) {
    std::string header = std::to_string(kMagic) + "_" + std::to_string(version);
    // An empty line matches as well, so an empty file counts as incomplete rather than foreign.
    if (header.compare(0, line.size(), line) == 0 && line.size() <= header.size()) return true;
  }
  return false;
}

std::int32_t DecimalOrZero(const std::string& line) {
  size_t pos = 0;
  std::int32_t value = 0;
  return ParseDecimal(line, pos, value) ? value : 0;
}

}  // namespace

// Writes one byte per UTF-16 unit, so é (C3 A9 in UTF-8) becomes E9. A line break must not get
// through: it would end the line early and shift the fields behind it.
std::string TextToLine(const std::string& utf8) {
  std::string line;
  for (char16_t unit : Utf8ToWide(utf8)) {
    if (unit > 0xFF || unit == u'\n' || unit == u'\r') break;
    line += static_cast<char>(unit);
  }
  return line;
}

std::string LineToText(const std::string& line) {
  std::u16string wide;
  wide.reserve(line.size());
  for (char c : line) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  return WideToUtf8(wide);
}

std::string Encode(const Fields& fields) {
  std::string raw = std::to_string(kMagic) + "_" + std::to_string(kCurrentVersion) + "\n";
  raw += std::to_string(fields.loginState) + "\n";
  // Decode looks for these two lines only when the login state is 9, so both sides must test the
  // same value.
  if (fields.loginState == kRememberedLogin) {
    raw += TextToLine(fields.userId) + "\n";
    raw += TextToLine(fields.sessionLine) + "\n";
  }
  PutInt(raw, static_cast<std::uint32_t>(fields.webPort));
  PutInt(raw, static_cast<std::uint32_t>(fields.fixedPorts));
  PutInt(raw, static_cast<std::uint32_t>(fields.directPort));
  PutInt(raw, static_cast<std::uint32_t>(fields.saveAddress));
  // The line is written even when empty, since Decode reads it unconditionally before the next
  // binary fields.
  raw += (fields.saveAddress != 0 ? TextToLine(fields.address) : std::string()) + "\n";
  PutInt(raw, static_cast<std::uint32_t>(fields.reserved1));
  PutInt(raw, static_cast<std::uint32_t>(fields.httpPort));
  PutInt(raw, static_cast<std::uint32_t>(fields.startOnBoot));
  PutInt(raw, static_cast<std::uint32_t>(fields.upnp));
  PutInt(raw, static_cast<std::uint32_t>(fields.reserved2));
  PutInt(raw, static_cast<std::uint32_t>(fields.noExitQuestion));
  PutInt(raw, fields.serverPortIndex);
  return ToTextMode(raw);
}

ReadResult Decode(const std::string& bytes, Fields& fields) {
  Reader reader(FromTextMode(bytes.substr(0, kMaxFileSize)));
  std::string header;
  bool hadLineEnd = false;
  reader.ReadLine(header, &hadLineEnd);
  std::int32_t magic = 0;
  std::int32_t version = 0;
  bool goodHeader =
      ParseHeader(header, magic, version) && magic == kMagic && version >= 1 && version <= kCurrentVersion;
  // Without an LF, "652" and even "65245_3" are incomplete, because more may still be written;
  // "hello" is a bad header either way, and so is "65245_4" once its LF is there.
  if (!hadLineEnd && (goodHeader || CouldBeHeaderStart(header))) return ReadResult::kIncomplete;
  if (!goodHeader) return ReadResult::kBadHeader;

  fields.loginState = DecimalOrZero(reader.TextLine());
  if (fields.loginState == kRememberedLogin) {
    fields.userId = LineToText(reader.TextLine());
    fields.sessionLine = LineToText(reader.TextLine());
  }
  reader.ReadInt(fields.webPort);
  reader.ReadInt(fields.fixedPorts);
  reader.ReadInt(fields.directPort);
  reader.ReadInt(fields.saveAddress);
  fields.address = LineToText(reader.TextLine());
  if (version >= 2) {
    reader.ReadInt(fields.reserved1);
    reader.ReadInt(fields.httpPort);
    reader.ReadInt(fields.startOnBoot);
    reader.ReadInt(fields.upnp);
    reader.ReadInt(fields.reserved2);
    reader.ReadInt(fields.noExitQuestion);
  }
  if (version >= 3) {
    reader.ReadInt(fields.serverPortIndex);
    // The index is unsigned, so a stored -1 reads as 4294967295 and falls back to 0 as well.
    if (fields.serverPortIndex >= 6) fields.serverPortIndex = 0;
  }
  return ReadResult::kRead;
}

LegacyUserSettings DecodeLegacyUserSettings(const std::string& bytes) {
  LegacyUserSettings result;
  Reader reader(FromTextMode(bytes.substr(0, kMaxFileSize)));
  std::string line;
  std::int32_t magic = 0;
  std::int32_t version = 0;
  if (!reader.ReadLine(line) || !ParseHeader(line, magic, version) || magic != kMagic || version != 1) return result;

  if (!reader.ReadLine(line)) return result;
  std::int32_t records = DecimalOrZero(line);
  // Each record is skipped line by line; the end of the data ends the loop,
  // so a huge count costs no more than the file's length.
  for (std::int32_t i = 0; i < records; ++i) {
    // Three lines open a record, and the third holds the number of lines that follow: a "2" there
    // skips two more. A count that is no number reads as 0.
    if (!reader.ReadLine(line) || !reader.ReadLine(line) || !reader.ReadLine(line)) return result;
    std::int32_t lines = DecimalOrZero(line);
    for (std::int32_t j = 0; j < lines; ++j) {
      if (!reader.ReadLine(line)) return result;
    }
  }

  // A fixed buffer of 1024 bytes: a longer line leaves its rest for the numbers.
  if (!reader.ReadLine(line, nullptr, 1023)) return result;
  result.toMeDir = AnsiToUtf8(line);
  result.hasToMeDir = true;

  static const std::pair<int, const char*> kStoredFields[] = {
      {3, "addauth"}, {5, "downspeed"}, {6, "upspeed"}, {10, "sound"}, {13, "overwrite"}};
  // Positions without a key are still read, since only that moves the reader on to the next
  // number. The fourteen numbers take 56 bytes; if they end early, those already collected are
  // returned with complete still false.
  for (int index = 1; index <= 14; ++index) {
    std::int32_t value = 0;
    if (!reader.ReadInt(value)) return result;
    for (const auto& [position, key] : kStoredFields) {
      if (position == index) result.integers.emplace_back(key, value);
    }
    if (index == 14) result.language = value == 2 ? "fr" : value == 3 ? "ru" : "en";
  }
  result.complete = true;
  return result;
}

}  // namespace SettingsFile
