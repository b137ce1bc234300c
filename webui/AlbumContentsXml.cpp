/*
 * Rebuilds the file elements found between the stub tags of a cached XML text, keeping those whose
 * name has a known media kind. ReadStartTag parses each tag, Caption decodes the content behind
 * it, and Element writes both out again. No markup is copied through: text is unescaped and
 * escaped anew, numbers are parsed and printed anew, and attributes outside the two name tables
 * are dropped.
 */
#include "webui/AlbumContentsXml.h"

#include <cstdint>
#include <map>
#include <optional>

#include "base/Text.h"
#include "shares/MediaKind.h"

namespace {

constexpr std::string_view kElement = "<file";
constexpr std::string_view kEnd = "</file>";
constexpr std::string_view kCdata = "<![CDATA[";
constexpr std::string_view kCdataEnd = "]]>";
constexpr const char* kTextAttributes[] = {"imageid", "name"};
constexpr const char* kNumberAttributes[] = {"size",   "th_size",  "order",         "width",
                                             "height", "mod_time", "thumb_mod_time"};

struct StartTag {
  std::map<std::string, std::string> attributes;
  bool selfClosed = false;
  std::size_t end = 0;  // just after the tag
};

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The attributes from pos (just after "<file") to the tag's end; nothing
// when the tag is not made of name="value" pairs or has no end.
std::optional<StartTag> ReadStartTag(std::string_view text, std::size_t pos) {
  StartTag tag;
  while (pos < text.size()) {
    const char c = text[pos];
    if (IsBlank(c)) {
      ++pos;
    } else if (c == '>') {
      tag.end = pos + 1;
      return tag;
    } else if (text.substr(pos, 2) == "/>") {
      tag.selfClosed = true;
      tag.end = pos + 2;
      return tag;
    } else {
      const std::size_t start = pos;
      while (pos < text.size() && IsNameChar(text[pos])) ++pos;
      // This also turns away longer element names: "<files>" leaves "s" with no =" after it.
      if (pos == start || text.substr(pos, 2) != "=\"") return std::nullopt;
      const std::size_t close = text.find('"', pos + 2);
      if (close == std::string_view::npos) return std::nullopt;
      // Unescaping comes after the closing quote is found, so an escaped quote cannot end the
      // value early. For a repeated attribute, emplace keeps the first value.
      tag.attributes.emplace(std::string(text.substr(start, pos - start)),
                             HtmlUnescape(std::string(text.substr(pos + 2, close - pos - 2))));
      pos = close + 1;
    }
  }
  return std::nullopt;
}

std::string Caption(std::string_view content) {
  std::size_t start = 0;
  while (start < content.size() && IsBlank(content[start])) ++start;
  // Without a CDATA section the whole content counts, leading blanks included.
  if (content.substr(start, kCdata.size()) != kCdata) return HtmlUnescape(std::string(content));
  // A caption holding "]]>" comes as sections back to back, split inside it.
  std::string caption;
  // For example, "<![CDATA[a]]]]><![CDATA[>b]]>" gives "a]]" from the first section, moves start
  // by 9 + 3 + 3 = 15, then adds ">b", making "a]]>b".
  while (content.substr(start, kCdata.size()) == kCdata) {
    const std::string_view inside = content.substr(start + kCdata.size());
    const std::size_t end = inside.find(kCdataEnd);
    caption.append(inside.substr(0, end));
    // An unclosed section has already given all its text; npos must not enter the sum below.
    if (end == std::string_view::npos) break;
    start += kCdata.size() + end + kCdataEnd.size();
  }
  return caption;
}

std::string Number(const std::map<std::string, std::string>& attributes, const char* name) {
  const auto found = attributes.find(name);
  std::int64_t value = 0;
  // Missing, unreadable and negative values all become 0, so "-5" is written as "0".
  if (found == attributes.end() || !CharsToInt64(found->second.c_str(), value) || value < 0) value = 0;
  return Int64ToStdString(value);
}

std::string Element(const StartTag& tag, const std::string& caption) {
  std::string out = "<file";
  for (const char* name : kTextAttributes) {
    const auto found = tag.attributes.find(name);
    out += std::string(" ") + name + "=\"" + XmlEscape(found == tag.attributes.end() ? "" : found->second) + "\"";
  }
  for (const char* name : kNumberAttributes) {
    out += std::string(" ") + name + "=\"" + Number(tag.attributes, name) + "\"";
  }
  return out + ">" + XmlEscape(caption) + "</file>\n";
}

}  // namespace

std::string SafeAlbumContentsXml(std::string_view cached) {
  const std::size_t open = cached.find("<stub>");
  if (open == std::string_view::npos) return std::string();
  std::string_view stub = cached.substr(open + 6);
  // With no closing tag, find gives npos and the rest of the text is taken.
  stub = stub.substr(0, stub.find("</stub>"));
  std::string out;
  std::size_t pos = 0;
  while ((pos = stub.find(kElement, pos)) != std::string_view::npos) {
    pos += kElement.size();
    const std::optional<StartTag> tag = ReadStartTag(stub, pos);
    if (!tag) continue;
    std::string caption;
    pos = tag->end;
    if (!tag->selfClosed) {
      const std::size_t close = stub.find(kEnd, pos);
      // An element that never closes ends the scan; those written before it are kept.
      if (close == std::string_view::npos) break;
      caption = Caption(stub.substr(pos, close - pos));
      pos = close + kEnd.size();
    }
    const auto name = tag->attributes.find("name");
    if (name != tag->attributes.end() && GetMediaKind(name->second) != kMediaNone) out += Element(*tag, caption);
  }
  return out;
}
