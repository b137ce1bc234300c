#pragma once
// The installer plug-in's interface: the setup program (on Debian the
// front end quorvel-installer, which the package's maintainer scripts run)
// loads the library, hands over its callbacks with AdvancedEntry and then
// calls the two entry points. Each takes one 32-bit argument and returns 1.
//
// Setup variables read: "<UserAdmin>" (1 when installing as root),
// "<Uninstall>" (1 when the package is being removed),
// "<CloseWaitSeconds>" (how long to wait for each running client to close,
// 0 for the default). Set: "<DisplayWarning>", "<SilentInstall>",
// "<StillRunning>".
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct InstallerCallbacks {
  int32_t (*GetVariable)(const char* name);
  void (*SetVariable)(const char* name, int32_t value);
} InstallerCallbacks;

// Keeps the callbacks for the library's lifetime; called first.
int32_t AdvancedEntry(InstallerCallbacks* callbacks);
// Asks every user's running client to close and waits for it (bounded);
// on removal by root, also removes each user's autostart entry and registry values.
int32_t EntryPoint11(int32_t unused);
// Warns a guest user, tells whether a system-wide installation exists, notes "/silent".
int32_t EntryPoint3(int32_t unused);

#ifdef __cplusplus
}
#endif
