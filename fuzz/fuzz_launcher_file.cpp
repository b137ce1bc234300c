// A friend's file name and bytes, and the MIME database's three files, as the
// launcher check reads them: any input decides without a crash, and a name
// the desktop takes for a desktop entry always counts as a launcher.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/LauncherFile.h"
#include "platform/MimeDatabase.h"

namespace {

// The next part of the input, up to a NUL byte.
std::string_view Next(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  platform::MimeDatabase mime;
  mime.AddGlobs(Next(rest));
  mime.AddSubclasses(Next(rest));
  mime.AddAliases(Next(rest));
  const std::string_view name = Next(rest).substr(0, 255);
  const std::string_view head = rest;
  platform::IsLauncher(mime, name, head, false);
  if (!platform::IsLauncher(mime, std::string(name) + ".DeskTop", head, false)) std::abort();
  for (const std::string& type : mime.TypesOfName(name)) mime.IsA(type, "application/x-executable");
  return 0;
}
