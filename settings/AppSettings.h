#pragma once
// The installation's settings: who signed in last and whether that login is
// remembered, the ports, the server port to try next and the switches, kept
// in "settings.dat" in the configuration folder. The signed-in user's own
// settings live in the SettingsStore of the user's Database.
//
// Every member may be called from any thread.
#include <cstdint>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "settings/SettingsFile.h"

namespace platform {
class DataProtection;
class XdgAutostart;
}  // namespace platform

class AppSettings {
 public:
  // What the settings use of the platform; empty members get the real ones.
  struct Services {
    std::shared_ptr<platform::DataProtection> protection;
    std::shared_ptr<platform::XdgAutostart> autostart;
  };

  AppSettings();
  explicit AppSettings(Services services);
  ~AppSettings();
  AppSettings(const AppSettings&) = delete;
  AppSettings& operator=(const AppSettings&) = delete;

  static constexpr int kLoginByHand = 3;
  static constexpr int kLoginRemembered = SettingsFile::kRememberedLogin;
  static constexpr const char* kFileName = "settings.dat";
  static constexpr const char* kProgramFileName = "quorvel";
  static constexpr const char* kStartupArguments = "/startup";

  // Reads the settings file; a missing one is written with the defaults.
  // False when the file is not a settings file: it is deleted, and start-up ends.
  bool Load();
  // Writes the whole file under a temporary name and renames it; false when it cannot be written.
  bool Save();
  std::string GetSettingsFilePath();

  // A new id (compared byte for byte) forgets the session id and the password hash.
  void SetUserId(const std::string& id);
  std::string GetUserId() const;
  void SetSessionId(const std::string& id);
  std::string GetSessionId() const;
  // Kept in memory only.
  void SetPasswordHash(const std::string& hash);
  std::string GetPasswordHash() const;
  void SetProgramDir(const std::string& dir);
  std::string GetProgramDir() const;

  int GetLoginState() const;
  void SetLoginState(int state);
  int GetWebPort() const;
  void SetWebPort(int port);
  bool GetFixedPorts() const;
  void SetFixedPorts(bool fixed);
  int GetDirectPort() const;
  void SetDirectPort(int port);
  int GetHttpPort() const;
  void SetHttpPort(int port);
  // The address line carries the address only while saving it is switched on.
  bool GetSaveAddress() const;
  void SetSaveAddress(bool save);
  std::string GetAddress() const;
  void SetAddress(const std::string& address);
  bool GetUpnp() const;
  void SetUpnp(bool upnp);
  bool GetNoExitQuestion() const;
  void SetNoExitQuestion(bool noQuestion);
  bool GetStartOnBoot() const;

  // Ports of the service's server, tried in turn: this table unless
  // SetServerPorts gave another (the index saved in the file is taken
  // modulo the table's length).
  static constexpr int kServerPorts[6] = {7002, 443, 80, 8000, 8080, 53};
  static constexpr std::size_t kMaxServerPorts = 16;
  int GetServerPort() const;
  // Moves to the next port of the table, starting over after the last.
  int NextServerPort();
  // False (and the table unchanged) for an empty table, one longer than
  // kMaxServerPorts or a port outside 1..65535.
  bool SetServerPorts(const std::vector<int>& ports);
  std::vector<int> GetServerPorts() const;
  // Reads a table written as decimal ports separated by commas ("7002,443");
  // false for anything else, or a table SetServerPorts would refuse.
  static bool ParseServerPorts(const std::string& text, std::vector<int>& ports);

  // The configuration folder, created if missing; "" when it cannot be made.
  std::string GetAppDataDir();
  // The id that switches installation-wide logging on: the first line of the
  // file "log-access-code" in the configuration folder; "" when there is none.
  std::string GetLogAccessCode();

  // Stores the switch; switched on, it writes the user's autostart entry
  // unless a system-wide one starts the client already. Switched off, the entry stays.
  void SetAutostart(bool startOnBoot);
  // Renews the entry when the switch is on; returns the switch.
  bool ApplyAutostart();

  // The user folder's path (configuration folder + user id), made by the
  // Database when the user's database opens; "" without a usable user id.
  std::string GetUserDir();

 private:
  std::shared_ptr<platform::DataProtection> Protection() EXCLUDES(m_mutex);
  std::shared_ptr<platform::XdgAutostart> Autostart() EXCLUDES(m_mutex);
  std::string ProtectSessionId(const std::string& sessionId);
  std::string UnprotectSessionLine(const std::string& line);
  bool SaveLocked() REQUIRES(m_fileMutex);

  Mutex m_fileMutex ACQUIRED_BEFORE(m_mutex);  // one Load or Save at a time
  mutable Mutex m_mutex;  // guards the fields below, never held while calling out
  SettingsFile::Fields m_fields GUARDED_BY(m_mutex);
  std::string m_strSessionId GUARDED_BY(m_mutex);
  std::string m_strAppDataDir GUARDED_BY(m_mutex);
  std::string m_strProgramDir GUARDED_BY(m_mutex);
  std::string m_strPasswordHash GUARDED_BY(m_mutex);
  std::vector<int> m_serverPorts GUARDED_BY(m_mutex){std::begin(kServerPorts), std::end(kServerPorts)};
  Services m_services GUARDED_BY(m_mutex);
};
