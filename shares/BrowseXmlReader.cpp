/*
 * Reads browse listings back, accepting only lines in the form that BrowseXml writes. Tokenize
 * cuts a line into attributes, Names checks their order, and ReadHeader or ReadEntry converts the
 * values. ReadBrowseXmlLine judges a line on its own and passes a refused name on to its caller,
 * whereas ReadBrowseXml takes a whole listing, tracks the open folders to give each item its
 * parent, and gives up at the first fault. BrowseXmlItemPath follows those parents back up to the
 * share.
 */
#include "shares/BrowseXmlReader.h"

#include <utility>

#include "base/Text.h"
#include "platform/NameRules.h"
#include "shares/BrowseXml.h"
#include "shares/ListedNumbers.h"

namespace {

// The views point into the line given to Tokenize and are valid only as long as that text.
struct Attr {
  std::string_view name;
  std::string_view value;
  std::size_t at = 0;  // where the name starts in the line
};

enum class Close { kShare, kFolder, kFile };  // "\">", "\" >", "\" />"

struct Line {
  std::vector<Attr> attrs;
  Close close = Close::kFile;
};

// lineNo counts from 0 and the message from 1. A null error drops the message.
bool Fail(std::string* error, std::size_t lineNo, const std::string& why) {
  if (error) *error = "line " + std::to_string(lineNo + 1) + ": " + why;
  return false;
}

// "<prefix>" then name="value" pairs, each followed by a blank, then the close.
bool Tokenize(std::string_view line, std::string_view prefix, Line& out) {
  if (line.substr(0, prefix.size()) != prefix) return false;
  std::size_t pos = prefix.size();
  while (true) {
    // Whatever stands between pos and the next =" is taken as the name, so a second blank or a
    // stray sign lands in it and fails the letter test below.
    const std::size_t eq = line.find("=\"", pos);
    if (eq == std::string_view::npos || eq == pos) return false;
    const std::string_view name = line.substr(pos, eq - pos);
    for (char c : name) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    const std::size_t end = line.find('"', eq + 2);
    if (end == std::string_view::npos) return false;
    // For size="5" with pos at the s, eq is pos + 4 and end is pos + 7, which leaves a value of 7
    // - 4 - 2 = 1 character.
    out.attrs.push_back({name, line.substr(eq + 2, end - eq - 2), pos});
    const std::string_view rest = line.substr(end + 1);
    // rest is compared whole, so anything after the close, even a carriage return, refuses the
    // line.
    if (rest == ">") {
      out.close = Close::kShare;
      return true;
    }
    if (rest == " >") {
      out.close = Close::kFolder;
      return true;
    }
    if (rest == " />") {
      out.close = Close::kFile;
      return true;
    }
    if (rest.empty() || rest[0] != ' ') return false;
    // Steps over the closing quote and the blank, to the first letter of the next name.
    pos = end + 2;
  }
}

// A substring reader must find each marker only where the attribute of that name is.
bool ReadsAlike(std::string_view line, const Line& parsed) {
  // Compares how often a marker occurs in the raw line with how many attributes it belongs to,
  // namely those whose name is the marker less its last character. If "size=" is a marker, a file
  // called "size=1" gives two finds for one attribute and the line fails. A marker whose attribute
  // is absent must not occur at all.
  for (std::string_view marker : platform::kListingMarkers) {
    std::size_t count = 0;
    for (std::size_t at = line.find(marker); at != std::string_view::npos; at = line.find(marker, at + 1)) ++count;
    std::size_t real = 0;
    for (const Attr& attr : parsed.attrs) {
      if (marker.size() == attr.name.size() + 1 && marker.substr(0, attr.name.size()) == attr.name) ++real;
    }
    // "<response" opens the line and is no attribute, so the loop above cannot have counted it.
    if (marker == "<response" && line.substr(0, 9) == "<response") real = 1;
    if (count != real) return false;
  }
  return true;
}

bool Names(const Line& line, std::initializer_list<std::string_view> names) {
  // Equal counts keep the index below within attrs, and let callers use fixed positions once this
  // returns true.
  if (line.attrs.size() != names.size()) return false;
  std::size_t i = 0;
  for (std::string_view name : names) {
    if (line.attrs[i++].name != name) return false;
  }
  return true;
}

bool IsNumber(std::string_view text, bool mayBeEmpty, bool signedValue) {
  if (text.empty()) return mayBeEmpty;
  std::size_t i = signedValue && text[0] == '-' ? 1 : 0;
  // Refuses a lone "-" and more than 19 digits, leading zeros included; ReadBounded relies on that
  // limit to add up the digits without overflow.
  if (i == text.size() || text.size() - i > 19) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A number as IsNumber takes it, held within [0, max]: a negative one reads
// as 0, a larger one as max.
bool ReadBounded(std::string_view text, bool signedValue, std::int64_t max, std::int64_t& value) {
  // Refusing empty text here is what allows text[0] below. With signedValue false, "-5" fails
  // instead of reading as 0.
  if (!IsNumber(text, false, signedValue)) return false;
  if (text[0] == '-') {
    value = 0;
    return true;
  }
  std::uint64_t digits = 0;  // at most 19 digits: below 2^64
  for (char c : text) digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
  // Compared as unsigned before the cast, since 19 nines fit in 64 unsigned bits but not in a
  // signed value.
  value = digits > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(digits);
  return true;
}

// The same for a value that may be empty (none).
bool ReadOptional(std::string_view text, std::int64_t max, std::optional<std::int64_t>& value) {
  // Keeps "no value stored" apart from a stored "0".
  if (text.empty()) {
    value.reset();
    return true;
  }
  std::int64_t read = 0;
  if (!ReadBounded(text, false, max, read)) return false;
  value = read;
  return true;
}

bool IsHash(std::string_view text) {
  if (text.empty()) return true;
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// An escaped name: entities only for & < > ", none of them raw.
std::optional<std::string> Unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  std::string out;
  // A single pass that never looks at its own output: "&amp;lt;" becomes "&lt;" and not "<". An
  // "&" that starts none of the four entities, as in "&apos;", refuses the whole text.
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '<' || c == '>' || c == '"') return std::nullopt;
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    bool known = false;
    for (const auto& [entity, value] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        out += value;
        i += entity.size();
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  return out;
}

bool ReadHeader(std::string_view line, BrowseXmlDocument& document) {
  Line parsed;
  // kFolder is the right close for a header too, because ResponseStartLine also ends in a blank
  // and ">".
  if (!Tokenize(line, "<response ", parsed) || parsed.close != Close::kFolder ||
      !Names(parsed, {"browseTime", "localUUID", "incremental"}) || !ReadsAlike(line, parsed)) {
    return false;
  }
  const std::string_view incremental = parsed.attrs[2].value;
  if (incremental != "0" && incremental != "1") return false;
  // The uuid is taken without unescaping, so characters that would need it are refused. The cast
  // keeps bytes from 0x80 up from counting as negative, and so as control characters.
  for (char c : parsed.attrs[1].value) {
    if (c == '<' || c == '>' || c == '&' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  document.uuid = std::string(parsed.attrs[1].value);
  document.incremental = incremental == "1";
  return ReadBounded(parsed.attrs[0].value, true, listed::kMaxTime, document.browseTime);
}

// False means a malformed line. True can still come with refusedName set, so callers have to check
// that before they use the name.
bool ReadEntry(std::string_view text, BrowseXmlItem& item) {
  Line line;
  if (!Tokenize(text, "<file ", line)) return false;
  // Does not check i, so it is called only after Names has settled how many attributes there are.
  auto value = [&](std::size_t i) { return line.attrs[i].value; };
  std::size_t next = 0;
  std::string_view size, folders, files, mTime;
  bool hasTime = false;
  if (line.close == Close::kShare) {
    if (!Names(line, {"fid", "name", "folders", "files", "size", "aTime"})) return false;
    item.kind = BrowseXmlItem::Kind::kShare;
    folders = value(2);
    files = value(3);
    size = value(4);
    next = 5;
  } else {
    const bool folder = line.close == Close::kFolder;
    // mTime has index 2 in both layouts, after fid and name in a folder and after name and size in
    // a file, so one test serves both.
    hasTime = line.attrs.size() > 2 && line.attrs[2].name == "mTime";
    if (folder) {
      if (!(hasTime ? Names(line, {"fid", "name", "mTime", "size", "folders", "files", "aTime", "deleted"})
                    : Names(line, {"fid", "name", "size", "folders", "files", "aTime", "deleted"}))) {
        return false;
      }
      item.kind = BrowseXmlItem::Kind::kFolder;
      std::size_t i = 2;
      if (hasTime) mTime = value(i++);
      size = value(i++);
      folders = value(i++);
      files = value(i++);
      // next is left at aTime in each branch; for folders and files, deleted follows at next + 1.
      next = i;
    } else {
      if (!(hasTime ? Names(line, {"name", "size", "mTime", "hash", "aTime", "deleted"})
                    : Names(line, {"name", "size", "hash", "aTime", "deleted"}))) {
        return false;
      }
      item.kind = BrowseXmlItem::Kind::kFile;
      std::size_t i = 1;
      size = value(i++);
      if (hasTime) mTime = value(i++);
      item.hash = value(i++);
      next = i;
    }
  }
  if (item.kind != BrowseXmlItem::Kind::kFile && value(0) != value(1)) return false;  // fid is the name
  // Only the name is refused where the rest of the line is as listings write
  // it: the text rule alone, as the merge refuses a name that cannot be part
  // of a path and skips what lies inside it with it. Every other value is
  // checked, so an attribute name found in the line's text is in the name.
  const std::string_view written = value(item.kind == BrowseXmlItem::Kind::kFile ? 0 : 1);
  // If unescaping fails, the raw text serves as the name, so the item can still be handed on with
  // its reason. ReadsAlike is asked only when the text rule has passed, which keeps the first
  // reason found.
  const std::optional<std::string> name = Unescape(written);
  item.name = name ? *name : std::string(written);
  if (!name) {
    item.refusedName = "a name escaped otherwise than with &amp; &lt; &gt; &quot;";
  } else if (platform::IsListableText(item.name, &item.refusedName) && !ReadsAlike(text, line)) {
    item.refusedName = "it holds an attribute name, which readers take for an attribute";
  }
  if (!ReadBounded(value(next), true, listed::kMaxTime, item.aTime)) return false;
  if (item.kind != BrowseXmlItem::Kind::kShare) {
    const std::string_view deleted = value(next + 1);
    if (deleted != "0" && deleted != "1") return false;
    item.deleted = deleted == "1";
  }
  if (item.kind == BrowseXmlItem::Kind::kFile && !IsHash(item.hash)) return false;
  if (hasTime) {
    std::int64_t time = 0;
    if (!ReadBounded(mTime, true, listed::kMaxTime, time)) return false;
    item.mTime = time;
  }
  // A file line has no folders or files attribute; their views are still empty and read as none.
  return ReadOptional(size, listed::kMaxSize, item.size) && ReadOptional(folders, listed::kMaxCount, item.folders) &&
         ReadOptional(files, listed::kMaxCount, item.files);
}

// The "indexing" answer as a line, without its "\n".
constexpr std::string_view IndexingLine() {
  const std::string_view answer(browse_xml::kIndexingAnswer);
  return answer.substr(0, answer.size() - 1);
}

}  // namespace

// The order of the tests matters: the indexing answer also begins with "<response" and would fail
// as a header if it came later.
std::optional<BrowseXmlLine> ReadBrowseXmlLine(std::string_view line) {
  BrowseXmlLine out;
  if (line == "</response>") {
    out.kind = BrowseXmlLine::Kind::kResponseEnd;
  } else if (line == "</file>") {
    out.kind = BrowseXmlLine::Kind::kEntryEnd;
  } else if (line == IndexingLine()) {
    out.kind = BrowseXmlLine::Kind::kIndexing;
    out.header.indexing = true;
  } else if (line.substr(0, 9) == "<response") {
    out.kind = BrowseXmlLine::Kind::kResponse;
    if (!ReadHeader(line, out.header)) return std::nullopt;
  } else if (!ReadEntry(line, out.item)) {
    return std::nullopt;
  }
  return out;
}

std::optional<BrowseXmlDocument> ReadBrowseXml(std::string_view text, std::string* error) {
  BrowseXmlDocument document;
  // The final line feed is also what ensures that the find in the loop below succeeds for each
  // line.
  if (text.empty() || text.back() != '\n') {
    Fail(error, 0, "the listing does not end with a line feed");
    return std::nullopt;
  }
  if (text == browse_xml::kIndexingAnswer) {
    document.indexing = true;
    return document;
  }
  // Indexes rather than pointers, because items may move its elements as it grows.
  std::vector<int> open;  // indexes of the open shares and folders
  bool ended = false;
  std::size_t lineNo = 0;
  for (std::size_t start = 0; start < text.size(); ++lineNo) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (ended) {
      Fail(error, lineNo, "text after the end of the response");
      return std::nullopt;
    }
    if (lineNo == 0) {
      if (!ReadHeader(line, document)) {
        Fail(error, lineNo, "not a response line");
        return std::nullopt;
      }
      continue;
    }
    if (line == "</response>") {
      if (!open.empty()) {
        Fail(error, lineNo, "the response ends inside a folder");
        return std::nullopt;
      }
      ended = true;
      continue;
    }
    if (line == "</file>") {
      if (open.empty()) {
        Fail(error, lineNo, "an end line with no open folder");
        return std::nullopt;
      }
      open.pop_back();
      continue;
    }
    // The end line was handled above, so a deleted folder can only be closed at once. Shares carry
    // no deleted flag from their line.
    if (!open.empty() && document.items[open.back()].deleted) {
      Fail(error, lineNo, "a deleted folder lists children");
      return std::nullopt;
    }
    BrowseXmlItem item;
    if (!ReadEntry(line, item) || !item.refusedName.empty()) {
      Fail(error, lineNo, "not a share, folder or file line as listings write them");
      return std::nullopt;
    }
    // One comparison covers both faults: a share needs an empty stack, a folder or file needs a
    // non-empty one.
    if ((item.kind == BrowseXmlItem::Kind::kShare) != open.empty()) {
      Fail(error, lineNo, open.empty() ? "an entry outside any share" : "a share inside a folder");
      return std::nullopt;
    }
    // A share, a folder in it and a file in that folder get indexes 0, 1, 2 and parents -1, 0, 1.
    // A parent always has the lower index, so a walk upwards ends.
    item.parent = open.empty() ? -1 : open.back();
    document.items.push_back(std::move(item));
    if (document.items.back().kind != BrowseXmlItem::Kind::kFile) {
      // Tested before the push, so at most kMaxBrowseXmlDepth levels are open, the share being one
      // of them.
      if (open.size() >= kMaxBrowseXmlDepth) {
        Fail(error, lineNo, "folders nested too deep");
        return std::nullopt;
      }
      open.push_back(static_cast<int>(document.items.size() - 1));
    }
  }
  if (!ended) {
    Fail(error, lineNo, "the listing has no end line");
    return std::nullopt;
  }
  return document;
}

// Gathers names from the item up to its share, then joins them in reverse: "a.jpg", "Trip",
// "Photos" gives "Photos\Trip\a.jpg". The walk stops at parent -1, and an index past the end gives
// an empty path.
std::string BrowseXmlItemPath(const BrowseXmlDocument& document, std::size_t index) {
  std::vector<const std::string*> names;
  for (int at = static_cast<int>(index); at >= 0 && static_cast<std::size_t>(at) < document.items.size();
       at = document.items[at].parent) {
    names.push_back(&document.items[at].name);
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += '\\';
    path += **it;
  }
  return path;
}
