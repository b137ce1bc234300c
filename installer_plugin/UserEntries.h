#pragma once
// What the client leaves in a user's home that a removal takes away: the
// autostart entry (it would start a program that is gone) and the registry
// values beside the settings (registry.txt). The settings, the databases and
// the downloads stay. The files are removed with the user's identity.
#include <string>
#include <vector>

#include "installer_plugin/SystemUsers.h"

// The user's entries below root, where the XDG defaults put them:
// ~/.config/autostart/quorvel.desktop and ~/.config/quorvel/registry.txt.
std::vector<std::string> UserEntryPaths(const std::string& root, const SystemUser& user);

// Removes the entries of every user who has them; false when one could not be removed.
bool RemoveUserEntries(const std::string& root, const std::vector<SystemUser>& users);
