// quorvel-installer: the setup program on Debian. The package's maintainer
// scripts run it as root; it keeps the setup variables and calls the
// installer plug-in's entry points as a setup program does.
//
//   quorvel-installer close [--wait SECONDS]    ask running clients to close (upgrade)
//   quorvel-installer remove [--wait SECONDS]   the same, then remove users' entries (removal)
//   quorvel-installer check [/silent]           the guest and system-wide checks
//
// Exit status 0; 2 when a client still runs after the wait; 64 for a wrong command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "installer_plugin/Pravinst.h"

namespace {

std::map<std::string, int32_t> g_variables;

int32_t GetVariable(const char* name) { return g_variables[name]; }
void SetVariable(const char* name, int32_t value) { g_variables[name] = value; }

int Usage() {
  std::fputs("usage: quorvel-installer close|remove [--wait SECONDS] | check [/silent]\n", stderr);
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  g_variables["<UserAdmin>"] = geteuid() == 0 ? 1 : 0;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--wait" && i + 1 < argc) {
      g_variables["<CloseWaitSeconds>"] = std::atoi(argv[++i]);
    } else if (option != "/silent" || command != "check") {
      return Usage();
    }
  }
  InstallerCallbacks callbacks{&GetVariable, &SetVariable};
  AdvancedEntry(&callbacks);
  if (command == "check") {
    EntryPoint3(0);
    if (g_variables["<DisplayWarning>"] == 1) {
      std::fputs("quorvel-installer: Quorvel is installed for all users already\n", stderr);
    }
    return 0;
  }
  if (command != "close" && command != "remove") return Usage();
  g_variables["<Uninstall>"] = command == "remove" ? 1 : 0;
  EntryPoint11(0);
  return g_variables["<StillRunning>"] == 1 ? 2 : 0;
}
