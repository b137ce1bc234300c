/*
 * Builds each line of a listing by appending attributes to a string. Attribute leaves a blank
 * after each pair, so response and folder lines end in a quote, a blank and ">", while a share
 * line has no blank there; ReadEntry tells shares from folders by that blank. Only names are
 * escaped here, and the other values are written just as they are passed.
 */
#include "shares/BrowseXml.h"

#include "base/Text.h"

namespace browse_xml {

namespace {

// Does not escape value: a quote inside it would end the attribute early for a reader, so names
// pass through HtmlEscape first.
void Attribute(std::string& line, std::string_view name, std::string_view value) {
  line.append(name);
  line.append("=\"");
  line.append(value);
  line.append("\" ");
}

}  // namespace

std::string ResponseStartLine(std::int64_t browseTime, const std::string& uuid, bool incremental) {
  std::string line = "<response ";
  Attribute(line, "browseTime", std::to_string(browseTime));
  Attribute(line, "localUUID", uuid);
  Attribute(line, "incremental", incremental ? "1" : "0");
  line += ">\n";
  return line;
}

std::string ShareStartLine(const std::string& name, const std::string& folders, const std::string& files,
                           const std::string& size, std::int64_t aTime) {
  const std::string escaped = HtmlEscape(name);
  std::string line = "<file ";
  Attribute(line, "fid", escaped);
  Attribute(line, "name", escaped);
  // Appended by hand rather than through Attribute, whose trailing blank would make the reader
  // take this share for a folder.
  line += "folders=\"" + folders + "\" files=\"" + files + "\" size=\"" + size + "\" aTime=\"" +
          std::to_string(aTime) + "\">\n";
  return line;
}

std::string FolderStartLine(const std::string& name, const std::string& mTime, const std::string& size,
                            const std::string& folders, const std::string& files, std::int64_t aTime, bool deleted) {
  const std::string escaped = HtmlEscape(name);
  std::string line = "<file ";
  line.reserve(160 + 2 * escaped.size());
  Attribute(line, "fid", escaped);
  Attribute(line, "name", escaped);
  // Only mTime is dropped when empty; an empty size, folders or files still appears as an empty
  // attribute, which the reader's fixed attribute lists require.
  if (!mTime.empty()) Attribute(line, "mTime", mTime);
  Attribute(line, "size", size);
  Attribute(line, "folders", folders);
  Attribute(line, "files", files);
  Attribute(line, "aTime", std::to_string(aTime));
  Attribute(line, "deleted", deleted ? "1" : "0");
  line += ">\n";
  return line;
}

std::string FileLine(const std::string& name, const std::string& size, const std::string& mTime,
                     const std::string& hash, std::int64_t aTime, bool deleted) {
  std::string line = "<file ";
  // A hint only: escaping can make the name longer than counted here, and the string then simply
  // grows.
  line.reserve(140 + name.size() * 2);
  Attribute(line, "name", HtmlEscape(name));
  Attribute(line, "size", size);
  if (!mTime.empty()) Attribute(line, "mTime", mTime);
  Attribute(line, "hash", hash);
  Attribute(line, "aTime", std::to_string(aTime));
  Attribute(line, "deleted", deleted ? "1" : "0");
  line += "/>\n";
  return line;
}

}  // namespace browse_xml
