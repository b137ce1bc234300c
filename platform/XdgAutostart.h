#pragma once
// Start on boot through the XDG autostart entry "quorvel.desktop": the
// user's entry in the autostart folder plays the per-user "Run" value, an
// entry in a system autostart folder the machine-wide one.
#include <string>
#include <vector>

#include "platform/KeyValueStore.h"

namespace platform {

class XdgAutostart : public Autostart {
 public:
  // The user's autostart folder and the system ones ($XDG_CONFIG_DIRS, default /etc/xdg, each + "/autostart").
  XdgAutostart();
  XdgAutostart(std::string userFolder, std::vector<std::string> systemFolders);

  static constexpr const char* kEntryName = "quorvel.desktop";

  // True when the user's entry exists and is not hidden.
  bool IsEnabled() const override;
  // Enabling writes the user's entry (atomically, replacing an older one,
  // and only when its text changes); disabling removes it.
  bool SetEnabled(bool enabled, const std::string& program, const std::string& arguments) override;
  // Removes the temporaries that writers of the user's entry left when they
  // died mid-way; returns how many.
  int RemoveLeftovers() const;
  // True when a system autostart folder has the entry: the client then starts for every user.
  bool HasSystemEntry() const;

  // The entry's text: the program and each blank-separated argument quoted for the Exec key.
  // Empty when the program or an argument holds a line break, which the format cannot carry.
  static std::string BuildEntry(const std::string& program, const std::string& arguments);

  std::string UserEntryPath() const;

 private:
  std::string m_userFolder;
  std::vector<std::string> m_systemFolders;
};

}  // namespace platform
