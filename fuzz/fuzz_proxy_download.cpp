// The download headers the pages' relay makes of a friend's reply head:
// whatever arrives, the head parses or not without reading past it, and a
// download's type and disposition are one header line each, the type one
// of the few that only show or play, the disposition an attachment whose
// quoted name holds no quote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "webui/ProxyResponse.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckHeaderValue(const std::string& value) {
  for (const unsigned char c : value) Check(c >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  if (ProxyResponse::ParseHead(input, status, headers)) Check(status >= 0 && status <= 999);
  headers.emplace_back("Content-Disposition", input);
  headers.emplace_back("Content-Type", input);
  for (const auto& [name, value] : headers) {
    const std::string type = ProxyResponse::DownloadContentType(value);
    CheckHeaderValue(type);
    Check(type.find(';') == std::string::npos && type.find('/') != std::string::npos);
    for (const std::string& fileName : {value, ProxyResponse::DispositionFileName(value)}) {
      const std::string disposition = ProxyResponse::AttachmentDisposition(fileName);
      CheckHeaderValue(disposition);
      const std::string start = "attachment; filename=\"";
      Check(disposition.rfind(start, 0) == 0);
      const std::size_t close = disposition.find('"', start.size());
      Check(close != std::string::npos && close > start.size());
      const std::string rest = disposition.substr(close + 1);
      Check(rest.empty() || (rest.rfind("; filename*=UTF-8''", 0) == 0 && rest.find('"') == std::string::npos));
    }
  }
  return 0;
}
