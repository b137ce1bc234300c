#pragma once
// Work done on a user's behalf runs with that user's identity, so the
// user's control socket accepts it and nothing in the user's folders can
// lead root astray. Root does it in a child process that has dropped to the
// user's uid and gid; a process that already is the user does it itself.
#include <chrono>
#include <functional>

#include "installer_plugin/SystemUsers.h"

// The work's result (0 to 125), or -1 when it could not run as the user,
// failed, or outlasted `limit` (the child is then killed). The child may
// only be started from a single-threaded process, as the setup program is.
int RunAsUser(const SystemUser& user, const std::function<int()>& work, std::chrono::milliseconds limit);
