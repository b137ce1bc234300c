// History files of older installations lie in the user folder and may be
// damaged; the search must stay inside the text and keep only whole messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "peers/HistoryFileParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  for (const HistoryMessage& message : ParseHistoryFile(content)) {
    if (message.type != 0 && message.type != 2 && message.type != 3) std::abort();
    if (message.date < 0 || message.text.size() > size) std::abort();
  }
  return 0;
}
