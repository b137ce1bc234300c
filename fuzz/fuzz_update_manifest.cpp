// The update description and the update state file come from outside (the
// update host, a file on the disk): whatever they hold, the reader keeps
// every value bounded, a size is a non-negative number or -1, a hash is 64
// lowercase hex digits or nothing, and the package's name is one safe
// file name or none; update.dat never yields an unsafe installer name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/UpdateManifest.h"
#include "client/UpdateState.h"
#include "client/UpdateVersion.h"
#include "platform/NameRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const UpdateManifest manifest = ReadUpdateManifest(text);
  for (const std::string* value : {&manifest.version, &manifest.build, &manifest.url, &manifest.modified}) {
    if (value->size() > UpdateManifest::kMaxValue) std::abort();
  }
  if (manifest.size < -1) std::abort();
  if (manifest.sha256.find_first_not_of("0123456789abcdef") != std::string::npos) std::abort();
  if (!manifest.sha256.empty() && manifest.sha256.size() != 64) std::abort();
  HttpAddress address;
  if (ParseHttpAddress(manifest.url, address, nullptr)) {
    if (address.host.empty() || address.port == 0 || address.path.empty() || address.path[0] != '/') std::abort();
    std::string name;
    if (InstallerNameOf(address, name) && !platform::IsSafePathComponent(name)) std::abort();
  }
  // A version is never newer than itself.
  if (IsNewerVersion(manifest.version, manifest.build, manifest.version, manifest.build)) std::abort();

  UpdateState state;
  state.Parse(text);
  if (!state.installerFile.empty() && !platform::IsSafePathComponent(state.installerFile)) std::abort();
  if (state.scheduledWeekday < 0 || state.scheduledWeekday > 7) std::abort();
  UpdateState again;
  if (!again.Parse(state.Serialize())) std::abort();
  return 0;
}
