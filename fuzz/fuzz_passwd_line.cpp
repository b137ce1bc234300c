// The passwd file the installer plug-in reads: any line either gives an
// account whose fields contain no separator and whose ids are its digits,
// or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installer_plugin/SystemUsers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const auto user = ParsePasswdLine(line);
  if (!user) return 0;
  for (const std::string* field : {&user->name, &user->home, &user->shell}) {
    if (field->find(':') != std::string::npos) std::abort();
  }
  if (user->name.empty() || line.find(std::to_string(user->uid)) == std::string::npos) std::abort();
  return 0;
}
