// Nicks come from friends and the service and name folders of the ToMe
// mirror: whatever arrives, the cleaned nick is one short, well-formed
// folder name, never "." or "..", never empty, never ending in a dot or a
// blank.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/Text.h"
#include "peers/KyContactList.h"
#include "platform/NameRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string nick(reinterpret_cast<const char*>(data), size);
  const std::string clean = KyContactList::SanitizeNick(nick);
  if (clean.empty() || clean.size() > KyContactList::kMaxNickBytes) std::abort();
  if (clean == "." || clean == "..") std::abort();
  if (clean.back() == '.' || clean.back() == ' ') std::abort();  // not kept as written everywhere
  if (!platform::IsSafePathComponent(clean)) std::abort();
  for (char c : clean) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || std::string("\\/:*?\"<>|").find(c) != std::string::npos) std::abort();
  }
  if (WideToUtf8(Utf8ToWide(clean)) != clean) std::abort();  // well-formed UTF-8 only
  if (KyContactList::SanitizeNick(clean) != clean) std::abort();
  return 0;
}
