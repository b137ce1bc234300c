// The kernel's mount table as the folder pickers read it: any text parses
// without a crash, and every mount point a user may pick is a clean absolute path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/MountTable.h"
#include "platform/NameRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const platform::MountPoint& mount : platform::ParseMountInfo(text)) {
    if (mount.path.size() > size || mount.type.size() > size || mount.source.size() > size) std::abort();
    if (platform::IsUserMount(mount) && !platform::IsCleanAbsolutePath(mount.path)) std::abort();
    platform::KindOfMount(mount);
  }
  return 0;
}
