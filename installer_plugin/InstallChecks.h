#pragma once
// What the setup program is told before it installs: whether the installing
// user is a guest, whose files are not kept (an account without a home
// folder, or one whose shell refuses a log-in), whether a system-wide
// installation is there already, and whether it runs silently.
#include <string>
#include <string_view>

#include "installer_plugin/SystemUsers.h"

bool IsGuestUser(const std::string& root, const SystemUser& user);
// The system-wide desktop entry of the client below root.
bool IsAllUsersInstallPresent(const std::string& root);
// Whether the command line (its arguments NUL-separated, as /proc gives it)
// holds "/silent" anywhere, in that case.
bool HasSilentOption(std::string_view commandLine);
