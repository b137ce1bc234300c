// The XML fragment builders of the pages' answers. Every text that a user or
// a friend chose goes through HtmlEscape; numbers are written in decimal.
#include <cstdio>

#include "base/ProgressTracker.h"
#include "shares/AlbumInfo.h"
#include "shares/MediaItem.h"
#include "base/Text.h"
#include "webui/Request.h"
#include "webui/WebUI.h"

namespace {

// The value goes between the quotes exactly as given, so callers must run free text through
// HtmlEscape first, or a quote in it would end the attribute early.
std::string Attribute(const std::string& name, const std::string& value) { return name + "=\"" + value + "\""; }

}  // namespace

// Appends to lines without clearing it, one entry per output line. An empty list yields a bare
// opening and closing pair unless omitWhenEmpty is set. Only the item texts are escaped; element
// and item go into the tags as they are.
void WebUI::ListXml(const std::vector<std::string>& items, std::vector<std::string>& lines, const std::string& indent,
                    const std::string& element, const std::string& item, bool omitWhenEmpty) {
  if (items.empty() && omitWhenEmpty) return;
  lines.push_back(indent + "<" + element + ">");
  for (const std::string& text : items) {
    lines.push_back(indent + "\t<" + item + ">" + HtmlEscape(text) + "</" + item + ">");
  }
  lines.push_back(indent + "</" + element + ">");
}

// Returns attributes without an enclosing tag, each prefixed with the tracker's name, and ends in
// a space so that more attributes can follow directly.
std::string WebUI::ProgressXml(const ProgressTracker& tracker) {
  const ProgressTracker::Snapshot snapshot = tracker.Read();
  // Negative counts become 0 before the cast, which would otherwise turn them into huge unsigned
  // values.
  const std::uint64_t total = snapshot.total > 0 ? static_cast<std::uint64_t>(snapshot.total) : 0;
  const std::uint64_t done = snapshot.done > 0 ? static_cast<std::uint64_t>(snapshot.done) : 0;
  // A total of 0 reports as complete, which also avoids dividing by zero. With 1 of 4 done the
  // text is "0.25".
  const double ratio = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  char progress[32];
  std::snprintf(progress, sizeof progress, "%.2f", ratio);
  const std::string prefix = snapshot.name + "_";
  return Attribute(prefix + "path", HtmlEscape(snapshot.current)) + " " + Attribute(prefix + "progress", progress) +
         " " + Attribute(prefix + "total", UInt64ToStdString(total)) + " ";
}

// Yields only the attributes, with no tag around them and no trailing space, unlike ProgressXml.
std::string WebUI::MediaListXml(const MediaItem& item) {
  return Attribute("name", HtmlEscape(item.GetName())) + " " + Attribute("path", HtmlEscape(item.GetPath())) + " " +
         Attribute("size", Int64ToStdString(item.GetSize())) + " " +
         Attribute("width", UIntToStdString(item.GetWidth())) + " " +
         Attribute("height", UIntToStdString(item.GetHeight())) + " " + Attribute("dsc", HtmlEscape(item.GetCaption()));
}

void WebUI::FileListXml(const std::vector<AlbumInfo>& albums, std::vector<std::string>& lines, bool omitUnshared) {
  for (const AlbumInfo& album : albums) {
    std::string line = "<file " + Attribute("fid", HtmlEscape(album.name)) + " " +
                       Attribute("caption", HtmlEscape(album.caption)) + " " +
                       Attribute("num", IntToStdString(album.count)) + " ";
    // omitUnshared drops this attribute, not the album: unshared albums are still listed. The
    // value is the inverse of album.shared.
    if (!omitUnshared) line += Attribute("unshared", album.shared ? "0" : "1") + " ";
    line += Attribute("imageid", HtmlEscape(album.thumbnailItem)) + " " +
            Attribute("th_size", Int64ToStdString(album.thumbnailSize)) + " " +
            Attribute("modified", Int64ToStdString(album.added)) + " />";
    lines.push_back(std::move(line));
  }
}

// Elements come out in the map's key order. Only the keys are escaped.
void WebUI::ElementXml(const std::map<std::string, std::int32_t>& entries, std::vector<std::string>& lines,
                       const std::string& element, const std::string& keyName, const std::string& valueName) {
  for (const auto& [key, value] : entries) {
    lines.push_back("<" + element + " " + Attribute(keyName, HtmlEscape(key)) + " " +
                    Attribute(valueName, IntToStdString(value)) + " />");
  }
}

void WebUI::TypeGroupXml(const std::map<std::string, std::int32_t>& members, std::uint32_t count,
                         const std::string& typeName, std::vector<std::string>& lines) {
  // The decision rests on count, not on members, so a zero count writes nothing even if the map
  // has entries.
  if (count == 0) return;
  lines.push_back("<type " + Attribute("name", HtmlEscape(typeName)) + " " +
                  Attribute("total", UIntToStdString(count)) + ">");
  ElementXml(members, lines, "member", "id", "time");
  lines.push_back("</type>");
}

// Builds a mask in which bit i stands for cookie hide_i, set only when its value is exactly
// "true".
std::uint32_t WebUI::HiddenPanels(const Request& request) {
  std::uint32_t mask = 0;
  for (int i = 0; i <= 5; ++i) {
    const std::string name = "hide_" + std::to_string(i);
    if (request.HasCookie(name) && request.Cookie(name) == "true") mask |= 1u << i;
  }
  // Without advanced status, bits 3 and 4 act as a pair, as do bits 0 and 1: hiding one hides
  // both. With only hide_3 set, 0x08 becomes 0x18; bits 2 and 5 stay independent.
  if (!(request.HasCookie("advanced_status") && request.Cookie("advanced_status") == "on")) {
    if (mask & 0x18u) mask |= 0x18u;
    if (mask & 0x03u) mask |= 0x03u;
  }
  return mask;
}
