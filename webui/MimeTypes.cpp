/*
 * Finds a content type in two independent ways: GetMimeType looks up the path's extension in a
 * table, and PictureMimeType compares the first bytes of the content with known marks. Neither
 * opens a file; the caller supplies the path or the bytes.
 */
#include "webui/MimeTypes.h"

#include <map>

std::string GetMimeType(const std::string& path) {
  static const std::map<std::string, std::string> kTypes = {
      {"xml", "text/xml"},   {"htm", "text/html"},  {"html", "text/html"}, {"txt", "text/plain"},
      {"css", "text/css"},   {"jpg", "image/jpeg"}, {"png", "image/png"},  {"gif", "image/gif"},
      {"bmp", "image/x-bitmap"}, {"ico", "image/x-icon"},
  };
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot + 1 == path.size()) return "application/octet-stream";
  // A dot in a folder name counts too: "/a.b/c" looks up "b/c", which is not in the table.
  const auto found = kTypes.find(path.substr(dot + 1));
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

namespace {

struct Mark {
  std::size_t offset;
  std::string_view bytes;

  // The size test comes first because substr throws when the offset lies past the end.
  bool In(std::string_view head) const {
    return head.size() >= offset + bytes.size() && head.substr(offset, bytes.size()) == bytes;
  }
};

}  // namespace

std::string PictureMimeType(std::string_view head) {
  using namespace std::string_view_literals;
  struct Magic {
    Mark first;
    // An empty mark at offset 0 matches any head, so kinds with one mark need no special case.
    Mark second;  // empty bytes: none
    const char* type;
  };
  static constexpr Magic kMagics[] = {
      {{0, "\xFF\xD8\xFF"sv}, {}, "image/jpeg"},
      {{0, "\x89PNG\r\n\x1A\n"sv}, {}, "image/png"},
      {{0, "GIF87a"sv}, {}, "image/gif"},
      {{0, "GIF89a"sv}, {}, "image/gif"},
      // Browsers show "image/bmp"; the older "image/x-bitmap" they only save.
      {{0, "BM"sv}, {}, "image/bmp"},
      {{0, "RIFF"sv}, {8, "WEBP"sv}, "image/webp"},
      {{0, "II*\0"sv}, {}, "image/tiff"},
      {{0, "MM\0*"sv}, {}, "image/tiff"},
      {{0, "\0\0\1\0"sv}, {}, "image/x-icon"},
  };
  for (const Magic& magic : kMagics) {
    if (magic.first.In(head) && magic.second.In(head)) return magic.type;
  }
  return "";
}
