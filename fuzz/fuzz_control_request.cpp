// What reaches the client from other processes of its user: control
// request frames (their paths as Windows-1252, UTF-16 or UTF-8) and the
// argument vector of a later start. Whatever arrives, nothing crashes, a
// path never runs past its terminator, and options keep their values whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Text.h"
#include "client/CommandLine.h"
#include "platform/ControlFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size >= 4) {
    const std::uint32_t code = platform::DecodeControlHeader(data);
    if (platform::EncodeControlHeader(code) != bytes.substr(0, 4)) std::abort();
    const std::string payload = bytes.substr(4);
    const std::string narrow = platform::PayloadText(payload);
    if (narrow.find('\0') != std::string::npos || payload.compare(0, narrow.size(), narrow) != 0) std::abort();
    const std::u16string wide = platform::PayloadText16(payload);
    if (payload.compare(0, wide.size() * 2, platform::Utf16LeBytes(wide)) != 0) std::abort();
    const std::string fromAnsi = AnsiToUtf8(narrow);
    const std::string fromWide = WideToUtf8(wide);
    if (WideToUtf8(Utf8ToWide(fromAnsi)) != fromAnsi) std::abort();  // well-formed UTF-8
    (void)fromWide;
  }

  // The same bytes as arguments, split at zero bytes as an argument vector is.
  std::vector<std::string> arguments(1);
  for (char c : bytes) {
    if (c == '\0') {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(c);
    }
  }
  const StartOptions options = ParseCommandLine(arguments);
  std::size_t understood = options.addFromMe.size() + (options.setToMe.empty() ? 0 : 1);
  for (const std::string& folder : options.addFromMe) {
    if (folder.empty()) std::abort();
  }
  if (understood + options.ignored.size() > arguments.size()) std::abort();
  return 0;
}
