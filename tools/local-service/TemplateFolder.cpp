/*
 * Answers web requests for template files out of one root folder. The target loses its query and
 * the versioned prefix, the rest is split and percent-decoded into components, and those are
 * joined under the root. What that yields must be a regular file within the size limit before it
 * is read whole into the reply. Failures on the way become short plain-text replies with an HTTP
 * status.
 */
#include "tools/local-service/TemplateFolder.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "base/Logger.h"
#include "base/Version.h"
#include "platform/PathJoin.h"

namespace localservice {

namespace {

TemplateReply Error(int status, const std::string& text) {
  return {status, "text/plain; charset=utf-8", text + "\n"};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The components of a path, each percent-decoded; nothing for a bad escape.
// A decoded "/" or ".." stays inside its component, where JoinUnder refuses it.
std::optional<std::vector<std::string>> DecodedComponents(const std::string& path) {
  std::vector<std::string> components(1);
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/') {
      components.emplace_back();
    } else if (c == '%') {
      // Both digits must be there: in "a%4" the escape starts at 1 and 1 + 2 reaches the size 3,
      // so it is refused.
      if (i + 2 >= path.size()) return std::nullopt;
      const int high = HexDigit(path[i + 1]);
      const int low = HexDigit(path[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, a slash that is added as a character and starts no new
      // component. Splitting before decoding is what keeps the two apart.
      components.back().push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      components.back().push_back(c);
    }
  }
  return components;
}

}  // namespace

std::string TemplateFolder::ContentType(const std::string& name) {
  static const std::map<std::string, std::string> kTypes = {
      {"tp", "text/html; charset=utf-8"},  {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"txt", "text/plain; charset=utf-8"},
      {"xml", "text/xml; charset=utf-8"},  {"svg", "image/svg+xml"},
      {"png", "image/png"},                {"gif", "image/gif"},
      {"jpg", "image/jpeg"},               {"ico", "image/x-icon"},
  };
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension. The look-up
  // is case-sensitive, so "PNG" gets the general type too.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "application/octet-stream";
  const auto found = kTypes.find(name.substr(dot + 1));
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

std::string TemplateFolder::Prefix() { return std::string("/") + kClientVersion + "/templates/"; }

TemplateReply TemplateFolder::Answer(const std::string& method, const std::string& target) const {
  if (method != "GET" && method != "POST") return Error(405, "Method Not Allowed");
  // Without a '?', find returns npos and substr keeps the whole target.
  const std::string path = target.substr(0, target.find('?'));
  const std::string prefix = Prefix();
  if (path.compare(0, prefix.size(), prefix) != 0) return Error(404, "Not Found");
  const auto components = DecodedComponents(path.substr(prefix.size()));
  if (!components) {
    Log("LOCAL_SERVICE: web host: a bad escape in " + path);
    return Error(400, "Bad Request");
  }
  // Decoded names go to the file system only through this join, which can refuse them; the reply
  // is then the same 404 as for a missing file.
  const auto file = platform::JoinUnder(m_root, *components);
  if (!file) {
    Log("LOCAL_SERVICE: web host: refused the path " + path);
    return Error(404, "Not Found");
  }
  struct stat info {};
  // Folders and devices are turned away here, before the size is looked at and the file opened.
  if (stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Error(404, "Not Found");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) {
    Log("LOCAL_SERVICE: web host: " + *file + " is too large to serve");
    return Error(500, "Internal Server Error");
  }
  TemplateReply reply{200, ContentType(*file), {}};
  std::ifstream in(*file, std::ios::binary);
  reply.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A file that could not be opened has failbit set without eofbit, and so gives a 500 instead of
  // an empty page.
  if (!in.good() && !in.eof()) {
    Log("LOCAL_SERVICE: web host: cannot read " + *file);
    return Error(500, "Internal Server Error");
  }
  return reply;
}

}  // namespace localservice
