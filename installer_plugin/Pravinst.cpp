// The exported entry points. Everything is found below DPKG_ROOT, which dpkg
// gives maintainer scripts ("" for this system). Calls come one at a time
// from the setup program's single thread.
#include "installer_plugin/Pravinst.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "installer_plugin/ClientCloser.h"
#include "installer_plugin/InstallChecks.h"
#include "installer_plugin/InstallerLog.h"
#include "installer_plugin/SystemUsers.h"
#include "installer_plugin/UserEntries.h"

#define PRAVINST_EXPORT __attribute__((visibility("default")))

namespace {

// Borrowed, not copied: the caller's struct has to outlive every later entry point call. While it
// is null, the two helpers below log a line and read 0 or drop the write.
InstallerCallbacks* g_callbacks = nullptr;

constexpr const char* kGuestWarning =
    "You are currently logged in as a guest. As a guest, all files created during the session are removed "
    "when you log off.  It is recommended to log off the guest account and install Quorvel as an administrator.";

int32_t GetVariable(const char* name) {
  if (!g_callbacks || !g_callbacks->GetVariable) {
    InstallerLog(std::string("no setup callbacks; ") + name + " reads 0");
    return 0;
  }
  return g_callbacks->GetVariable(name);
}

void SetVariable(const char* name, int32_t value) {
  if (!g_callbacks || !g_callbacks->SetVariable) {
    InstallerLog(std::string("no setup callbacks; ") + name + " is not set");
    return;
  }
  g_callbacks->SetVariable(name, value);
}

// Trailing slashes go because callers append paths that begin with one: /target/ becomes /target,
// and a lone / becomes the empty string, which means this system.
std::string Root() {
  const char* root = std::getenv("DPKG_ROOT");
  std::string text = root ? root : "";
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// A loaded library is not handed argv, so the arguments of the process that hosts it come from
// /proc. If that file cannot be opened the result is empty, and the silent option counts as not
// given.
std::string OwnCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CloseLimits LimitsFromSetup() {
  CloseLimits limits;
  const int32_t seconds = GetVariable("<CloseWaitSeconds>");
  // Zero, which is also what missing callbacks read as, and negative values keep the default of 10
  // seconds. Only the wait for the lock changes; the answer and poll times stay.
  if (seconds > 0) limits.wait = std::chrono::seconds(seconds);
  return limits;
}

}  // namespace

extern "C" {

PRAVINST_EXPORT int32_t AdvancedEntry(InstallerCallbacks* callbacks) {
  g_callbacks = callbacks;
  return 1;
}

PRAVINST_EXPORT int32_t EntryPoint3(int32_t) {
  const std::string root = Root();
  if (GetVariable("<UserAdmin>") == 0) {
    const auto user = FindSystemUser(ReadSystemUsers(root), getuid());
    // An account that the passwd file below root does not list gets no warning, since there is no
    // home or shell to judge by.
    if (user && IsGuestUser(root, *user)) InstallerLog(std::string("Quorvel Warning: ") + kGuestWarning);
    if (IsAllUsersInstallPresent(root)) SetVariable("<DisplayWarning>", 1);
  }
  if (HasSilentOption(OwnCommandLine())) SetVariable("<SilentInstall>", 1);
  return 1;
}

PRAVINST_EXPORT int32_t EntryPoint11(int32_t) {
  const std::string root = Root();
  const std::vector<SystemUser> users = ReadSystemUsers(root);
  // The outcome travels through the variable, as the return value is 1 either way. Returning here
  // also keeps the entries of all users in place while a client still runs.
  if (ClientCloser(root, LimitsFromSetup()).CloseAll(users) == CloseResult::StillRunning) {
    SetVariable("<StillRunning>", 1);
    return 1;
  }
  if (GetVariable("<UserAdmin>") == 1 && GetVariable("<Uninstall>") == 1) RemoveUserEntries(root, users);
  return 1;
}

}  // extern "C"
