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
  const auto found = kTypes.find(path.substr(dot + 1));
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}
