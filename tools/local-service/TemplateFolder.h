#pragma once
// The files of the client web host: a request target under Prefix()
// names a plain file below the templates folder. Every component is
// checked before it touches the file system, so nothing outside the folder
// can be named.
#include <cstdint>
#include <string>

namespace localservice {

struct TemplateReply {
  int status = 200;
  std::string contentType;
  std::string body;
};

class TemplateFolder {
 public:
  // "/0.87/templates/": the client asks for its own version's templates.
  static std::string Prefix();
  // Larger files are not templates; the host refuses to load them.
  static constexpr std::uint64_t kMaxFileBytes = 4u * 1024u * 1024u;

  explicit TemplateFolder(std::string root) : m_root(std::move(root)) {}

  // The answer to `method` for `target` (path and query as received). GET
  // and POST read the file (the client fetches the page of a form it posts
  // over TLS); a query is ignored.
  TemplateReply Answer(const std::string& method, const std::string& target) const;
  // The content type for a file name, by its extension.
  static std::string ContentType(const std::string& name);

 private:
  std::string m_root;
};

}  // namespace localservice
